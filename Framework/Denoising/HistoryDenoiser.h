#pragma once

#include "Framework/Denoising/Denoising.h"
#include "Framework/Rendering/Texture.h"

namespace Framework::Denoising
{
// This frame's motion as the diffuse denoiser's reprojection leaves it for the specular one's:
// two RG32UI images of the target's size, the depth and velocity, and the diffuse reprojection's
// inverse view depths and surface words, whose top byte holds the motion's bits.
struct MotionImages
{
    Rendering::Texture2D m_motion;
    Rendering::Texture2D m_surfaces;
};

// The design the path tracer's diffuse and specular denoisers share: a pair of history images
// at the target's size (the one written this frame, the other holding last frame's), a
// reprojection of the history onto the new input, a separable edge-stopping blur whose result is
// the next history, and a blend into the target.
class HistoryDenoiser : public FilterBase
{
public:
    ~HistoryDenoiser() override;

    // The two history images' bytes (0 for one that does not exist).
    UInt64 getMemoryUsage() const override;

    UInt32 m_historyIndex = 0;   // the history image written this frame
    float m_blendAmount = 1.0f;  // set by the owner before every filter: 0 the temporal result, 1 the blurred one
    bool m_isPassthru = false;   // set by the owner before every filter: the target takes the raw input
    Rendering::Texture2D m_colorBuffers[2]; // TEXEL_FORMAT_RGBA16F; rgb the filtered colour, a its age in frames

protected:
    explicit HistoryDenoiser(const TypeRecord* typeRecord) : FilterBase(typeRecord) {}
};
} // namespace Framework::Denoising

namespace Framework
{
FW_TYPE_RECORD(Denoising::HistoryDenoiser);
} // namespace Framework
