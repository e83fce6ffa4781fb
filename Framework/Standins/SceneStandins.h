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
