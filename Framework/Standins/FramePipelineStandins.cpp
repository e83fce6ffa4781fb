// STAND-IN: see FramePipelineStandins.h.
#include "Framework/Standins/FramePipelineStandins.h"

namespace Framework::Rendering
{
namespace
{
UInt32 g_width = 0;
UInt32 g_height = 0;
} // namespace

ErrorCode GeometryBuffer::CreateBuffers(UInt32 windowWidth, UInt32 windowHeight)
{
    g_width = windowWidth;
    g_height = windowHeight;
    return ERROR_CODE_NONE;
}

ErrorCode GeometryBuffer::DestroyBuffers()
{
    g_width = g_height = 0;
    return ERROR_CODE_NONE;
}

ErrorCode GeometryBuffer::UpdatePreviousBuffers() { return ERROR_CODE_NONE; }
UInt32 GeometryBuffer::GetBufferWidth() { return g_width; }
UInt32 GeometryBuffer::GetBufferHeight() { return g_height; }
void GeometryBuffer::RewindScratchArrays() {}
void GeometryBuffer::FreeScratchArrays() {}
} // namespace Framework::Rendering

namespace Framework::Compositing
{
ErrorCode TAA::Terminate() { return ERROR_CODE_NONE; }
} // namespace Framework::Compositing
