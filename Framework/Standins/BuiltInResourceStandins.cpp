// STAND-IN: see BuiltInResourceStandins.h.
#include "Framework/Standins/BuiltInResourceStandins.h"

namespace Framework::Rendering::Internal
{
BuiltInResource GetBuiltInResource(BuiltInParameter, UInt32) { return {nullptr, nullptr}; }
void MarkGeometryBufferImageRequested(BuiltInParameter) {}
float GetSkylightIntensity() { return 0.0f; }
UInt32 GetMaxLightCountPerTile() { return 0; }
glm::uvec2 GetTileCount() { return glm::uvec2(0); }
bool GetPreviousCameraMatrices(glm::mat4&, glm::mat4&, glm::mat4&) { return false; }
} // namespace Framework::Rendering::Internal
