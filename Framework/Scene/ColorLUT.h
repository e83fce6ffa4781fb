#pragma once

#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/SceneConfig.h"

namespace Framework::Internal
{
// The 3D texture of each LUT object, by object id; made by the colour-table import and destroyed
// with the object.
extern Rendering::Texture3D g_lutTextures[SceneConfig::MAX_LUT_COUNT_COMBINED];

// Gives the LUT texture of a new object id the linear sampler state.
void AttachLutSampler(UInt32 lutId);
void DestroyLutTexture(UInt32 lutId);
} // namespace Framework::Internal
