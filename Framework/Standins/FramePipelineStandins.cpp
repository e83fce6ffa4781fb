// STAND-IN: see FramePipelineStandins.h.
#include "Framework/Standins/FramePipelineStandins.h"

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

ErrorCode GeometryBuffer::UpdatePreviousBuffers() { return ERROR_CODE_NONE; }
UInt32 GeometryBuffer::GetBufferWidth() { return g_width; }
UInt32 GeometryBuffer::GetBufferHeight() { return g_height; }
void GeometryBuffer::RewindScratchArrays() {}
void GeometryBuffer::FreeScratchArrays() {}
} // namespace Framework::Rendering

namespace Framework::Compositing
{
ErrorCode TAA::Terminate() { return ERROR_CODE_NONE; }
CompositingSystem::CompositingSystem() : SystemBase(&GetTypeRecord<CompositingSystem>()) {}
ErrorCode CompositingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Compositing

namespace Framework::Rendering
{
void EncodeDrawCommands(const BufferRange&, const BufferRange&, UInt32) {}
} // namespace Framework::Rendering

namespace Framework::Rendering::Internal
{
UInt32 GetRenderPassFlags(UInt32) { return 0; }
} // namespace Framework::Rendering::Internal
