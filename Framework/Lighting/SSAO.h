#pragma once

#include "Framework/Lighting/LightingSystem.h"

namespace Framework::Lighting
{
// Screen-space ambient occlusion from the geometry buffer's normals and depth, written into its
// occlusion image before the frame's main pass shades with it (program "SSAO", kernels SSAO,
// BlurSSAO and ReprojectSSAO in the lighting system's pre-draw phase). The occlusion
// node keeps one and writes its radii every frame, at least 0.
class SSAO : public LightingComponentBase
{
public:
    explicit SSAO(LightingSystem* system);

    ErrorCode preDraw(Scene& scene) override;

    float m_aoRadius = 0.5f;       // world units around the shaded point
    float m_aoRadiusClamp = 0.25f; // the most of the image's height the radius may cover
    // The occlusion of earlier frames, at the render size; a texel below 0 is no history, which
    // is what the images hold when made. The reprojection reads m_historyBuffers[m_historyIndex]
    // and writes the other, which the next frame reads.
    Rendering::Texture2D m_historyBuffers[2];
    UInt32 m_historyIndex = 0;
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::SSAO);
} // namespace Framework
