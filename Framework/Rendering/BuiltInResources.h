#pragma once

// The resources and values behind the built-in shader parameters, by owner: the scene's texture
// arrays, material buffer and resource caches, the geometry buffer's resources, tile values and
// previous-frame matrices, and the light probes' skylight intensity.

#include "Framework/Rendering/CompiledProgram.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Framework::Rendering
{
class SamplerState;
class TextureBase;

namespace Internal
{
struct BuiltInResource
{
    const TextureBase* m_texture;
    const SamplerState* m_samplerState; // null: the texture's own, else the built-in's default
};

// Slot `slot` of the built-in `parameter` (0 for the single ones; up to 16, 4, 20 or 16 for
// ShadowAtlas, BufferCache, TextureCache and VolumeCache).
BuiltInResource GetBuiltInResource(BuiltInParameter parameter, UInt32 slot);
// Binding DiffuseBuffer or OcclusionBuffer tells the geometry buffer the image is read (state 2).
void MarkGeometryBufferImageRequested(BuiltInParameter parameter);

// The TextureCache arrays' sizes (width, height, slices, 0); zero for an array not made.
inline constexpr UInt32 kTextureCacheSizeCount = 20;
void GetTextureCacheSizes(glm::uvec4 (&sizes)[kTextureCacheSizeCount]);

float GetSkylightIntensity();
UInt32 GetMaxLightCountPerTile();
glm::uvec2 GetTileCount();

// The previous frame's camera matrices kept by the geometry buffer; false while none are kept
// (the current ones are used then).
bool GetPreviousCameraMatrices(glm::mat4& view, glm::mat4& projection, glm::mat4& viewProjection);
} // namespace Internal
} // namespace Framework::Rendering
