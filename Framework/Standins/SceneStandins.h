#pragma once
// STAND-IN: side tables of the scene's id kinds that are not built yet (LUT textures,
// particle buffers). Delete each entry when its real owner lands and call the
// real table from Framework/Scene/Scene.cpp instead.

#include "Framework/Logger.h"

namespace Framework
{
namespace Internal
{
// g_lutTextures[lutId] gets the linear sampler state.
void AttachLutSampler(UInt32 lutId);
// g_lutTextures[lutId].destroy().
void DestroyLutTexture(UInt32 lutId);
// g_particleBuffers[emitterId].destroy().
void DestroyParticleBuffers(UInt32 emitterId);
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
