/*
 * Finds the texture or value behind a built-in shader parameter in the static state of its owner.
 * GetBuiltInResource picks the owner from the parameter and slot; the other functions forward to
 * the geometry buffer and the probe renderer or copy sizes from the texture arrays. Nothing is
 * kept here, so each answer reflects the owners' state at the time of the call.
 */
#include "Framework/Rendering/BuiltInResources.h"

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/SkyRenderer.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Scene/TextureCacheUpload.h"

namespace Framework::Rendering::Internal
{
// The scene's texture arrays, material buffer and resource caches, then the geometry buffer's.
BuiltInResource GetBuiltInResource(BuiltInParameter parameter, UInt32 slot)
{
    using Framework::Internal::MaterialDataStore;
    // A slot beyond its cache, or a material store that does not exist yet, fails its test and
    // ends in the geometry buffer's lookup, so none of the arrays is read out of range.
    if (parameter == BUILT_IN_TEXTURE_CACHE && slot < TEXTURE_CACHE_ARRAY_COUNT)
        return {&s_textureCache[slot], nullptr};
    if (parameter == BUILT_IN_MATERIAL_BUFFER && MaterialDataStore::s_instance != nullptr)
        return {&MaterialDataStore::s_instance->m_materialBuffer, nullptr};
    if (parameter == BUILT_IN_BUFFER_CACHE && slot < Framework::Internal::BUFFER_CACHE_SIZE)
        return {Framework::Internal::g_bufferCache[slot], nullptr};
    if (parameter == BUILT_IN_VOLUME_CACHE && slot < Framework::Internal::VOLUME_CACHE_SIZE)
        return {Framework::Internal::g_volumeCache[slot], nullptr};
    return {GeometryBuffer::GetBuiltInResource(parameter, slot), nullptr};
}
// Binding the image counts as asking for it, as GeometryBuffer::Get does.
void MarkGeometryBufferImageRequested(BuiltInParameter parameter)
{
    GeometryBuffer::Get(parameter == BUILT_IN_DIFFUSE_BUFFER ? GBUFFER_DIFFUSE : GBUFFER_OCCLUSION);
}
void GetTextureCacheSizes(glm::uvec4 (&sizes)[kTextureCacheSizeCount])
{
    // Ties the header's literal 20 to the real array count, which keeps the loop below inside
    // s_textureCache.
    static_assert(kTextureCacheSizeCount == TEXTURE_CACHE_ARRAY_COUNT);
    for (UInt32 i = 0; i < kTextureCacheSizeCount; ++i)
    {
        const Texture2DArray& array = s_textureCache[i];
        sizes[i] = array.m_handle != 0 ? glm::uvec4(array.m_width, array.m_height, array.m_sliceCount, 0u) : glm::uvec4(0u);
    }
}
float GetSkylightIntensity() { return ProbeRenderer::GetSkylightIntensity(); }
UInt32 GetMaxLightCountPerTile() { return GeometryBuffer::GetLightListSlotCount(); }
glm::uvec2 GetTileCount() { return GeometryBuffer::s_tileCount; }
bool GetPreviousCameraMatrices(glm::mat4& view, glm::mat4& projection, glm::mat4& viewProjection)
{
    return GeometryBuffer::GetPreviousCameraMatrices(view, projection, viewProjection);
}
} // namespace Framework::Rendering::Internal
