// STAND-IN: built-in parameters of the frame pipeline and lighting (absent, zero); replaced as their owners land.
#include "Framework/Rendering/BuiltInResources.h"

#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Scene/TextureCacheUpload.h"

namespace Framework::Rendering::Internal
{
// The scene's texture arrays, material buffer and resource caches are real; everything else stays absent.
BuiltInResource GetBuiltInResource(BuiltInParameter parameter, UInt32 slot)
{
    using Framework::Internal::MaterialDataStore;
    if (parameter == BUILT_IN_TEXTURE_CACHE && slot < TEXTURE_CACHE_ARRAY_COUNT)
        return {&s_textureCache[slot], nullptr};
    if (parameter == BUILT_IN_MATERIAL_BUFFER && MaterialDataStore::s_instance != nullptr)
        return {&MaterialDataStore::s_instance->m_materialBuffer, nullptr};
    if (parameter == BUILT_IN_BUFFER_CACHE && slot < Framework::Internal::BUFFER_CACHE_SIZE)
        return {Framework::Internal::g_bufferCache[slot], nullptr};
    if (parameter == BUILT_IN_VOLUME_CACHE && slot < Framework::Internal::VOLUME_CACHE_SIZE)
        return {Framework::Internal::g_volumeCache[slot], nullptr};
    return {nullptr, nullptr};
}
void MarkGeometryBufferImageRequested(BuiltInParameter) {}
float GetSkylightIntensity() { return 0.0f; }
UInt32 GetMaxLightCountPerTile() { return 0; }
glm::uvec2 GetTileCount() { return glm::uvec2(0); }
bool GetPreviousCameraMatrices(glm::mat4&, glm::mat4&, glm::mat4&) { return false; }
} // namespace Framework::Rendering::Internal
