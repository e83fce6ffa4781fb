// STAND-IN: see BuiltInResourceStandins.h.
#include "Framework/Standins/BuiltInResourceStandins.h"

#include "Framework/Scene/TextureCacheUpload.h"

namespace Framework::Rendering::Internal
{
// The scene's texture arrays are real; everything else stays absent.
BuiltInResource GetBuiltInResource(BuiltInParameter parameter, UInt32 slot)
{
    if (parameter == BUILT_IN_TEXTURE_CACHE && slot < TEXTURE_CACHE_ARRAY_COUNT)
        return {&s_textureCache[slot], nullptr};
    return {nullptr, nullptr};
}
void MarkGeometryBufferImageRequested(BuiltInParameter) {}
float GetSkylightIntensity() { return 0.0f; }
UInt32 GetMaxLightCountPerTile() { return 0; }
glm::uvec2 GetTileCount() { return glm::uvec2(0); }
bool GetPreviousCameraMatrices(glm::mat4&, glm::mat4&, glm::mat4&) { return false; }
} // namespace Framework::Rendering::Internal
