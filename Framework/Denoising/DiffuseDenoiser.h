#pragma once

#include "Framework/Denoising/HistoryDenoiser.h"

namespace Framework::Denoising
{
// Cleans the path tracer's indirect diffuse light: history rejected where depth or normal
// disagree, blurred along surfaces by depth, normal and luminance (program "DenoiseDiffuse").
class DiffuseDenoiser : public HistoryDenoiser
{
public:
    struct Input
    {
        Rendering::Texture2D& m_colorBuffer;
        // Where given (both images the target's size), the reprojection stores this frame's
        // motion in it for SpecularDenoiser::Input::m_motion.
        MotionImages* m_motion = nullptr;
        // Where given, the factor by which the input's light changed this frame (any size: it is
        // sampled where each pixel lies), which the history follows channel by channel.
        Rendering::Texture2D* m_lightFactor = nullptr;
    };

    DiffuseDenoiser();

    // Filters the input into `target`, whose size sizes everything (the histories are made anew,
    // and cleared, when it changes). The first failure's code; m_historyIndex advances only when
    // every pass ran.
    ErrorCode filter(const Input& input, Rendering::Texture2D& target);
};
} // namespace Framework::Denoising

namespace Framework
{
FW_TYPE_RECORD(Denoising::DiffuseDenoiser);
} // namespace Framework
