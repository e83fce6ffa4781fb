#pragma once

// STAND-IN: the installed-state cache, the binding cache and the extension query of the
// draw/dispatch submission and shader-state installation (not built yet). Delete this file
// and its .cpp when those land, and include their real headers instead.

#include "Framework/Logger.h"

namespace Framework::Rendering
{
class GraphicsPipelineState;

bool IsExtensionSupported(const char* name);
void ResetTextureUnitZero();

namespace Internal
{
// Binding cache: forget a deleted texture (texture and image units), sampler or buffer
// (indexed buffer bindings and the copy bindings).
void ForgetTextureBindings(UInt32 texture);
void ForgetSamplerBindings(UInt32 sampler);
void ForgetBufferBindings(UInt32 buffer);

// Installed-state cache: the bound draw framebuffer and the state installed last.
UInt32 GetBoundDrawFramebuffer();
void BindDrawFramebuffer(UInt32 framebuffer);
void ForgetInstalledGraphicsPipelineState(const GraphicsPipelineState* state);

// Issues the pending shader-write memory barrier.
void FlushMemoryBarrier();

// The render area changed: forget the installed state and its override key, bind and record
// the window's framebuffer.
void ResetInstalledState();
// Stands in for RenderInterface::Clear(CLEAR_MASK_COLOR_BUFFER_BIT) under a window-framebuffer
// state whose viewport is the given area (bottom-left origin): clears the letterbox bars.
ErrorCode ClearWindowArea(Int32 x, Int32 y, UInt32 width, UInt32 height);
} // namespace Internal
} // namespace Framework::Rendering
