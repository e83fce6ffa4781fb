#pragma once

// The lighting system's world-space cache of indirect diffuse light, shared by the path tracer
// and the ray-traced global illumination. A caller hands it a batch of rays (its own buffer,
// with room behind its rays for the cache's) and gets one radiance per ray: the light leaving the
// ray's hit toward it, emission + diffuse albedo x (direct light gathered at the hit + indirect
// light cached for the hit's cell). Every resolve also traces one ray for each cache entry its
// hits touched, from one of those hits (another each resolve), and folds the light found at that
// ray's hit into the entry, so light bounces once more through the cache every frame: n frames
// after its table is made the cache holds n bounces. Media/Shaders/SurfaceCache.comp has the
// kernels and the table's layout.
//
// Per frame, for each component that uses it: the component sets requirement bits 0 and 2,
// refills m_lightSampling.m_lights, writes m_rayPushoff, m_debugEnabled (and m_cellSize) and
// calls update(scene); in its draw phases, after the acceleration structure's build, it calls
// resolveRadiance once per ray batch; in its post-process, debugRadiance for the debug view.
//
// The table grows by half when lookups that find no room pass a tenth of all lookups, counted
// on the GPU and read back five frames later. It never outgrows one storage block: with the
// largest batch capacity seen it stops at the last size that fits. Main thread only.

#include "Framework/Lighting/Internal/LightSampling.h" // also declares Scene and LightingSystem
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "Media/Shaders/Library/SurfaceCacheTable.glsl" // the table's layout, stated once for both languages

#include <cstddef>

namespace Framework::Lighting::Internal
{
// A shadow ray (Library/SurfaceCache.glsl): where light is gathered, and the ray whose hit it
// lights (SurfaceCache::kNoShadowRay for nothing).
struct ShadowRayRecord
{
    float m_position[3];
    UInt32 m_rayIndex;
};
static_assert(sizeof(ShadowRayRecord) == 16 && offsetof(ShadowRayRecord, m_rayIndex) == 12);

// A radiance (Library/SurfaceCache.glsl): half-float red and green, then blue and w. For a
// caller's ray w is the hit distance (negative for a miss), and the lowest bits of red and green
// carry how much the light there changed lately (Library/LightChange.glsl); for a shadow ray w is 0.
struct RayRadiance
{
    UInt32 m_redGreen;
    UInt32 m_blueW;
};
static_assert(sizeof(RayRadiance) == 8);

// The counters UpdateRadiance hands back: lookups that found no room, lookups, cache rays.
struct SurfaceCacheCounters
{
    UInt32 m_noRoom;
    UInt32 m_lookups;
    UInt32 m_paths;
};
static_assert(sizeof(SurfaceCacheCounters) == 12);

class SurfaceCache
{
public:
    static constexpr UInt32 kInitialCellCount = 0x10000;
    static constexpr UInt32 kEntriesPerCell = 16;
    static constexpr UInt32 kNoShadowRay = 0xFFFFFFFFu;
    // Words of the table (Library/SurfaceCacheTable.glsl): a header, per entry, per entry in debug
    // mode, per ray of the capacity.
    static constexpr UInt64 kHeaderWords = SURFACE_CACHE_HEADER_WORDS;
    static constexpr UInt64 kEntryWords = SURFACE_CACHE_ENTRY_WORDS;
    static constexpr UInt64 kDebugWords = SURFACE_CACHE_DEBUG_WORDS;
    static constexpr UInt64 kRayWords = SURFACE_CACHE_RAY_WORDS;
    static_assert(kHeaderWords % 16 == 0 && kEntryWords == 16, "an entry fills one 64-byte line");
    // The angle CellSize stands for is kept below this, so that its tangent stays positive and
    // finite however small the target: a cell never gets wider than its distance from the eye.
    static constexpr float kMaxCellAngle = 0.7853982f;

    // The caller's buffers for one batch; the cache keeps no reference to them.
    struct Descriptor
    {
        Rendering::BufferBase& m_rayBuffer;      // 32-byte rays; its capacity holds the cache's rays too
        Rendering::BufferBase& m_rayCountBuffer; // the caller's ray count in its first word
        Rendering::BufferBase& m_rayNormalBuffer; // one word per ray, or s_emptyBuffer
        Rendering::BufferBase& m_rayRadianceBuffer; // one RayRadiance per ray
    };

    // Stands for "no buffer" in a descriptor; never created.
    static Rendering::StorageBuffer<UInt32> s_emptyBuffer;

    explicit SurfaceCache(LightingSystem* lightingSystem);
    ~SurfaceCache();
    SurfaceCache(const SurfaceCache&) = delete;
    SurfaceCache& operator=(const SurfaceCache&) = delete;

    // The frame's bookkeeping: the counters of five frames ago (growth, statistics), shadow-map
    // requests for the raster lights that cast shadows, and once per frame, from the frame after
    // the table's creation, the ageing pass.
    ErrorCode update(Scene& scene);
    // Traces and resolves one batch. The first failure's code (reported).
    ErrorCode resolveRadiance(Scene& scene, const Descriptor& descriptor);
    // Draws the entries over GBUFFER_COLOR; code 3 without debug mode.
    ErrorCode debugRadiance(Scene& scene);
    // Frees every buffer of the cache and of its light sampling and empties the light list;
    // the cell count and the statistics stay.
    ErrorCode clear();
    // Bytes of the 14 buffers of the cache and the 4 of its light sampling.
    UInt64 getMemoryFootprint() const;

    // The words of one mark bit per entry.
    static constexpr UInt32 GetMarkWordCount(UInt32 entryCount) { return UInt32((UInt64(entryCount) + 31) / 32); }
    // The table's words for a batch capacity and entry count.
    static UInt64 GetHashCount(UInt64 maxRayCount, UInt64 entryCount, bool debug);
    // The most cells whose table (and every per-entry buffer) one storage block of
    // `maxBlockBytes` holds; 0 when not even one cell fits beside the rays' words.
    static UInt64 GetMaxCellCount(UInt64 maxRayCount, UInt32 entriesPerCell, bool debug, UInt64 maxBlockBytes);
    // "CellSize": the tangent of the angle that `cellSize` pixel rows of a width x height target
    // cover at a vertical field of view fovY (radians), the angle kept below kMaxCellAngle.
    static float GetCellSize(UInt32 width, UInt32 height, float cellSize, float fovY);
    // Whether the counters call for a larger table: more lookups without room than a tenth of
    // all lookups, rounded.
    static bool ShouldGrow(const SurfaceCacheCounters& counters);
    static UInt64 GetGrownCellCount(UInt64 cellCount) { return cellCount + (cellCount + 1) / 2; }
    // FrameIndex after a frame: never 0 again once past the first.
    static UInt32 GetNextFrameIndex(UInt32 frameIndex)
    {
        return frameIndex == 0 || frameIndex == 0xFFFFFFFFu ? 1u : frameIndex + 1;
    }

    const TypeRecord* m_typeRecord;
    float m_cellSize = 50.0f;     // in pixels
    float m_lastCellSize = 0.0f;  // m_cellSize at the last resolve; a change clears the table
    float m_rayPushoff = 0.001f;
    bool m_debugEnabled = false;
    UInt32 m_cellCount = kInitialCellCount; // grows by half; cut back only to fit one storage block
    UInt32 m_pathCount = 0;                 // smoothed cache rays per frame
    float m_pathRatio = 0.0f;               // lookups per cache ray
    UInt32 m_entriesPerCell = kEntriesPerCell;
    UInt32 m_frameIndex = 0;      // "FrameIndex": 1 after every clear of the table
    Int32 m_lastUpdateFrame = -1; // application frame of the last ageing pass
    UInt32 m_maxRayCount = 0;     // the largest batch capacity seen since the last clear()
    // The table's word where the rays' words start, as of the last resolve; 0 before the first.
    // Callers read the entries their rays hit there (Library/LightChange.glsl: ReadCacheRayEntry).
    UInt32 m_rayWordOffset = 0;
    LightingSystem* m_lightingSystem;
    Rendering::Texture2D m_depthBuffer; // the debug view's depth
    LightSampling m_lightSampling;
    Rendering::StorageBuffer<UInt32> m_hashBuffer;
    Rendering::StorageBuffer<UInt32> m_hashCountBuffer;
    Rendering::StorageBuffer<UInt32> m_hashIndexBuffer;
    Rendering::StorageBuffer<Raytracing::RayHit> m_rayHitBuffer;
    Rendering::StorageBuffer<UInt32> m_rayCountBuffer;
    Rendering::StorageBuffer<UInt32> m_rayEntryBuffer;
    Rendering::StorageBuffer<UInt32> m_rayIndexBuffer;
    Rendering::StorageBuffer<UInt32> m_rayNormalBuffer;
    Rendering::StorageBuffer<UInt32> m_rayMaterialBuffer;
    Rendering::StorageBuffer<ShadowRayRecord> m_shadowRayBuffer;
    Rendering::StorageBuffer<UInt32> m_shadowRayCountBuffer;
    Rendering::StorageBuffer<UInt32> m_shadowRayIndexBuffer;
    Rendering::StorageBuffer<RayRadiance> m_shadowRayRadianceBuffer;
    Rendering::StorageBuffer<UInt32> m_liveEntryBuffer; // two counts, two lists of the entries
    UInt32 m_liveList = 0;                              // "LiveList": the list of the live entries
    Rendering::StorageBuffer<SurfaceCacheCounters> m_asyncReadbackBuffers[Rendering::AsyncReadbackState::kBufferCount];
    Rendering::AsyncReadbackState m_readbackCounter;
    bool m_sizeLimitReported = false; // the table met the storage block's size once
    bool m_entryRaysClear = false;    // m_rayIndexBuffer holds no entry's ray
    // The lights' outputs (colour times intensity) and the materials' emission as of the last
    // frame, by id, and this frame's distinct factors of change of them, which the table's header
    // holds for the kernels (Library/SurfaceCacheTable.glsl, LightChange.glsl): a factor the cache
    // measures is followed where some output changed by it, never where a light or an occluder
    // only moved.
    struct Output
    {
        UInt32 m_id;
        glm::vec3 m_color;
    };
    Vector<Output> m_outputs;
    Vector<UInt32> m_outputChanges; // the header's words from SURFACE_CACHE_OUTPUT_COUNT on

private:
    ErrorCode createBuffers(const Descriptor& descriptor, UInt32 hashCount, UInt32 numEntries, bool& clearTable);
    // The table and its sizes, which every kernel reads; then everything a resolve binds.
    void bindTable();
    void bindParameters(const Descriptor& descriptor, float cellSize);
    // Takes this frame's outputs into m_outputs and their changes into m_outputChanges.
    void updateOutputs(const Scene& scene);
    // Writes m_outputChanges into the table's header.
    void writeOutputChanges();
    ErrorCode resolveBatch(Scene& scene, const Descriptor& descriptor);
    // Caps m_cellCount where the table fits one storage block beside the rays' words.
    ErrorCode fitCellCount();
};
} // namespace Framework::Lighting::Internal

namespace Framework
{
FW_TYPE_RECORD(Lighting::Internal::SurfaceCache);
} // namespace Framework
