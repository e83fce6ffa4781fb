#pragma once

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/Texture.h"

#include <glm/vec2.hpp>

namespace Framework::Lighting
{
// Diffuse indirect light and glossy reflections from screen-space probes. Every 8 x 8-pixel tile
// has a probe slot; each frame one slot per spawn tile (the sampling mode's spacing) gets a fresh
// 64-ray probe traced through the surface cache, the other slots are reprojected from the last
// frame or patched from a least-recently-used cache of traced probes. Radiance is kept as an
// 8 x 8-texel tile per probe and as nine spherical-harmonic coefficients, from which the diffuse
// light of each pixel (GBUFFER_DIFFUSE) and the reflections (GBUFFER_REFLECTIONS) are resolved.
// The ray-traced GI node keeps one and writes its settings every frame.
class RaytracedGI : public LightingComponentBase
{
public:
    enum Mode : Int32
    {
        MODE_DIFFUSE_ONLY = 0,
        MODE_SPECULAR_ONLY = 1,
        MODE_DIFFUSE_AND_SPECULAR = 2,
    };
    enum SamplingMode : Int32
    {
        SAMPLING_MODE_1_SPP = 0,
        SAMPLING_MODE_1_2_SPP = 1,
        SAMPLING_MODE_1_4_SPP = 2,
        SAMPLING_MODE_1_8_SPP = 3,
        SAMPLING_MODE_1_16_SPP = 4,
    };

    static constexpr UInt32 kProbeSize = 8;       // pixels per probe slot side, texels per atlas tile side
    static constexpr UInt32 kRaysPerProbe = 64;   // one per texel of the probe's tile
    static constexpr UInt32 kSHCoefficients = 9;  // per probe slot
    // Pixel rows that "CellSize" covers: one probe slot.
    static constexpr float kCellSizePixels = 8.0f;

    // Every size the resources and the probe passes take from the buffer size and sampling mode.
    struct ProbeLayout
    {
        glm::uvec2 m_probeCount{0, 0};      // probe slots across and down
        UInt32 m_probeSlotCount = 0;        // N: probe slots, and cache slots
        glm::uvec2 m_probeBufferSize{0, 0}; // the radiance atlas: an 8 x 8 tile per slot
        UInt32 m_probeMaskMipCount = 0;     // a full reduction pyramid down to one texel
        SamplingMode m_samplingMode = SAMPLING_MODE_1_4_SPP; // the mode the sizes are for
        glm::uvec2 m_probeSpacing{0, 0};    // spawn tile in pixels
        glm::uvec2 m_spawnGrid{0, 0};       // spawn tiles across and down
        UInt32 m_spawnCount = 0;            // S: the most probes traced in one frame
        UInt32 m_maxRayCount = 0;           // 64 x S probe rays; the ray buffers hold twice as many
        bool m_fits = false;                // the ray buffer fits one storage block
    };

    explicit RaytracedGI(LightingSystem* system);
    ~RaytracedGI() override;

    // Asks for the acceleration structure and the surface cache, hands the cache the scene's
    // lights less the ignored ones, its push-off and debug setting, updates it, and turns off the
    // frame's image-based lighting that this component's outputs replace.
    ErrorCode update(Scene& scene) override;
    // Keeps the resources and brings the probes up to date; in the modes with diffuse light also
    // resolves them into GBUFFER_DIFFUSE. The buffer index flips only when every pass ran.
    ErrorCode preDraw(Scene& scene) override;
    // The reflections into GBUFFER_REFLECTIONS, in the modes with specular light.
    ErrorCode drawDeferred(Scene& scene) override;
    // The debug views: the surface cache's entries or the probe view.
    ErrorCode postProcess(Scene& scene) override;

    // Compiles every kernel of "RaytracedGI" (its drawn one too) and "RaytracedReflections" (both
    // settings of its switch); the number that failed.
    static UInt32 CompileKernels();

    // The spawn tile of the current sampling mode at the geometry buffer's size.
    glm::uvec2 getProbeSpacing() const;
    // m_mode, or "Diffuse and specular" (told once) for a value from a project file that names none.
    Mode getMode() const;
    // The layout for m_samplingMode: an out-of-range mode is taken as the default one (warned),
    // a mode whose rays pass `maxBlockBytes` (one storage block) as the next coarser one that
    // fits (warned once).
    ProbeLayout getProbeLayout(UInt32 width, UInt32 height, UInt64 maxBlockBytes) const;

    // The spawn tile of a sampling mode; 0 x 0 for a value outside the enumeration. A square
    // buffer takes the portrait column.
    static glm::uvec2 GetProbeSpacing(UInt32 width, UInt32 height, Int32 samplingMode);
    // The layout of a valid sampling mode, coarsened while the 128 x S rays of 32 bytes pass
    // `maxBlockBytes`; m_fits stays false when not even the coarsest mode fits.
    static ProbeLayout GetProbeLayout(UInt32 width, UInt32 height, SamplingMode samplingMode, UInt64 maxBlockBytes);
    // "TraceWeight": what a probe traced from a surface cache `cacheFrames` frames old (0: none
    // yet) weighs against the probes' histories. The cache gains a bounce of light a frame, so
    // the probes traced in its first frames hold too little light: their weight grows about as
    // fast as what the cache lacks shrinks, up to 1 once it is kSettledCacheFrames old, and stays
    // above 0, so that the first trace of a probe still makes its history.
    static float GetTraceWeight(UInt32 cacheFrames);
    static constexpr UInt32 kSettledCacheFrames = 32;
    // "CellSize": the tangent of the angle that one probe slot's pixel rows cover at a vertical
    // field of view fovY (radians); the angle is capped as the surface cache caps its own.
    static float GetCellSize(UInt32 width, UInt32 height, float fovY);

    Mode m_mode = MODE_DIFFUSE_AND_SPECULAR;
    SamplingMode m_samplingMode = SAMPLING_MODE_1_4_SPP;
    bool m_debugHashCells = false;    // the surface cache's debug view
    bool m_debugScreenProbes = false; // the probe view
    float m_rayPushoff = 1.0f;        // exponent p: rays start 10^(p - 4) off their surface
    float m_blendAmount = 1.0f;       // "BlendAmount"
    float m_stabilizeLighting = 1.0f; // "StabilizeLighting", in [0, 1]: steadier but slower to follow
    Vector<ObjectRef<Light>> m_ignoredLights; // left out of the surface cache's light sampling

    // Pairs are indexed by m_bufferIndex (the previous frame's) and 1 - m_bufferIndex (this one's).
    Rendering::Texture2D m_diffuseBuffers[2];    // RGBA16F, W x H
    Rendering::Texture2D m_colorDeltaBuffers[2]; // R16F, W x H
    Rendering::Texture2D m_specularBuffer;       // RGBA16F, W x H: the reflections' history
    Rendering::Texture2D m_probeBuffers[2];      // RGBA16F radiance atlas, 8 x probe count
    Rendering::StorageBuffer<glm::uvec2> m_probeSHBuffers[2]; // nine half-float RGB coefficients per slot
    Rendering::Texture2D m_probeMaskBuffers[2];  // R32F per slot, with its reduction pyramid
    // R32UI, laid out as the radiance atlas: what each texel's last trace found in the surface
    // cache, whose change of light the texel follows (RaytracedGI.comp: RelightProbes).
    Rendering::Texture2D m_probeEntryBuffers[2];
    Rendering::Texture2D m_probeFactorBuffer;    // RGBA16F per slot: the factor its light changed by
    // RGBA32F per slot: this frame's probe pixel's position and normal code (0: no surface), so
    // that the passes reading probes around a pixel fetch one texel each.
    Rendering::Texture2D m_probeSurfaceBuffer;
    // RGBA32F per slot, from the probe surfaces and the mask: (position, 1 if in use) and (decoded
    // normal, fallback code), read by the diffuse and the specular interpolation.
    Rendering::Texture2D m_slotSurfaceBuffer;
    Rendering::Texture2D m_slotNormalBuffer;
    Rendering::Texture2D m_probeCacheBuffer;     // RGBA16F radiance atlas of the cache slots
    Rendering::Texture2D m_probeCacheIndexBuffer; // RGBA32F, one record per cache slot
    Rendering::Texture2D m_probeCacheEntryBuffer; // R32UI, as m_probeEntryBuffers for the cache slots
    Rendering::StorageBuffer<UInt32> m_probeCacheLRUBuffer;       // 2 header words, 3 regions of N
    Rendering::StorageBuffer<UInt32> m_probeCacheLRUFlagBuffer;   // 1 + N
    Rendering::StorageBuffer<UInt32> m_probeCacheLRUIndexBuffer;  // 1 + N, exclusive sum of the flags
    Rendering::StorageBuffer<UInt32> m_probeCacheListCountBuffer; // N
    Rendering::StorageBuffer<UInt32> m_probeCacheListIndexBuffer; // N
    UInt32 m_bufferIndex = 0;
    Rendering::StorageBuffer<Raytracing::Ray> m_rayBuffer; // the probes' rays, then the surface cache's
    Rendering::StorageBuffer<UInt32> m_rayCountBuffer;
    Rendering::StorageBuffer<Internal::RayRadiance> m_rayRadianceBuffer;
    Rendering::StorageBuffer<UInt32> m_blurSampleCountBuffer;

private:
    ErrorCode createResources(const ProbeLayout& layout, UInt32 width, UInt32 height);
    ErrorCode runProbePasses(Scene& scene, const ProbeLayout& layout, UInt32 width, UInt32 height);
    ErrorCode resolveDiffuse(UInt32 width, UInt32 height, Rendering::Texture2D& blurMaskA,
                             Rendering::Texture2D& blurMaskB);

    mutable bool m_warnedCoarserMode = false;
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::RaytracedGI);
} // namespace Framework
