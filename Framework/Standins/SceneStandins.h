#pragma once
// STAND-IN: scene parts that are not built yet. Delete each entry when its real owner lands.

#include "Framework/Logger.h"
#include "Framework/Scene/ObjectMetadata.h"

namespace Framework
{
namespace Internal
{
// Stands in for the id of Rendering::DefaultRenderPass of the frame pipeline.
UInt32 GetDefaultRenderPassId();
// Stands in for Scene::NewFrame(), the scene module's frame reset at the end of newFrame().
ErrorCode SceneNewFrame();
} // namespace Internal
} // namespace Framework

