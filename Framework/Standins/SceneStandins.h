#pragma once
// STAND-IN: side tables of the scene's id kinds that are not built yet (particle
// buffers). Delete each entry when its real owner lands and call the
// real table from Framework/Scene/Scene.cpp instead.

#include "Framework/Logger.h"
#include "Framework/Scene/ObjectMetadata.h"

namespace Framework
{
struct Mesh;
namespace Internal
{
// g_particleBuffers[emitterId].destroy().
void DestroyParticleBuffers(UInt32 emitterId);
// Stands in for the skinning store's part of a mesh's release: drops the skin instances drawn
// into `mesh` (and, when `freeBlocks`, frees their skin and morph blocks).
void ReleaseMeshSkins(const Mesh& mesh, bool freeBlocks);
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

