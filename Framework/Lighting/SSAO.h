#pragma once

#include "Framework/Lighting/LightingSystem.h"

namespace Framework::Lighting
{
// Screen-space ambient occlusion from the geometry buffer's normals and depth, written into its
// occlusion image before the frame's main pass shades with it (program "SSAO", kernels SSAO,
// BlurSSAO, ReprojectSSAO and UpdateSSAO in the lighting system's pre-draw phase). The occlusion
// node keeps one and writes its radii every frame, at least 0.
class SSAO : public LightingComponentBase
{
public:
    explicit SSAO(LightingSystem* system);

    ErrorCode preDraw(Scene& scene) override;

    float m_aoRadius = 0.5f;       // world units around the shaded point
    float m_aoRadiusClamp = 0.25f; // the most of the image's height the radius may cover
    // The occlusion of earlier frames, at the render size; a texel below 0 is no history, which
    // is what the image holds when made.
    Rendering::Texture2D m_historyBuffer;
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::SSAO);
} // namespace Framework
