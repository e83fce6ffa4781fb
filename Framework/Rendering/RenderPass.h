#pragma once

// Render passes: the objects that draw one run of render instances into the geometry buffer with
// one pipeline state and one variant of the "Default" program (DefaultProgram.h). Every mesh
// carries a render-pass index; the registry, filled before main, maps it to its pass. The frame
// fill sorts the frame's instances into render segments (RenderSegment.h) and calls each
// segment's pass once.
//
// Also here: the per-instance draw encoding shared by the passes and the depth pre-pass (one
// indexed draw command and one MeshData record per instance, written on the thread pool straight
// into the frame's rings), and the two encoders that complete on the GPU what only the GPU knows
// of generated meshes.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/TypeRecord.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace Framework::Rendering
{
struct RenderInstance;
struct DrawCommand;
class GraphicsPipelineState;

// Capability bits of a pass (RenderPass::m_flags).
enum : UInt32
{
    // Drawn by the depth pre-pass and the frame's first segment loop; its segments sort first.
    RENDER_PASS_FLAG_GBUFFER = 1u << 0,
    // Instances of ray-traced objects are captured into the acceleration structure.
    RENDER_PASS_FLAG_RAY_TRACED = 1u << 1,
    // Shadow-casting instances are captured by photon mapping.
    RENDER_PASS_FLAG_PHOTON_CASTING = 1u << 2,
};

// The per-instance GPU record of a draw (64 bytes, read at the draw's base instance; GLSL:
// MeshData in Media/Shaders/Library/MeshData.glsl): the world matrix's first three columns, each
// with one component of the translation as w, then the material words.
struct MeshData
{
    float m_world[3][4];
    UInt32 m_materialId; // copied unchanged; 0xFFFFFFFF for none
    float m_opacity;     // negated (-0.0 included) for stochastic dissolve
    UInt32 m_textureId;  // texture-cache location, copied unchanged
    float m_raytraced;   // 1.0 or 0.0
};
static_assert(sizeof(MeshData) == 64);
static_assert(offsetof(MeshData, m_materialId) == 48 && offsetof(MeshData, m_opacity) == 52 &&
              offsetof(MeshData, m_textureId) == 56 && offsetof(MeshData, m_raytraced) == 60);

// An instance whose mesh the GPU generates this frame: its index count is completed on the GPU
// from the generated-mesh buffer.
struct GeneratedMeshDraw
{
    UInt32 m_position;           // the instance's command and record within its run
    UInt32 m_generatedMeshIndex; // element of Scene::s_proceduralMeshBuffer
};
static_assert(sizeof(GeneratedMeshDraw) == 8);

// The snippets bound when an instance has no shader of its kind; made by CreateRenderPasses.
struct MaterialShader
{
    static Shader s_defaultShader;
};
struct DissolveShader
{
    static Shader s_defaultShader;
};
struct TerrainShader
{
    static Shader s_defaultShader;
};

// The render passes' compile-time switches; each is on only while the draws that need it are
// submitted, so a program variant depends on a run's own shaders and materials alone.
// USE_MATERIAL_MAPS: a material of the run samples maps. The software rasterizer runs both sides
// of a branch, so only a variant without the reads saves them for the runs whose materials have
// none.
// USE_TEXTURE_CACHE: the run samples the texture cache (material maps, or a layer or terrain
// snippet that reads textures). Without its sampler arrays a program reads the buffer built-ins
// (lights, tiles, materials) through texel views, which load a SIMD group's records at once where
// storage blocks load them pixel by pixel.
struct RenderPassSwitches
{
    static ContextSwitch USE_WATER_SHADER;
    static ContextSwitch USE_TERRAIN_SHADER;
    static ContextSwitch USE_MATERIAL_SHADER;
    static ContextSwitch USE_DISSOLVE_SHADER;
    static ContextSwitch USE_MATERIAL_MAPS;
    static ContextSwitch USE_TEXTURE_CACHE;
};

class RenderPass
{
public:
    static constexpr UInt32 kMaxRenderPassCount = 256;

    // Registers the pass (static objects only, during static initialisation).
    RenderPass(const TypeRecord* typeRecord, UInt32 flags);
    virtual ~RenderPass() = default;
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    // Builds the pass's pipeline state for the geometry buffer's current images.
    virtual ErrorCode create(UInt32 bufferWidth, UInt32 bufferHeight);
    // Draws `count` contiguous instances that share the pass, their shaders and sidedness with
    // one indirect multi-draw.
    virtual ErrorCode draw(const RenderInstance* instances, UInt32 count) = 0;
    virtual ErrorCode destroy();

    // Every registered pass, then the three default snippets. The first failure is returned.
    static ErrorCode CreateRenderPasses(UInt32 bufferWidth, UInt32 bufferHeight);
    static ErrorCode DestroyRenderPasses();

    static UInt32 GetRenderPassCount() { return s_renderPassCount.load(std::memory_order_acquire); }
    // The pass registered at `index`; an index at or past the registered count (a render-pass
    // index from node data) gives the default pass, never null.
    static RenderPass* GetRenderPass(UInt32 index);
    // The index geometry gets when nothing asks for another pass.
    static UInt32 GetDefaultRenderPassIndex();
    // Whether `shader` compiles and links as the material shader of the passes' program, in the
    // variant with or without material maps, with the compiler's message in `failureLog` when
    // not; a shader that works leaves its variant cached. Without created passes nothing draws
    // with it, and it passes.
    static bool CheckMaterialShader(const Shader& shader, bool materialMaps, std::string& failureLog);
    // The same for a terrain's height function in the same program, and for a mesh's dissolve
    // snippet in the depth pre-pass's.
    static bool CheckTerrainShader(const Shader& shader, std::string& failureLog);
    static bool CheckDissolveShader(const Shader& shader, std::string& failureLog);

    // The per-instance draw encoding of a run (drawCommandBuffer.m_count instances) on the thread
    // pool, then the GPU completion of generated meshes. meshDataBuffer holds 16 words per
    // instance. A failure is reported; the commands then draw nothing rather than stale counts.
    static ErrorCode WriteDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& meshDataBuffer,
                                       const RenderInstance* instances);

    const TypeRecord* m_typeRecord;
    UInt32 m_flags;
    UInt32 m_index = 0;
    GraphicsPipelineState* m_pipelineState = nullptr; // owned

    static RenderPass* s_renderPasses[kMaxRenderPassCount];
    static std::atomic<UInt32> s_renderPassCount;
    static bool s_renderPassesCreated;

protected:
    // The draw both registered passes share; `submitSwitch`, when given, is on during the
    // submission only.
    ErrorCode drawRun(const RenderInstance* instances, UInt32 count, ContextSwitch* submitSwitch);
};

// Ordinary meshes: registry index 0.
class DefaultRenderPass final : public RenderPass
{
public:
    DefaultRenderPass();
    ErrorCode draw(const RenderInstance* instances, UInt32 count) override;

    static DefaultRenderPass s_renderPass;
};

// Meshes of water materials: registry index 1. Draws like the default pass with USE_WATER_SHADER
// on while its commands are submitted.
class WaterShaderRenderPass final : public RenderPass
{
public:
    WaterShaderRenderPass();
    ErrorCode draw(const RenderInstance* instances, UInt32 count) override;

    static WaterShaderRenderPass s_renderPass;
};

// Completes the index counts of the listed draw commands (`count` GeneratedMeshDraw entries in
// `infoBuffer`) from the generated-mesh buffer, in ceil(count / 64) groups. A failed dispatch is
// reported and returned; the listed commands keep the zero counts the encoding wrote.
ErrorCode EncodeDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& infoBuffer, UInt32 count);
// Writes, for each listed generated mesh, its dispatch command (ceil(triangles / groupSize)
// groups; groupSize 0 counts as 1) and the index count of its 16-byte shape record
// {first index, base vertex, index count, 0}.
ErrorCode EncodeDispatchCommands(const BufferRange& dispatchCommandBuffer, const BufferRange& shapeBuffer,
                                 const BufferRange& infoBuffer, UInt32 count, UInt32 groupSize);

namespace Internal
{
// The mapped ranges of one run being encoded. A generated mesh is listed through the atomic
// counter with index count 0, for EncodeDrawCommands to fill.
struct DrawEncoding
{
    const RenderInstance* m_instances = nullptr;
    DrawCommand* m_drawCommands = nullptr;
    MeshData* m_meshData = nullptr;
    GeneratedMeshDraw* m_generatedMeshes = nullptr; // room for one entry per instance
    UInt32 m_count = 0;
    BufferRange m_generatedMeshList;
    std::atomic<UInt32> m_generatedMeshCount{0};
};

// Maps the run's ranges and takes its generated-mesh list; code 7 (reported) when a range is
// missing or too short for drawCommandBuffer.m_count instances.
ErrorCode BeginDrawEncoding(DrawEncoding& encoding, const BufferRange& drawCommandBuffer,
                            const BufferRange& meshDataBuffer, const RenderInstance* instances);
// Instance i's draw command and MeshData record (run on the thread pool).
void EncodeInstance(DrawEncoding* encoding, UInt32 i);
// Has the GPU complete the listed generated meshes.
ErrorCode FinishDrawEncoding(const DrawEncoding& encoding, const BufferRange& drawCommandBuffer);
MeshData MakeMeshData(const RenderInstance& instance);
} // namespace Internal

struct PreviousMeshDataContext;

// The depth pre-pass's per-instance context (GeometryBuffer::WriteDepthPassInstance): the draw
// encoding of the passes, then the previous-frame record of the same instance.
struct DepthPassContext
{
    Internal::DrawEncoding* m_encoding;
    PreviousMeshDataContext* m_previous;
};

namespace Internal
{
} // namespace Internal
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::RenderPass);
FW_TYPE_RECORD(Rendering::DefaultRenderPass);
FW_TYPE_RECORD(Rendering::WaterShaderRenderPass);
} // namespace Framework
