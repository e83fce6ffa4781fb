#pragma once

// Ray-traced indirect light for the whole scene: per target pixel one diffuse and one specular
// secondary ray, lit from the lighting system's surface cache, resampled with per-pixel
// reservoirs that are reused over time (through a world-space hash of last frame's reservoirs)
// and over neighbours, checked for occlusion, resolved to full resolution and denoised into
// GBUFFER_DIFFUSE and GBUFFER_REFLECTIONS. The path tracer node keeps one and writes its
// settings every frame.
//
// Every double-buffered resource has a half for this frame (m_bufferIndex) and one for the last;
// update flips the index only when it succeeds, so a failed frame reads the same history again.

#include "Framework/Denoising/DiffuseDenoiser.h"
#include "Framework/Denoising/SpecularDenoiser.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/Rendering.h"

#include <glm/vec2.hpp>

namespace Framework::Lighting
{
class Pathtracer : public LightingComponentBase
{
public:
    enum SamplingMode : UInt32
    {
        SAMPLING_MODE_2_SPP = 0,
        SAMPLING_MODE_1_SPP = 1,
        SAMPLING_MODE_HALF_SPP = 2,
        SAMPLING_MODE_QUARTER_SPP = 3,
    };
    enum DebugMode : UInt32
    {
        DEBUG_MODE_OCCLUSION_MASK = 0,
        DEBUG_MODE_SURFACE_CACHE = 1,
        DEBUG_MODE_RAW_SIGNAL = 2,
        DEBUG_MODE_NONE = 3,
    };

    static constexpr UInt32 kInitialCellCount = 0x10000;
    static constexpr UInt32 kEntriesPerCell = 16;
    // Words of the reservoir hash per reservoir, and the list's words per reservoir.
    static constexpr UInt64 kHashWordsPerReservoir = 10;
    static constexpr UInt64 kListWordsPerReservoir = 3;
    static constexpr UInt64 kRayRecordBytes = 32;

    // Every size a frame's resources take for one sampling mode and geometry-buffer size.
    struct Sizing
    {
        SamplingMode m_samplingMode; // the mode sized: the asked one, or a coarser one that fits
        glm::uvec2 m_targetDimensions;
        UInt32 m_cellCount; // the asked cell count, or the most that fit one storage block
        UInt64 m_maxRayCount;
        UInt64 m_maxReservoirCount;
        UInt64 m_numEntries;
        UInt64 m_hashCount;
        UInt64 m_hashListCount;
        UInt64 m_correlationCount;
    };

    // What the node shows: the surface cache's paths and the memory of each part.
    struct Statistics
    {
        const Pathtracer* m_pathtracer = nullptr;
        UInt32 m_pathCount = 0;
        float m_pathRatio = 0.0f;
        UInt64 m_denoiserBytes = 0;
        UInt64 m_pathtracerBytes = 0;
        UInt64 m_surfaceCacheBytes = 0;

        ErrorCode update();
    };

    explicit Pathtracer(LightingSystem* system);

    // Asks for the acceleration structure and the surface cache, hands the cache its settings and
    // the scene's lights less the ignored ones, updates it, turns the frame's image-based lighting
    // off (the paths supply both kinds) and flips m_bufferIndex. A failed cache update leaves
    // the index and the image-based lighting as they were.
    ErrorCode update(Scene& scene) override;
    // Grows the reservoir cells from the overflow flag, allocates what is missing and runs the
    // diffuse path into GBUFFER_DIFFUSE.
    ErrorCode preDraw(Scene& scene) override;
    // The specular path into GBUFFER_REFLECTIONS, on what this frame's preDraw made.
    ErrorCode drawDeferred(Scene& scene) override;
    // The selected debug view (the occlusion mask, or the surface cache's entries) over
    // GBUFFER_COLOR, then the statistics.
    ErrorCode postProcess(Scene& scene) override;
    Pathtracer(const Pathtracer&) = delete;
    Pathtracer& operator=(const Pathtracer&) = delete;

    // The target pixels of a sampling mode; a value outside the enumeration is sized as mode 0.
    static glm::uvec2 GetTargetDimensions(UInt32 samplingMode, UInt32 width, UInt32 height);
    // The sizes for a mode, a geometry buffer and a cell count. A mode whose ray or hash buffers
    // do not fit one storage block of `maxBlockBytes` (mode 0 at 1920 x 1080) gives way to the
    // next coarser one; a cell count whose hash does not fit is cut to the most that do. A zero
    // cell count means nothing fits at all.
    static Sizing GetSizing(UInt32 samplingMode, UInt32 width, UInt32 height, UInt32 cellCount,
                            UInt32 entriesPerCell, UInt64 maxBlockBytes);
    // The most cells whose hash one storage block holds beside the reservoirs' words.
    static UInt64 GetMaxCellCount(UInt64 maxReservoirCount, UInt32 entriesPerCell, UInt64 maxBlockBytes);
    static UInt64 GetGrownCellCount(UInt64 cellCount) { return cellCount + (cellCount + 1) / 2; }
    // "CellSize" of the reservoir cache: the tangent of the angle `reservoirCellSize` pixel rows
    // cover, widened by half for each step of coarser sampling, the angle capped as the surface
    // cache caps its own.
    static float GetCellSize(UInt32 width, UInt32 height, UInt32 samplingMode, float reservoirCellSize, float fovY);

    // m_samplingMode as sizes and kernels take it: a value beyond the enumeration (from a project
    // file) gives mode 2, warned once.
    SamplingMode getSamplingMode() const;
    // The frame's sizes for a geometry buffer and one storage block of `maxBlockBytes`. A coarser
    // mode or fewer cells than asked are warned once; the cut cell count is kept.
    Sizing getSizing(UInt32 width, UInt32 height, UInt64 maxBlockBytes);
    // maxReservoirCount for the current mode and geometry-buffer size.
    UInt32 getMaxReservoirCount() const;
    // Creates every resource that is missing or of another size than `sizing` (W x H the
    // geometry buffer's) asks, in table order, the first of each pair or group standing for the
    // rest. `clear` is set when the hash buffers were made; made occlusion images drop the
    // occlusion history. The first failing creation's code (reported); what was made stays.
    ErrorCode createResources(const Sizing& sizing, UInt32 width, UInt32 height, bool& clear);
    // Bytes of every buffer and image of the path tracer, the read-back ring's included.
    UInt64 getMemoryFootprint() const;
    // The start of every preDraw: reads the overflow flag written five frames ago (none while the
    // cycle restarts; the ring is made on first use) and grows the cells by it. True when grown.
    bool growFromOverflowFlag(UInt64 maxReservoirCount, UInt64 maxBlockBytes);
    // Acts on the reservoir cache's overflow flag as read back: a set flag grows m_cellCount by
    // half and restarts the read-back cycle, so that the next growth waits five frames again,
    // unless the grown hash beside `maxReservoirCount` reservoirs would pass one storage block
    // (warned once). True when the cells grew.
    bool growCellCount(UInt32 overflowFlag, UInt64 maxReservoirCount, UInt64 maxBlockBytes);
    // Sizes the frame from the geometry buffer and the settings (m_sizing), makes what is missing
    // and clears the reservoir cache on the first call, after a change of the reservoir cell size
    // and whenever the hash buffers were made anew.
    ErrorCode ensureMemoryIsAllocated();
    // The reservoir cache (program "ReservoirCache", layout in Library/ReservoirCache.glsl):
    // empties this frame's table; groups what a temporal pass inserted, reporting a cell without
    // room through this frame's read-back slot; empties last frame's table and reservoir images.
    ErrorCode initReservoirCache();
    ErrorCode updateReservoirCache();
    ErrorCode clearReservoirCache();
    // The occlusion mask's three passes from this frame's diffuse rays into m_aoBuffers[i], with
    // their history; sets m_hasOcclusion.
    ErrorCode resolveOcclusionMask();
    // The final mask over GBUFFER_COLOR (the occlusion-mask debug view).
    ErrorCode drawOcclusionMask();

    float m_reservoirCellSize = 16.0f;
    float m_cellSize = 50.0f;
    float m_lastReservoirCellSize = 0.0f;
    float m_blendAmount = 1.0f;
    float m_rayPushoff = 1.0f;
    bool m_checkVisibility = true;
    UInt32 m_cellCount = kInitialCellCount; // grows, never shrinks, and stops where a block is full
    UInt32 m_passCount = 2;
    UInt32 m_entriesPerCell = kEntriesPerCell;
    UInt32 m_bufferIndex = 0;
    DebugMode m_debugMode = DEBUG_MODE_NONE;
    SamplingMode m_samplingMode = SAMPLING_MODE_HALF_SPP;
    Statistics m_statistics;
    Sizing m_sizing{}; // the frame's sizes, as ensureMemoryIsAllocated made the resources
    bool m_hasOcclusion = false;
    Vector<ObjectRef<Light>> m_ignoredLights; // lights the paths leave to other lighting
    bool m_sizeLimitReported = false; // a mode or the cells met the storage block's size once
    Rendering::AsyncReadbackState m_readbackState; // the overflow flag's five-frame cycle
    Denoising::DiffuseDenoiser m_diffuseDenoiser;
    Denoising::SpecularDenoiser m_specularDenoiser;
    // Rays of one path and, behind them, the surface cache's: twice the target pixels.
    Rendering::StorageBuffer<Raytracing::Ray> m_rayBuffer;
    Rendering::StorageBuffer<UInt32> m_rayCountBuffer;
    Rendering::StorageBuffer<UInt32> m_rayNormalBuffer; // packed hit normals, then any-hit results
    Rendering::StorageBuffer<Internal::RayRadiance> m_rayRadianceBuffer;
    Rendering::StorageBuffer<UInt32> m_correlationBuffer; // one bit per reservoir
    // Pairs and the occlusion images' three pairs: [m_bufferIndex] this frame's, the other last frame's.
    Rendering::Texture2D m_diffuseReservoirBuffers[2];  // R32F, target size
    Rendering::Texture2D m_specularReservoirBuffers[2]; // R32F, target size
    Rendering::Texture2D m_roughnessBuffers[2];         // R16F, full size
    Rendering::Texture2D m_aoBuffers[6];                // R16F, full size: final, upscaled, reprojected
    // RGBA32F, target size: each target pixel's surface (world position, roughness) as the sample
    // kernels found it, so that the later passes of the frame read it rather than rebuild it.
    Rendering::Texture2D m_targetSurfaceBuffer;
    // Two RG32UI, full size: this frame's motion as the diffuse denoiser's reprojection found it,
    // for the specular one's (depths, velocity and the depth tests of the history's footprint
    // are the same for both). Valid from preDraw to drawDeferred when m_hasMotion.
    Denoising::MotionImages m_motion;
    bool m_hasMotion = false;
    Rendering::StorageBuffer<UInt32> m_hashBuffers[2];
    Rendering::StorageBuffer<UInt32> m_hashListBuffer;
    Rendering::StorageBuffer<UInt32> m_hashCountBuffers[2];
    Rendering::StorageBuffer<UInt32> m_hashIndexBuffers[2];
    Rendering::StorageBuffer<UInt32> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount]; // overflow flags
};
} // namespace Framework::Lighting

namespace Framework
{
FW_ENUM_TYPE_RECORD(Lighting::Pathtracer::SamplingMode);
FW_ENUM_TYPE_RECORD(Lighting::Pathtracer::DebugMode);
FW_TYPE_RECORD(Lighting::Pathtracer);
} // namespace Framework
