#pragma once

// The installed-state cache: the GL state that graphics pipeline states cover, as last applied,
// so that only fields that differ reach GL. Every change of that state goes through here.

#include "Framework/Rendering/BindingCache.h"

namespace Framework::Rendering
{
class GraphicsPipelineState;

// True when the driver lists the extension; callers cache the answer.
bool IsExtensionSupported(const char* name);
// Unit 0 clean (texture and sampler 0) before code binds a new texture there to create it.
void ResetTextureUnitZero();

namespace Internal
{
UInt32 GetBoundDrawFramebuffer();
void BindDrawFramebuffer(UInt32 framebuffer);
// A state released to its pool must not count as installed.
void ForgetInstalledGraphicsPipelineState(const GraphicsPipelineState* state);
// The render area changed: the next install applies every field again; framebuffer 0 bound.
void ResetInstalledState();
} // namespace Internal
} // namespace Framework::Rendering
