#pragma once

// What the screen-space lighting passes share: texture views for parameter records and the
// dispatch of a kernel over an image.

#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Texture.h"

#include <glm/vec4.hpp>

namespace Framework::Lighting::Internal
{
// {texture, sampler, level}: the record of a texture parameter (no sampler: the texture's own).
inline Rendering::ShaderResourceAccess View(Rendering::TextureBase& texture,
                                            const Rendering::SamplerState* sampler = nullptr, UInt32 mipLevel = 0)
{
    return Rendering::ShaderResourceAccess{&texture, sampler, mipLevel, 0, 0};
}

// Makes `kernel` current and dispatches enough of its groups to cover width x height; a failure
// is reported with the dispatch's call text.
ErrorCode DispatchOver(Rendering::Kernel* kernel, UInt32 width, UInt32 height);

// Sets every texel of level 0 to `value`; what a temporal pass finds in an image it made anew.
void ClearImage(const Rendering::Texture2D& texture, const glm::vec4& value);
} // namespace Framework::Lighting::Internal
