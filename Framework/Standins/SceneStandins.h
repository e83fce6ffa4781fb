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
// Stands in for the id of Rendering::DefaultRenderPass of the frame pipeline.
UInt32 GetDefaultRenderPassId();
// Stands in for Scene::NewFrame(), the scene module's frame reset at the end of newFrame().
ErrorCode SceneNewFrame();
} // namespace Internal
} // namespace Framework

