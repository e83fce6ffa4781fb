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
        // Where given, the surface cache's table the input's light came from: the history is
        // taken to this frame's light as the light changed on the whole since the last frame.
        const Rendering::TextureBase* m_lightChange = nullptr;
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
