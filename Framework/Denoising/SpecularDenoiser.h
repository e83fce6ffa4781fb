#pragma once

#include "Framework/Denoising/HistoryDenoiser.h"

namespace Framework::Denoising
{
// Cleans the path tracer's reflections: history rejected where depth, reflectance or roughness
// disagree and trusted less the farther the reflected hit lies behind a moving glossy surface;
// blurred over a footprint that grows with roughness and hit distance, so mirrors stay sharp
// (program "DenoiseSpecular").
class SpecularDenoiser : public HistoryDenoiser
{
public:
    struct Input
    {
        Rendering::Texture2D& m_colorBuffer;
        Rendering::Texture2D& m_roughnessBuffer;   // perceptual roughness per pixel
        Rendering::Texture2D& m_hitDistanceBuffer; // world distance to the reflected hit; 0 or less a miss
        // Where given, this frame's motion as DiffuseDenoiser::filter stored it (same depth,
        // velocity and previous depth, same size): the reprojection reads it instead of those.
        MotionImages* m_motion = nullptr;
        // Where given, the factor by which the input's light changed this frame (any size: it is
        // sampled where each pixel lies), which the history follows channel by channel.
        Rendering::Texture2D* m_lightFactor = nullptr;
    };

    SpecularDenoiser();

    // As DiffuseDenoiser::filter.
    ErrorCode filter(const Input& input, Rendering::Texture2D& target);
};
} // namespace Framework::Denoising

namespace Framework
{
FW_TYPE_RECORD(Denoising::SpecularDenoiser);
} // namespace Framework
