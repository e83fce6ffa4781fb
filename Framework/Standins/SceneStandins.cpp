// STAND-IN definitions for scene parts that are not built yet: GPU side tables. Each entry
// goes when its real definition lands.

#include "Framework/Standins/SceneStandins.h"

#include "Framework/Scene/Scene.h"

namespace Framework
{
namespace Internal
{
ErrorCode SceneNewFrame()
{
    Scene::FlushDynamicMeshes();
    return ERROR_CODE_NONE;
}

UInt32 GetDefaultRenderPassId() { return 0; }
} // namespace Internal
} // namespace Framework
