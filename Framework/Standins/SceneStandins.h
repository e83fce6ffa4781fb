#pragma once
// STAND-IN: side tables of the scene's id kinds that are not built yet (particle
// buffers). Delete each entry when its real owner lands and call the
// real table from Framework/Scene/Scene.cpp instead.

#include "Framework/Logger.h"
#include "Framework/Scene/ObjectMetadata.h"

namespace Framework
{
namespace Internal
{
// g_particleBuffers[emitterId].destroy().
void DestroyParticleBuffers(UInt32 emitterId);
// Stands in for the mesh destroy callback of the dynamic-mesh store: gives the mesh's index and
// vertex blocks back to the vertex data store.
void ReleaseMeshStorage(void* object, ObjectMetadata* metadata, void* userData);
// Stands in for the id of Rendering::DefaultRenderPass of the frame pipeline.
UInt32 GetDefaultRenderPassId();
// Stands in for Scene::NewFrame(), the scene module's frame reset at the end of newFrame().
ErrorCode SceneNewFrame();
} // namespace Internal
} // namespace Framework

namespace Framework::Rendering::Internal
{
// The scene's default full-screen mesh (index count, first index, base vertex) in the vertex
// data store: one triangle that covers clip space, made by the Scene::CreateDefaultMeshes
// stand-in; all zero while it does not exist.
struct FullscreenMesh
{
    UInt32 m_indexCount;
    UInt32 m_firstIndex;
    UInt32 m_baseVertex;
};
FullscreenMesh GetFullscreenMesh();
} // namespace Framework::Rendering::Internal

// STAND-IN for the scene's render-instance record and dynamic-mesh tables, with only what the
// draw-command writer reads. Delete when the scene's real ones land (render instances, dynamic
// meshes) and include their headers in Framework/Rendering/RenderPass.cpp.
#include "Framework/SparseSet.h"

namespace Framework::Rendering
{
enum : UInt32
{
    RENDER_INSTANCE_FLAG_DOUBLE_SIDED = 1,
    RENDER_INSTANCE_FLAG_RAYTRACED = 2,
    RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE = 4,
};

struct RenderInstance
{
    UInt32 m_flags;
    UInt32 m_firstIndex;
    UInt32 m_baseVertex;
    UInt32 m_indexCount;
    float m_opacity;
    Int32 m_alphaTexture;
    Int32 m_meshId;
    Int32 m_materialId;
    float m_worldMatrix[16]; // column-major
};
} // namespace Framework::Rendering

namespace Framework
{
struct DynamicMeshStream
{
    UInt32 m_indexCapacity;
    UInt32 m_vertexCapacity;
    UInt32 m_indexStart;
    UInt32 m_vertexStart;
    UInt32 m_indexCount;
    UInt32 m_reserved;
};

struct DynamicMesh
{
    UInt32 m_used;
    UInt32 m_owned;
    DynamicMeshStream m_current;
    DynamicMeshStream m_previous;
};

// Per mesh id: its dynamic stream; this frame's generated meshes and their indices.
extern SparseSet<DynamicMesh> g_dynamicMeshes;
extern SparseSet<UInt32> g_generatedMeshes;
} // namespace Framework
