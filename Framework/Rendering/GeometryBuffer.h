#pragma once

// The geometry buffer: the frame's screen-sized images and their previous-frame copies, the
// per-image usage counters through which modules ask for images, and every GPU resource the
// frame fill needs (shadow resources, light and tile buffers, sampling tables, the lighting
// lookup tables and the pipeline states of the fill's fixed passes). A static facility; main
// thread only.
//
// Lifetime: CreateBuffers at start-up and on every resize of the render area, FlushAllocFlags
// first in every fill (lazily created groups, ageing), UpdatePreviousBuffers after every frame,
// DestroyBuffers at shut-down. The program, kernels and switches of its passes are in
// GeometryBufferProgram.h.

#include "Framework/Logger.h"
#include "Framework/Memory.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/GpuTimer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Texture.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Framework
{
class Scene;
struct Camera;
struct Light;
} // namespace Framework

namespace Framework::Rendering
{
class GraphicsPipelineState;
struct RenderInstance;
struct DepthPassContext;
struct PreviousMeshDataContext;

// The images by index.
enum GBuffer : UInt32
{
    GBUFFER_COLOR = 0,
    GBUFFER_DIFFUSE = 1,
    GBUFFER_SPECULAR = 2,
    GBUFFER_OCCLUSION = 3,
    GBUFFER_REFLECTIONS = 4,
    GBUFFER_NORMAL = 5,
    GBUFFER_DETAILS = 6,
    GBUFFER_VELOCITY = 7,
    GBUFFER_DEPTH = 8,
    GBUFFER_HISTORY = 9,
    GBUFFER_PREVIOUS_NORMAL = 10,
    GBUFFER_PREVIOUS_DETAILS = 11,
    GBUFFER_PREVIOUS_VELOCITY = 12,
    GBUFFER_PREVIOUS_DEPTH = 13,
    GBUFFER_COUNT = 14,
};

// Element of the visible-light list (24 bytes): the light, its view-space position and range.
struct LightEntry
{
    const Light* m_light;
    float m_position[3];
    float m_radius;
    // A spot light: the view-space unit direction of its cone and the cosine of the cone's half
    // angle (where its falloff ends); a cosine of 0 or less leaves the whole sphere lit.
    float m_axis[3];
    float m_coneCos;
};
static_assert(sizeof(LightEntry) == 40);

class GeometryBuffer
{
public:
    // Groups created at the next FlushAllocFlags while their bit is set.
    enum : UInt32
    {
        ALLOC_FLAG_IBL_TABLES = 0x1,        // BRDF table, environment and irradiance cubes
        ALLOC_FLAG_AREA_LIGHT_TABLES = 0x2, // the two area-light lookup tables
        ALLOC_FLAG_TILE_BUFFERS = 0x4,      // light lists, depth bounds, tile words, z-bins
        ALLOC_FLAG_LIGHT_ARRAYS = 0x8,      // CPU light lists and the GPU light records
    };

    static constexpr UInt32 kShadowSlotCount = 16;
    static constexpr UInt32 kShadowFaceCount = 6;
    static constexpr UInt32 kTileSize = 16;
    static constexpr UInt32 kZBinCount = 8192;
    static constexpr UInt32 kInitialCullingCapacity = 0x40000;
    static constexpr UInt32 kBrdfTableSize = 512;
    static constexpr UInt32 kEnvironmentSize = 128;
    static constexpr UInt32 kEnvironmentMipCount = 5;
    static constexpr UInt32 kIrradianceSize = 32;
    // Engine data, looked up under the media root only.
    static constexpr const char* kLtcAmpFile = "Media/Textures/LTCAmp64x64.dds";
    static constexpr const char* kLtcMatFile = "Media/Textures/LTCMat64x64.dds";

    // The runtime's three points in the frame fill; each callback is called with the scene and
    // m_userData when it is not null.
    struct DrawCallbacks
    {
        ErrorCode (*m_preDrawCallback)(Scene& scene, void* userData);
        ErrorCode (*m_drawDeferredCallback)(Scene& scene, void* userData);
        ErrorCode (*m_postProcessCallback)(Scene& scene, void* userData);
        void* m_userData;
    };

    // (Re)creates the images, the shadow mask, the pipeline states and the alpha queue at the
    // new size, grows the random buffer when needed, flags the tile buffers; the first call also
    // makes the shadow resources and the sampling tables. The first failure's code.
    static ErrorCode CreateBuffers(UInt32 bufferWidth, UInt32 bufferHeight);
    static ErrorCode DestroyBuffers();
    // Copies the images in use to their previous-frame copies and rolls the camera matrices.
    static ErrorCode UpdatePreviousBuffers();
    // Creates the flagged groups, then ages the usage counters (clearing the velocity image
    // when nobody asks for it any more). A missing area-light table does not fail it.
    static ErrorCode FlushAllocFlags();

    // Marks the image used for this frame and returns it. An id past the last image gives an
    // empty texture.
    static Texture2D& Get(UInt32 id);
    static UInt32 GetBufferWidth() { return s_buffers[GBUFFER_COLOR].m_width; }
    static UInt32 GetBufferHeight() { return s_buffers[GBUFFER_COLOR].m_height; }
    // Whether both area-light tables are loaded; area lights are shaded without them otherwise.
    static bool HasAreaLightTables() { return s_ltcAmpBuffer.m_handle != 0 && s_ltcMatBuffer.m_handle != 0; }
    // Light-list slots per tile as the tile buffers are sized: the setting, at least 1.
    static UInt32 GetLightListSlotCount();
    // The previous frame's camera matrices; false until the first UpdatePreviousBuffers.
    static bool GetPreviousCameraMatrices(glm::mat4& view, glm::mat4& projection, glm::mat4& viewProjection);

    // The resource behind a built-in shader parameter (a BuiltInParameter) that belongs to the
    // geometry buffer, for array parameters the one at `slot`; null for any other parameter.
    static TextureBase* GetBuiltInResource(UInt32 parameter, UInt32 slot);

    // Loads the two area-light tables (flag 0x2 group); the reader's code on failure.
    static ErrorCode LoadAreaLightTables();

    // The stages of the fill that are timed: each has its GPU timer in s_stageTimers.
    enum FillStage : UInt32
    {
        FILL_STAGE_DEPTH_PASS,
        FILL_STAGE_LIGHT_CULLING,
        FILL_STAGE_PRE_DRAW,
        FILL_STAGE_MAIN_PASS,
        FILL_STAGE_SKY_TO_REFLECTIONS, // sky, history, deferred-draw callback, reflections
        FILL_STAGE_SECOND_PASS,
        FILL_STAGE_COUNT,
    };

    // Renders one frame of the scene into the images (FrameFill.cpp): resource upkeep and the
    // material flush, capture and culling into render segments, lights and shadow maps, the depth
    // pre-pass, light records and culling, the light probes, the pre-draw callback, the main
    // segment pass, sky, history, the deferred-draw callback, reflections, alpha resolve, the
    // second segment pass, the post-process callback and the debug views. Camera, program,
    // pipeline states and switches are as they were after every return. The first failing
    // step's code (reported); the per-frame settings are set back to 1 only after a frame that
    // went through. Code 5 before the first CreateBuffers.
    static ErrorCode FillBuffers(Scene& scene, const DrawCallbacks& drawCallbacks);

    // The fill's light steps, in fill order. GatherLights runs against the current camera
    // (LightGathering.h) and sets s_lightCount, s_areaLightCount, s_shadowCasters and USE_LTC;
    // RenderShadowMaps, after Scene::AssignShadowMaps, draws the casters' maps (ShadowMaps.h),
    // capturing their instances into `shadowInstances` (room for every instance of the scene), and
    // resets the screen shadow channels the frame will use to unshadowed; WriteLightRecords, after
    // the depth pre-pass, writes the frame's light, cull and area-light records; CullLights always
    // (its first dispatch clears the tiles), with the light lists built only when there are lights.
    // Each reports its failing call and returns its code, with camera, program, pipeline states
    // and switches as they were.
    static ErrorCode GatherLights(Scene& scene);
    static ErrorCode RenderShadowMaps(Scene& scene, RenderInstance* shadowInstances);
    static ErrorCode WriteLightRecords();
    static ErrorCode CullLights();
    // The debug views and the frustum outline (GeometryBufferDebug.cpp), the fill's last step.
    static ErrorCode DrawDebugViews();

    // Called, when set, as each timed stage begins and ends (on every way out), after its GPU
    // timer: a profiler can wait for the GPU there, where the timers' readings cannot be trusted.
    using StageObserver = void (*)(FillStage stage, bool begins, void* userData);
    static StageObserver s_stageObserver;
    static void* s_stageObserverData;
    static GpuTimer s_stageTimers[FILL_STAGE_COUNT];
    // The depth pre-pass's encoding of one segment (PreviousMeshDataContext in InstanceCapture.h
    // names the frame's sorted instances and the segment's start): a draw command and MeshData
    // record per instance, the previous-frame records when velocity is in use, then the GPU
    // completion of generated meshes. Code 7 (reported) when a range is missing; nothing is
    // written then and the commands must not be submitted.
    static ErrorCode WriteDepthPassCommands(const BufferRange& drawCommandBuffer, const BufferRange& meshDataBuffer,
                                            PreviousMeshDataContext& previous);
    // Its per-instance body, run on the thread pool.
    static void WriteDepthPassInstance(DepthPassContext* context, UInt32 i);
    // The previous-frame record of instance i of the segment; nothing without velocity.
    static void WritePreviousMeshData(PreviousMeshDataContext* context, UInt32 i);

    // The render-instance and render-segment scratch-array lists: rewound by every frame's start,
    // freed at shut-down.
    static void RewindScratchArrays();
    static void FreeScratchArrays();

    // Images, their formats (the renderable form chosen at the first CreateBuffers) and usage
    // counters: 2 asked for since the last ageing, 1 in the previous frame, 0 not asked for.
    static Texture2D s_buffers[GBUFFER_COUNT];
    static TexelFormat s_texelFormats[GBUFFER_COUNT];
    static Int32 s_bufferUsage[GBUFFER_COUNT];
    static UInt32 s_allocFlags;
    static glm::uvec2 s_tileCount;

    // What this frame's light gathering found: the lights in s_lights, the area lights in
    // s_areaLights, and the shadow casters, nearest first, each at its shadow index.
    static UInt32 s_lightCount;
    static UInt32 s_areaLightCount;
    static UInt32 s_shadowCasterCount;
    static const Light* s_shadowCasters[kShadowSlotCount];
    // By shadow index: the caster's map in the atlas, or s_shadowMapDummy when none was drawn.
    static Texture2DArray* s_shadowMaps[kShadowSlotCount];

    // Debug views: the mode (0 none), and a camera whose frustum culls in place of the current one.
    static UInt32 s_debugMode;
    static const Camera* s_debugFrustumCamera;

    // Settings written by other modules, read by the fill.
    static UInt32 s_maxLightCountPerTile;
    static UInt8 s_hasZBins;
    static UInt8 s_hasDepthBounds;
    static UInt8 s_useAlphaResolve;
    static UInt8 s_drawSky;
    static UInt8 s_useDiffuseIBL;
    static UInt8 s_useSpecularIBL;

    // Camera matrices: current ones written by the fill, previous ones by UpdatePreviousBuffers.
    static glm::mat4 s_viewMatrix;
    static glm::mat4 s_projectionMatrix;
    static glm::mat4 s_previousViewMatrix;
    static glm::mat4 s_previousProjectionMatrix;
    static glm::mat4 s_previousViewProjectionMatrix;

    // Shadow resources.
    static StorageBuffer<glm::vec4> s_shadowSplitBuffer;
    static StorageBuffer<glm::mat4> s_shadowMatrixBuffer;
    static Texture2DArray s_shadowMapDummy;
    static SamplerState s_shadowSamplerState;
    static Texture2DArray s_shadowAtlas[kShadowSlotCount];
    static Texture2DArray s_shadowBuffer;

    // Sampling: per-pixel seeds and the blue-noise sampler's tables.
    static StorageBuffer<UInt32> s_randomBuffer;
    static StorageBuffer<UInt32> s_rankingTileBuffer;
    static StorageBuffer<UInt32> s_scramblingTileBuffer;
    static StorageBuffer<UInt32> s_sobolBuffer;

    // Lighting lookup tables.
    static Texture2D s_brdfBuffer;
    static TextureCube s_environmentBuffer;
    static TextureCube s_irradianceBuffer;
    static Texture2D s_ltcAmpBuffer;
    static Texture2D s_ltcMatBuffer;

    // Tile buffers.
    static StorageBuffer<UInt32> s_lightListBuffer;
    static StorageBuffer<glm::vec2> s_depthBoundsBuffer;
    static StorageBuffer<UInt32> s_tileBuffer;
    static StorageBuffer<UInt32> s_zBinBuffer;
    // The light culling's work list (a frame's scratch) holds s_cullingCapacity items; the items
    // a frame wanted come back through the read-back ring five frames later, and the capacity
    // grows when they did not fit. DestroyBuffers frees the ring and forgets the growth.
    static UInt32 s_cullingCapacity;
    static StorageBuffer<UInt32> s_cullingReadbackBuffers[AsyncReadbackState::kBufferCount];
    static AsyncReadbackState s_cullingReadbackState;

    // Light arrays: the frame's visible lights on the CPU and their GPU records.
    static HeapArray<LightEntry> s_lights;
    static HeapArray<const Light*> s_areaLights;
    static StorageBuffer<Stride64> s_lightBuffer;
    static StorageBuffer<Stride64> s_areaLightBuffer;
    static StorageBuffer<glm::vec4> s_lightCullBuffer;

    // Pipeline states of the fill's fixed passes, rebuilt by every CreateBuffers.
    static GraphicsPipelineState* s_depthNormalPipelineState;
    static GraphicsPipelineState* s_depthNormalVelocityPipelineState;
    static GraphicsPipelineState* s_clearColorPipelineState;
    static GraphicsPipelineState* s_clearColorReflectionsPipelineState;
    static GraphicsPipelineState* s_clearVelocityPipelineState;
    static GraphicsPipelineState* s_skyPipelineState;
    static GraphicsPipelineState* s_historyPipelineState;
    static GraphicsPipelineState* s_reflectionsPipelineState;
    static GraphicsPipelineState* s_clearHistoryPipelineState;
    static GraphicsPipelineState* s_debugGBuffersPipelineState;
    static GraphicsPipelineState* s_debugLightCountPipelineState;
    static GraphicsPipelineState* s_debugDepthBoundsPipelineState;
    static GraphicsPipelineState* s_debugViewFrustumPipelineState;
    static GraphicsPipelineState* s_debugShadowBufferPipelineState;

private:
    static ErrorCode CreatePipelineStates();
    static void ReleasePipelineStates();
    static ErrorCode CreateIBLTables();
    static ErrorCode CreateTileBuffers();
    static ErrorCode CreateLightArrays();
    static ErrorCode AgeUsageCounters();
};

namespace Internal
{
// The classic 15-bit linear congruential generator (seed 1, values 0 to 32767), the same on every
// platform; the random buffer is filled from it.
class RandomSequence
{
public:
    UInt32 next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return (m_state >> 16) & 0x7FFFu;
    }

    UInt32 m_state = 1;
};

// `format` when `isRenderable` says so, else the nearest format that is (more channels or more
// bits, never fewer); TEXEL_FORMAT_COUNT when none is.
TexelFormat ChooseRenderableFormat(TexelFormat format, bool (*isRenderable)(TexelFormat));
} // namespace Internal
} // namespace Framework::Rendering
