// STAND-IN definitions for scene parts that are not built yet: GPU side tables and the shader
// registries. Each entry goes when its real definition lands.

#include "Framework/Standins/SceneStandins.h"

#include "Framework/Scene/Scene.h"

namespace Framework
{
namespace Internal
{
void DestroyParticleBuffers(UInt32) {}
void UpdateSkinning() {}

ErrorCode SceneNewFrame()
{
    Scene::FlushDynamicMeshes();
    return ERROR_CODE_NONE;
}

UInt32 GetDefaultRenderPassId() { return 0; }
} // namespace Internal

bool Scene::DetachMaterialShader(UInt32 materialId) { return materialId != ObjectBase::INVALID_ID; }

// The real one also resets the procedural shader entry of the id.
void Scene::ReleaseProceduralShader(UInt32 proceduralId) { GetObjectIdPool<Procedural>().release(proceduralId); }
} // namespace Framework
