// STAND-IN definitions for scene parts that are not built yet: the default meshes and GPU
// side tables, the shader registries, the animation store and the model and colour-table
// importers. Each entry goes when its real definition lands.

#include "Framework/Standins/SceneStandins.h"

#include "Framework/Scene/Scene.h"

namespace Framework
{
namespace Internal
{
void AttachLutSampler(UInt32) {}
void DestroyLutTexture(UInt32) {}
void DestroyParticleBuffers(UInt32) {}
ErrorCode SceneNewFrame() { return ERROR_CODE_NONE; }
} // namespace Internal

ErrorCode Scene::CreateDefaultMeshes() { return ERROR_CODE_NONE; }
ErrorCode Scene::DestroyDefaultMeshes() { return ERROR_CODE_NONE; }

bool Scene::DetachMaterialShader(UInt32 materialId) { return materialId != ObjectBase::INVALID_ID; }

// The real one also resets the procedural shader entry of the id.
void Scene::ReleaseProceduralShader(UInt32 proceduralId) { GetObjectIdPool<Procedural>().release(proceduralId); }

void Scene::ReleaseAnimationData(void*, ObjectMetadata*, void*) {}

// The model and colour-table importers: until they land, their files are refused.
ErrorCode Scene::parseObjStream(const char* filename)
{
    return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "OBJ import is not available for `%s'", filename ? filename : "");
}
ErrorCode Scene::parseCubeStream(const char* filename)
{
    return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "Colour table import is not available for `%s'",
                   filename ? filename : "");
}
ErrorCode Scene::parseGltfStream(const char* filename)
{
    return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "glTF import is not available for `%s'", filename ? filename : "");
}
} // namespace Framework
