// STAND-IN definitions for scene parts that are not built yet: the default meshes and GPU
// side tables, the shader registries, the animation store and the model and colour-table
// importers. Each entry goes when its real definition lands.

#include "Framework/Standins/SceneStandins.h"

#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>

namespace Framework
{
namespace Internal
{
void DestroyParticleBuffers(UInt32) {}
ErrorCode SceneNewFrame()
{
    Scene::FlushDynamicMeshes();
    return ERROR_CODE_NONE;
}

void ReleaseMeshSkins(const Mesh&, bool) {}

UInt32 GetDefaultRenderPassId() { return 0; }
} // namespace Internal

namespace
{
Rendering::Internal::FullscreenMesh g_fullscreenMesh = {0, 0, 0};
bool g_hasFullscreenMesh = false;
} // namespace

Rendering::Internal::FullscreenMesh Rendering::Internal::GetFullscreenMesh() { return g_fullscreenMesh; }

// Only the full-screen mesh: one triangle over clip space, so the present step can draw.
ErrorCode Scene::CreateDefaultMeshes()
{
    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    if (store == nullptr || g_hasFullscreenMesh)
        return ERROR_CODE_NONE;
    UInt32 firstVertex = 0, firstIndex = 0;
    if (!store->allocateVertices(3, firstVertex))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the full-screen mesh");
    if (!store->allocateIndices(3, firstIndex))
    {
        store->freeVertices(firstVertex);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the full-screen mesh");
    }
    const Rendering::Vertex vertices[3] = {
        {{-1.0f, -1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}},
        {{3.0f, -1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {2.0f, 0.0f}, {2.0f, 0.0f}},
        {{-1.0f, 3.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 2.0f}, {0.0f, 2.0f}},
    };
    const UInt32 indices[3] = {0, 1, 2};
    glNamedBufferSubData(store->m_vertexBuffer->m_buffer, GLintptr(firstVertex) * sizeof(Rendering::Vertex),
                         sizeof(vertices), vertices);
    glNamedBufferSubData(store->m_indexBuffer->m_buffer, GLintptr(firstIndex) * 4, sizeof(indices), indices);
    g_fullscreenMesh = {3, firstIndex, firstVertex};
    g_hasFullscreenMesh = true;
    return ERROR_CODE_NONE;
}

ErrorCode Scene::DestroyDefaultMeshes()
{
    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    if (g_hasFullscreenMesh && store != nullptr)
    {
        store->freeVertices(g_fullscreenMesh.m_baseVertex);
        store->freeIndices(g_fullscreenMesh.m_firstIndex);
    }
    g_fullscreenMesh = {0, 0, 0};
    g_hasFullscreenMesh = false;
    return ERROR_CODE_NONE;
}

bool Scene::DetachMaterialShader(UInt32 materialId) { return materialId != ObjectBase::INVALID_ID; }

// The real one also resets the procedural shader entry of the id.
void Scene::ReleaseProceduralShader(UInt32 proceduralId) { GetObjectIdPool<Procedural>().release(proceduralId); }

void Scene::ReleaseAnimationData(void*, ObjectMetadata*, void*) {}

// The glTF importer: until it lands, its files are refused.
ErrorCode Scene::parseGltfStream(const char* filename)
{
    return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "glTF import is not available for `%s'", filename ? filename : "");
}
} // namespace Framework
