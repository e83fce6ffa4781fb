#pragma once

// What the compositing effects' passes share: their full-screen draw and the texture-cache index
// they hand their shaders.

#include "Framework/Logger.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Scene/SceneObjects.h"

namespace Framework::Rendering
{
class Program;
class Texture2D;
} // namespace Framework::Rendering

namespace Framework::Compositing::Internal
{
// Draws the full-screen quad with `program` into level 0 of `target` over the whole of it, with the
// cached pipeline state of `desc` (the kernel's defaults and whatever the pass sets beyond them),
// then puts the program's records back into their declared state, so that no later pass keeps a
// pointer to this pass's images, snippet or constants. A failed draw is reported.
ErrorCode DrawFullscreen(Rendering::Program& program, Rendering::GraphicsPipelineStateDesc desc,
                         Rendering::Texture2D& target);

// The texture-cache index of a texture object's image for the effects' shaders, 0xFFFFFFFF (-1)
// when the reference does not resolve or the index names no slice of the cache's arrays.
UInt32 GetTextureCacheIndex(const ObjectRef<Texture>& texture);
} // namespace Framework::Compositing::Internal
