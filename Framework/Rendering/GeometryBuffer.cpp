// STAND-IN: the geometry buffer: colour, velocity and depth images and settings; replaced when it lands.
#include "Framework/Rendering/GeometryBuffer.h"

#include "Framework/Rendering/Texture.h"

namespace Framework::Rendering
{
namespace
{
UInt32 g_width = 0;
UInt32 g_height = 0;
Texture2D g_images[GBUFFER_DEPTH + 1];
} // namespace

ErrorCode GeometryBuffer::CreateBuffers(UInt32 windowWidth, UInt32 windowHeight)
{
    g_width = windowWidth;
    g_height = windowHeight;
    FW_TRY(g_images[GBUFFER_COLOR].create(windowWidth, windowHeight, TEXEL_FORMAT_RGBA16F));
    FW_TRY(g_images[GBUFFER_VELOCITY].create(windowWidth, windowHeight, TEXEL_FORMAT_RGB16F));
    FW_TRY(g_images[GBUFFER_DEPTH].create(windowWidth, windowHeight, TEXEL_FORMAT_DEPTH32F));
    return ERROR_CODE_NONE;
}

ErrorCode GeometryBuffer::DestroyBuffers()
{
    g_width = g_height = 0;
    for (Texture2D& image : g_images)
        image.destroy();
    return ERROR_CODE_NONE;
}

Texture2D& GeometryBuffer::Get(UInt32 id) { return g_images[id < GBUFFER_DEPTH + 1 ? id : 1]; }

UInt32 GeometryBuffer::s_maxLightCountPerTile = 256;
UInt8 GeometryBuffer::s_hasZBins = 1;
UInt8 GeometryBuffer::s_hasDepthBounds = 1;
UInt8 GeometryBuffer::s_useAlphaResolve = 0;
UInt32 GeometryBuffer::s_allocFlags = 0xF;

ErrorCode GeometryBuffer::UpdatePreviousBuffers() { return ERROR_CODE_NONE; }
UInt32 GeometryBuffer::GetBufferWidth() { return g_width; }
UInt32 GeometryBuffer::GetBufferHeight() { return g_height; }
void GeometryBuffer::RewindScratchArrays() {}
void GeometryBuffer::FreeScratchArrays() {}
} // namespace Framework::Rendering
