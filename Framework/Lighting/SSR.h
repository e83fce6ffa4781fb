#pragma once

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/ContextSwitch.h"

#include <glm/vec3.hpp>

namespace Framework::Lighting
{
// Glossy reflections traced in screen space against the lighting system's depth hierarchy, left
// in the geometry buffer's reflections image for the frame fill to compose (program "SSR"):
// pixels are classified in 8 x 8 tiles into a ray list and a tile list, the rays marched through
// the hierarchy by an indirect dispatch, then resolved spatially over fixed reuse offsets and
// temporally against a history, both over the listed tiles only. With fewer than four rays per
// 2 x 2 quad, variance-guided variable-rate tracing (USE_VGVRT) adds rays where the reflections
// are unsettled. The reflections node keeps one and writes its settings every frame, clamped.
class SSR : public LightingComponentBase
{
public:
    enum SamplesPerQuad : UInt32
    {
        SAMPLES_PER_QUAD_1 = 1,
        SAMPLES_PER_QUAD_2 = 2,
        SAMPLES_PER_QUAD_4 = 4,
    };

    explicit SSR(LightingSystem* system);

    // Asks for the depth hierarchy and turns the frame's specular image-based lighting off, so
    // the reflections take its place.
    ErrorCode update(Scene& scene) override;
    ErrorCode drawDeferred(Scene& scene) override;

    static Rendering::ContextSwitch s_useVGVRT;

    bool m_useVGVRT = true;
    SamplesPerQuad m_samplesPerQuad = SAMPLES_PER_QUAD_4;
    Int32 m_mostDetailedMip = 0;
    Int32 m_maxIterationCount = 128;
    float m_roughnessThreshold = 0.3f;
    float m_depthBufferThickness = 10.0f;
    glm::vec3 m_environmentColor{1.0f, 1.0f, 1.0f};
    Rendering::StorageBuffer<UInt32> m_rayBuffer;          // one packed pixel per ray
    // The count buffers: the running count (zero between frames) and the list's length.
    Rendering::StorageBuffer<UInt32> m_rayCountBuffer;
    Rendering::StorageBuffer<UInt32> m_ssrTileBuffer; // one packed 8 x 8 tile position per entry
    Rendering::StorageBuffer<UInt32> m_ssrTileCountBuffer;
    // Kept from frame to frame; made at the render size, cleared when made (a history texel of
    // alpha 0 is none, a variance of 1 is unknown).
    Rendering::Texture2D m_historyBuffer;  // RGBA16F
    Rendering::Texture2D m_varianceBuffer; // R8

private:
    ErrorCode createResources(UInt32 width, UInt32 height);
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::SSR);
} // namespace Framework
