/*
 * Registers the render passes, owns their pipeline states and turns runs of instances into
 * indirect draws. A run gets a range of draw commands and one of mesh records; worker threads fill
 * both in parallel, and instances with generated meshes are listed for a compute kernel that
 * completes their commands before the submit. The shared default program and the global context
 * switches pick the shader variant, so code here sets them in scopes and puts them back. Passes
 * are registered by their constructors, must be created before they draw, and share the default
 * snippets that are created after them.
 */
#include "Framework/Rendering/RenderPass.h"

#include "Framework/Rendering/DefaultProgram.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/ThreadPool.h"

#include <cstring>
#include <strings.h>
#include <initializer_list>
#include <unordered_map>

namespace Framework::Rendering
{
// Built before main in this order: the registry, the program, the switches, the snippets, then
// the passes (the default pass first, so it takes index 0).
constinit RenderPass* RenderPass::s_renderPasses[kMaxRenderPassCount] = {};
// Constant-initialised like the table, so a pass constructed during another module's static
// initialisation finds both ready.
constinit std::atomic<UInt32> RenderPass::s_renderPassCount{0};
// Gates the snippet checks: while it is false they accept a snippet without compiling it.
bool RenderPass::s_renderPassesCreated = false;

DefaultProgram g_defaultProgram;

ContextSwitch RenderPassSwitches::USE_WATER_SHADER("USE_WATER_SHADER");
ContextSwitch RenderPassSwitches::USE_TERRAIN_SHADER("USE_TERRAIN_SHADER");
ContextSwitch RenderPassSwitches::USE_MATERIAL_SHADER("USE_MATERIAL_SHADER");
ContextSwitch RenderPassSwitches::USE_DISSOLVE_SHADER("USE_DISSOLVE_SHADER");
ContextSwitch RenderPassSwitches::USE_MATERIAL_MAPS("USE_MATERIAL_MAPS");
ContextSwitch RenderPassSwitches::USE_TEXTURE_CACHE("USE_TEXTURE_CACHE");

// Only the objects are built here; CreateRenderPasses gives them their source text.
Shader MaterialShader::s_defaultShader;
Shader DissolveShader::s_defaultShader;
Shader TerrainShader::s_defaultShader;

DefaultRenderPass DefaultRenderPass::s_renderPass;
WaterShaderRenderPass WaterShaderRenderPass::s_renderPass;

namespace DefaultKernels
{
FW_DECLARE_KERNEL(DrawDefault, 1, 1, 1)
FW_DECLARE_KERNEL(EncodeDrawCommands, 64, 1, 1)
FW_DECLARE_KERNEL(EncodeDispatchCommands, 64, 1, 1)
} // namespace DefaultKernels

namespace
{
constexpr UInt32 kNoId = 0xFFFFFFFFu;

// The defaults are neutral: the material and opacity snippets leave their inout argument as it
// came in, and the terrain snippet returns a height of 0.
constexpr const char* kDefaultMaterialShaderSource = "void main(in Surface surface, inout Material material) {}\r\n";
constexpr const char* kDefaultDissolveShaderSource = "void main(in Surface surface, inout float opacity) {}\r\n";
constexpr const char* kDefaultTerrainShaderSource = "float main(in vec2 uv) { return 0.0f; }\r\n";

ShaderResourceAccess RangeAccess(const BufferRange& range)
{
    return ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count};
}

ShaderResourceAccess WholeBuffer(const BufferBase& buffer) { return ShaderResourceAccess{&buffer, nullptr, 0, 0, 0}; }

// A shader entry's vec4 constants copied into a range of this frame's constant ring; an entry
// without constants gets an empty range, which still binds.
BufferRange CopyConstants(const glm::vec4* constants, UInt32 count)
{
    const BufferRange range = RenderInterface::AllocateConstantBuffer<Stride16>(count);
    void* destination = range.getMappedData();
    // If the ring had no room, the copy is skipped and the range is returned as it is. Otherwise
    // three constants copy 48 bytes.
    if (destination != nullptr && constants != nullptr)
        std::memcpy(destination, constants, sizeof(glm::vec4) * count);
    return range;
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Registry and lifetime

RenderPass::RenderPass(const TypeRecord* typeRecord, UInt32 flags) : m_typeRecord(typeRecord), m_flags(flags)
{
    // The table is never shrunk; a pass past its end stays unregistered rather than overrun it.
    UInt32 index = s_renderPassCount.load(std::memory_order_relaxed);
    // A failed exchange reloads index, so the bound is tested again before each try. A plain
    // increment would push the count past the table, and loops that run up to the count would then
    // read beyond its end.
    while (index < kMaxRenderPassCount &&
           !s_renderPassCount.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel))
    {
    }
    // A pass that found the table full gets kMaxRenderPassCount, which GetRenderPass maps to the
    // default pass.
    m_index = index;
    if (index < kMaxRenderPassCount)
        s_renderPasses[index] = this;
}

RenderPass* RenderPass::GetRenderPass(UInt32 index)
{
    // The constructor raises the count before it stores the pointer, so a slot below the count can
    // still be null for a moment.
    if (index < GetRenderPassCount() && s_renderPasses[index] != nullptr)
        return s_renderPasses[index];
    return &DefaultRenderPass::s_renderPass;
}

UInt32 RenderPass::GetDefaultRenderPassIndex() { return DefaultRenderPass::s_renderPass.m_index; }

// Builds the pipeline state for the G-buffer draw. The two sizes are not used here, because the
// targets are the shared geometry buffers.
ErrorCode RenderPass::create(UInt32, UInt32)
{
    GraphicsPipelineStateDesc desc(DefaultKernels::GetKernelDrawDefault());
    const GBuffer targets[3] = {GBUFFER_COLOR, GBUFFER_SPECULAR, GBUFFER_DETAILS};
    for (UInt32 i = 0; i < 3; ++i)
        desc.m_colorTargets[i] = RenderTarget(&GeometryBuffer::s_buffers[targets[i]], 0);
    desc.m_depthTarget = RenderTarget(&GeometryBuffer::s_buffers[GBUFFER_DEPTH], 0);
    // Only what the depth pre-pass wrote is shaded, each pixel once.
    desc.m_depthWrite = 0;
    // Equality holds only if this draw computes exactly the depth that the pre-pass stored. A
    // change to the vertex positions in one of the two must be made in the other, or pixels drop
    // out.
    desc.m_depthFunc = DEPTH_FUNC_EQUAL;
    desc.m_allowDoubleSided = 1;
    desc.m_allowWireframe = 1;
    for (const GBuffer image : {GBUFFER_COLOR, GBUFFER_SPECULAR, GBUFFER_DETAILS, GBUFFER_DEPTH})
        GeometryBuffer::s_bufferUsage[image] = 2;

    // The new state is built before the old one is released, so a failure leaves the pass with the
    // pipeline it had.
    GraphicsPipelineState* state = desc.create();
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of kernel `%s'",
                       desc.m_kernel->m_name);
    GraphicsPipelineState::Release(m_pipelineState);
    m_pipelineState = state;
    return 0;
}

ErrorCode RenderPass::destroy()
{
    GraphicsPipelineState::Release(m_pipelineState);
    return 0;
}

// Creates the passes in index order, then the default snippets that fill empty slots, and stops at
// the first error.
ErrorCode RenderPass::CreateRenderPasses(UInt32 bufferWidth, UInt32 bufferHeight)
{
    const UInt32 count = GetRenderPassCount();
    for (UInt32 i = 0; i < count; ++i)
    {
        if (const ErrorCode code = s_renderPasses[i]->create(bufferWidth, bufferHeight); code != 0)
            return FW_CALL_FAILED(code, "s_renderPasses[i]->create(bufferWidth, bufferHeight)");
    }
    if (const ErrorCode code = MaterialShader::s_defaultShader.create(kDefaultMaterialShaderSource); code != 0)
        return FW_CALL_FAILED(
            code, "MaterialShader::s_defaultShader.create(\"void main(in Surface surface, inout Material material) {}\\r\\n\")");
    if (const ErrorCode code = DissolveShader::s_defaultShader.create(kDefaultDissolveShaderSource); code != 0)
        return FW_CALL_FAILED(
            code, "DissolveShader::s_defaultShader.create(\"void main(in Surface surface, inout float opacity) {}\\r\\n\")");
    if (const ErrorCode code = TerrainShader::s_defaultShader.create(kDefaultTerrainShaderSource); code != 0)
        return FW_CALL_FAILED(code, "TerrainShader::s_defaultShader.create(\"float main(in vec2 uv) { return 0.0f; }\\r\\n\")");
    // Set last, so that a snippet check compiles nothing until the passes and all three defaults
    // exist.
    s_renderPassesCreated = true;
    return 0;
}

ErrorCode RenderPass::DestroyRenderPasses()
{
    const UInt32 count = GetRenderPassCount();
    for (UInt32 i = 0; i < count; ++i)
    {
        if (const ErrorCode code = s_renderPasses[i]->destroy(); code != 0)
            return FW_CALL_FAILED(code, "s_renderPasses[i]->destroy()");
    }
    FW_TRY(MaterialShader::s_defaultShader.destroy());
    FW_TRY(DissolveShader::s_defaultShader.destroy());
    FW_TRY(TerrainShader::s_defaultShader.destroy());
    s_renderPassesCreated = false;
    return 0;
}

namespace
{
// Whether a snippet may read the texture cache: every way to it (Sample, SampleGrad, SampleLevel,
// the TEXTURE_CACHE_SAMPLE macros, TextureCache and its sizes, another material's values with its
// maps by GetMaterialNoShade) names "sample", "texturecache" or "getmaterialnoshade". A text that
// merely mentions them costs the faster variant, never a texture.
bool NamesTextureCache(const char* text)
{
    // Tries each position as the start of a word, ignoring case. TEXTURE_CACHE_SAMPLE does not
    // match "texturecache" because of its underscore, but matches when the scan reaches its
    // "SAMPLE". The comparison stops at the terminating NUL, so a short tail is not overrun.
    for (const char* at = text; *at != '\0'; ++at)
        if (strncasecmp(at, "sample", 6) == 0 || strncasecmp(at, "texturecache", 12) == 0 ||
            strncasecmp(at, "getmaterialnoshade", 18) == 0)
            return true;
    return false;
}

// Asked for every draw run of every frame: each text is scanned once, remembered by the
// identifier its snippet takes from it. Draws are made on the rendering thread only.
bool MayReadTextureCache(const Shader* shader)
{
    if (shader == nullptr)
        return false;
    // There is no text to scan, so a snippet with a nonzero identifier is assumed to read the
    // cache; the wrong guess here costs speed and not a texture.
    if (shader->m_sourceText == nullptr)
        return shader->m_identifier != 0;
    static std::unordered_map<UInt64, bool> s_answers;
    // The answer is tied to the identifier for the life of the process. A changed text must
    // therefore come with a new identifier, or it would keep the answer of the old text.
    const auto [answer, added] = s_answers.try_emplace(shader->m_identifier, false);
    if (added)
        answer->second = NamesTextureCache(shader->m_sourceText);
    return answer->second;
}

// The draw variant with the given snippets in their slots (the default in place of a null one)
// and their switches, while in scope.
class DefaultVariant
{
public:
    DefaultVariant(const Shader* terrain, const Shader* material, bool materialMaps)
        : m_useTerrainShader(RenderPassSwitches::USE_TERRAIN_SHADER, terrain != nullptr),
          m_useMaterialShader(RenderPassSwitches::USE_MATERIAL_SHADER, material != nullptr),
          m_useMaterialMaps(RenderPassSwitches::USE_MATERIAL_MAPS, materialMaps),
          m_useTextureCache(RenderPassSwitches::USE_TEXTURE_CACHE,
                            materialMaps || MayReadTextureCache(material) || MayReadTextureCache(terrain))
    {
        // Each slot may still name a snippet of an earlier frame's draw.
        DefaultProgram& program = g_defaultProgram;
        program.setShader(program.TerrainShader, terrain != nullptr ? terrain : &TerrainShader::s_defaultShader);
        program.setShader(program.MaterialShader, material != nullptr ? material : &MaterialShader::s_defaultShader);
    }
    // A copy would put the default snippets back and end the switches a second time, while the
    // other object is still in use.
    DefaultVariant(const DefaultVariant&) = delete;
    DefaultVariant& operator=(const DefaultVariant&) = delete;
    // Every draw binds its own; this only keeps the program from pointing at the caller's.
    ~DefaultVariant()
    {
        // This body runs before the members are destroyed, so the slots go back to the defaults
        // first and the switches are undone after that, in reverse order of declaration.
        DefaultProgram& program = g_defaultProgram;
        program.setShader(program.TerrainShader, &TerrainShader::s_defaultShader);
        program.setShader(program.MaterialShader, &MaterialShader::s_defaultShader);
    }

private:
    ScopedContextSwitch m_useTerrainShader;
    ScopedContextSwitch m_useMaterialShader;
    ScopedContextSwitch m_useMaterialMaps;
    ScopedContextSwitch m_useTextureCache;
};

// The draw variant with the one snippet of the caller's in its slot and the default in the other.
bool CheckDrawDefault(const Shader* terrain, const Shader* material, bool materialMaps, std::string& failureLog)
{
    // Used for its scope alone: the switches and slots must hold until the check below has
    // returned.
    const DefaultVariant variant(terrain, material, materialMaps);
    return g_defaultProgram.checkGraphicsProgram(DefaultKernels::GetKernelDrawDefault(), failureLog);
}
} // namespace

// Compiles the draw kernel with this material snippet and the default terrain. The result covers
// that pairing only; a material that meets a terrain snippet is checked again in drawRun.
bool RenderPass::CheckMaterialShader(const Shader& shader, bool materialMaps, std::string& failureLog)
{
    return !s_renderPassesCreated || CheckDrawDefault(nullptr, &shader, materialMaps, failureLog);
}

bool RenderPass::CheckTerrainShader(const Shader& shader, std::string& failureLog)
{
    return !s_renderPassesCreated || CheckDrawDefault(&shader, nullptr, false, failureLog);
}

// Dissolve snippets belong to the depth and normal kernel of the geometry buffer program, not to
// the draw kernel, so they are checked there.
bool RenderPass::CheckDissolveShader(const Shader& shader, std::string& failureLog)
{
    if (!s_renderPassesCreated)
        return true;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    // Declared outside the block so that the switch is already undone when the slot is reset.
    bool compiles;
    {
        const ScopedContextSwitch useDissolveShader(RenderPassSwitches::USE_DISSOLVE_SHADER, true);
        program.setShader(program.DissolveShader, &shader);
        compiles = program.checkGraphicsProgram(GeometryBufferKernels::GetKernelDrawDepthNormal(), failureLog);
    }
    // The caller owns the snippet and may destroy it after the check, so the program must not keep
    // pointing at it.
    program.resetParameter(program.DissolveShader);
    return compiles;
}

// -------------------------------------------------------------------------------------------------
// Drawing

DefaultRenderPass::DefaultRenderPass()
    : RenderPass(&GetTypeRecord<DefaultRenderPass>(),
                 RENDER_PASS_FLAG_GBUFFER | RENDER_PASS_FLAG_RAY_TRACED | RENDER_PASS_FLAG_PHOTON_CASTING)
{
}

// With no switch of its own, this pass submits with the water switch in whatever state the caller
// left it.
ErrorCode DefaultRenderPass::draw(const RenderInstance* instances, UInt32 count)
{
    return drawRun(instances, count, nullptr);
}

WaterShaderRenderPass::WaterShaderRenderPass()
    : RenderPass(&GetTypeRecord<WaterShaderRenderPass>(),
                 RENDER_PASS_FLAG_GBUFFER | RENDER_PASS_FLAG_RAY_TRACED | RENDER_PASS_FLAG_PHOTON_CASTING)
{
}

ErrorCode WaterShaderRenderPass::draw(const RenderInstance* instances, UInt32 count)
{
    // Water differs from the default pass by this one switch, which drawRun turns on around the
    // pair check and the submit.
    return drawRun(instances, count, &RenderPassSwitches::USE_WATER_SHADER);
}

// Draws one run: picks the snippets, sets the switches, binds the resources, encodes the commands
// on the workers and submits them. An empty run succeeds without allocating anything.
ErrorCode RenderPass::drawRun(const RenderInstance* instances, UInt32 count, ContextSwitch* submitSwitch)
{
    if (count == 0)
        return 0;
    // Command i and record i describe the same instance, so both ranges are sized by the run's
    // count.
    const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(count);
    const BufferRange meshDataBuffer = RenderInterface::AllocateConstantBuffer<MeshData>(count);

    // The whole run shares the shader entries of its first instance (segments are cut so).
    const RenderInstance& first = instances[0];
    // A null entry means that the mesh or material has no snippet of its own, and the slot gets
    // the default one.
    const MaterialShaderEntry* terrain = Internal::GetTerrainShaderEntry(first.m_meshId);
    const MaterialShaderEntry* material = Internal::GetMaterialShaderEntry(first.m_materialId);
    const bool materialMaps = Internal::SamplesMaterialMaps(instances, count);
    // The switch the submit turns on: the run's own, or the water switch as it stands.
    ContextSwitch& submitted = submitSwitch != nullptr ? *submitSwitch : RenderPassSwitches::USE_WATER_SHADER;
    // Settled once and used twice, so the pair check below compiles the same variant that the
    // submit later asks for.
    const bool submittedOn = submitSwitch != nullptr || RenderPassSwitches::USE_WATER_SHADER.m_enabled;
    // Only here do the two meet: a pair with user code that does not compile together draws
    // without the material's layers. Without the heights the terrain would lose all its relief
    // (its vertices take the up normal that the heights bend), and the terrain-only variant was
    // checked with the terrain.
    if (terrain != nullptr && material != nullptr && (!terrain->m_userCode.empty() || !material->m_userCode.empty()))
    {
        // Both scopes end with this block. The switches are set again below, from the snippets
        // that are left after the check.
        const ScopedContextSwitch submit(submitted, submittedOn);
        const DefaultVariant variant(&terrain->m_shader, &material->m_shader, materialMaps);
        const PairReport report{first.m_materialId, material->m_userCode.c_str(), "terrain", first.m_meshId,
                                terrain->m_userCode.c_str(),
                                "the mesh is drawn without the material's shading layers"};
        // Clearing the pointer is enough: the switch, the slot and the constants below all follow
        // from it.
        if (!SnippetCheck::PassesTogether(g_defaultProgram, DefaultKernels::GetKernelDrawDefault(), report))
            material = nullptr;
    }
    const ScopedContextSwitch useTerrainShader(RenderPassSwitches::USE_TERRAIN_SHADER, terrain != nullptr);
    const ScopedContextSwitch useMaterialShader(RenderPassSwitches::USE_MATERIAL_SHADER, material != nullptr);
    const ScopedContextSwitch useMaterialMaps(RenderPassSwitches::USE_MATERIAL_MAPS, materialMaps);
    // Worked out again because the material may have been dropped. If it alone named the texture
    // cache and the run samples no material maps, the switch is now off. The null tests come first
    // since the snippet is a member of the entry.
    const ScopedContextSwitch useTextureCache(
        RenderPassSwitches::USE_TEXTURE_CACHE,
        materialMaps || (material != nullptr && MayReadTextureCache(&material->m_shader)) ||
            (terrain != nullptr && MayReadTextureCache(&terrain->m_shader)));

    // Set before encoding, although encoding may dispatch a compute kernel with other state.
    // RunEncoder works inside a snapshot and restores it, so these are in force again at the
    // submit.
    RenderInterface::s_graphicsPipelineState = m_pipelineState;
    RenderInterface::s_program = &g_defaultProgram;
    DefaultProgram& program = g_defaultProgram;

    if (terrain != nullptr)
    {
        const BufferRange constants = CopyConstants(terrain->m_constants.data(), terrain->m_constants.size());
        program.setShader(program.TerrainShader, &terrain->m_shader);
        program.setResource(program.TerrainConstantBuffer, RangeAccess(constants));
    }
    else
        program.setShader(program.TerrainShader, &TerrainShader::s_defaultShader);

    if (material != nullptr)
    {
        const UInt32 materialId = static_cast<UInt32>(first.m_materialId);
        Scene::InstallMaterialShaderCaches(materialId);
        // Unlike the terrain's, these constants come from the scene by material id and not from
        // the shader entry.
        const BufferRange constants = CopyConstants(Scene::GetMaterialShaderConstants(materialId),
                                                    Scene::GetMaterialShaderConstantCount(materialId));
        program.setShader(program.MaterialShader, &material->m_shader);
        program.setResource(program.ConstantBuffer, RangeAccess(constants));
    }
    else
        program.setShader(program.MaterialShader, &MaterialShader::s_defaultShader);

    program.setResource(program.MeshDataBuffer, RangeAccess(meshDataBuffer));

    // Commands that could not be written are never submitted: they would draw another frame's.
    Internal::DrawEncoding encoding;
    if (const ErrorCode code = Internal::BeginDrawEncoding(encoding, drawCommandBuffer, meshDataBuffer, instances);
        code != 0)
        return code;
    // The encoding lives on this stack and its list count is read on the next line, so the loop
    // must have finished all instances when it returns.
    ThreadPool::ParallelFor(count, 64, Internal::EncodeInstance, &encoding);
    // Kept for later instead of returned at once. If the GPU completion fails, the commands of
    // generated meshes still have an index count of 0 and draw nothing, while the other instances
    // of the run can be drawn.
    const ErrorCode encodeCode = Internal::FinishDrawEncoding(encoding, drawCommandBuffer);

    ErrorCode code = 0;
    {
        const ScopedContextSwitch submit(submitted, submittedOn);
        code = RenderInterface::Submit(drawCommandBuffer);
    }
    if (code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Submit(drawCommandBuffer)");
    // A failed submit is reported first; otherwise the caller still learns that generated meshes
    // were left out.
    return encodeCode;
}

// The encoding half of drawRun, without bindings or submit, for a caller that draws the commands
// itself. The number of instances is taken from the command range, so the instance array must hold
// at least that many.
ErrorCode RenderPass::WriteDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& meshDataBuffer,
                                        const RenderInstance* instances)
{
    if (drawCommandBuffer.m_count == 0)
        return 0;
    Internal::DrawEncoding encoding;
    FW_TRY(Internal::BeginDrawEncoding(encoding, drawCommandBuffer, meshDataBuffer, instances));
    ThreadPool::ParallelFor(encoding.m_count, 64, Internal::EncodeInstance, &encoding);
    return Internal::FinishDrawEncoding(encoding, drawCommandBuffer);
}

// Worker step of the depth pass: one call writes the command and record of instance i and then its
// previous-frame record, so the instances are walked once.
void GeometryBuffer::WriteDepthPassInstance(DepthPassContext* context, UInt32 i)
{
    Internal::EncodeInstance(context->m_encoding, i);
    WritePreviousMeshData(context->m_previous, i);
}

ErrorCode GeometryBuffer::WriteDepthPassCommands(const BufferRange& drawCommandBuffer, const BufferRange& meshDataBuffer,
                                                 PreviousMeshDataContext& previous)
{
    if (drawCommandBuffer.m_count == 0)
        return 0;
    const UInt32 count = drawCommandBuffer.m_count;
    Internal::DrawEncoding encoding;
    // The command range covers one segment, so the instances start at the segment's offset: with a
    // start of 200, command 3 describes instance 203. A null array stays null instead of being
    // offset, and is turned down by BeginDrawEncoding.
    FW_TRY(Internal::BeginDrawEncoding(encoding, drawCommandBuffer, meshDataBuffer,
                                       previous.m_instances != nullptr ? previous.m_instances + previous.m_segmentStart
                                                                       : nullptr));
    // Tested before the workers start, as they have no way to return an error.
    if (previous.m_useVelocity && previous.m_records == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to encode the previous-frame records of %u instances", count);
    DepthPassContext context{&encoding, &previous};
    ThreadPool::ParallelFor(count, 64, WriteDepthPassInstance, &context);
    return Internal::FinishDrawEncoding(encoding, drawCommandBuffer);
}

// -------------------------------------------------------------------------------------------------
// Per-instance encoding

namespace Internal
{
// Packs an instance into the record the shaders read. The bottom row of the world matrix is
// dropped, so the matrix has to be affine.
MeshData MakeMeshData(const RenderInstance& instance)
{
    MeshData record;
    const glm::mat4& m = instance.m_worldMatrix;
    for (int column = 0; column < 3; ++column)
    {
        // glm indexes by column first. Each record vector holds one basis vector, with one
        // component of the translation in its fourth place: a translation of (5, 6, 7) puts 5, 6
        // and 7 in the fourth places of vectors 0, 1 and 2.
        record.m_world[column][0] = m[column][0];
        record.m_world[column][1] = m[column][1];
        record.m_world[column][2] = m[column][2];
        record.m_world[column][3] = m[3][column]; // translation
    }
    record.m_materialId = static_cast<UInt32>(instance.m_materialId);
    // The sign carries the flag: an opacity of 0.25 is stored as -0.25 for a stochastic dissolve.
    // Readers must take the absolute value to get the opacity.
    record.m_opacity =
        (instance.m_flags & RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE) != 0 ? -instance.m_opacity : instance.m_opacity;
    record.m_textureId = static_cast<UInt32>(instance.m_alphaTexture);
    record.m_raytraced = (instance.m_flags & RENDER_INSTANCE_FLAG_RAYTRACED) != 0 ? 1.0f : 0.0f;
    return record;
}

// Maps the ranges and checks all that the workers rely on, since they write without checks of
// their own. It must succeed before EncodeInstance is called.
ErrorCode BeginDrawEncoding(DrawEncoding& encoding, const BufferRange& drawCommandBuffer,
                            const BufferRange& meshDataBuffer, const RenderInstance* instances)
{
    const UInt32 count = drawCommandBuffer.m_count;
    encoding.m_instances = instances;
    encoding.m_count = count;
    encoding.m_generatedMeshCount.store(0, std::memory_order_relaxed);
    // The pointers stay unset in this case. The callers here return earlier on an empty range, so
    // nothing reads them.
    if (count == 0)
        return 0;
    // The rings report their own failures; what is missing here must not be written, and the
    // commands not drawn, for the ring slot still holds an old frame's.
    encoding.m_drawCommands = static_cast<DrawCommand*>(drawCommandBuffer.getMappedData());
    encoding.m_meshData = static_cast<MeshData*>(meshDataBuffer.getMappedData());
    if (instances == nullptr || encoding.m_drawCommands == nullptr || encoding.m_meshData == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No room to write the draw commands and records of %u instances", count);
    // The range counts 4-byte words. Both products are taken in 64 bits, because 0x40000000 words
    // times 4 would wrap to 0 in 32 bits and fail a range that is long enough.
    if (UInt64(meshDataBuffer.m_count) * 4 < UInt64(count) * sizeof(MeshData))
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "A mesh-data range of %u words is too short for %u instances",
                       meshDataBuffer.m_count, count);
    // Sized for the worst case, in which each instance has a generated mesh, so the workers can
    // take slots without a bounds check.
    encoding.m_generatedMeshList = RenderInterface::AllocateConstantBuffer<GeneratedMeshDraw>(count);
    encoding.m_generatedMeshes = static_cast<GeneratedMeshDraw*>(encoding.m_generatedMeshList.getMappedData());
    if (encoding.m_generatedMeshes == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No room to list the generated meshes of %u instances", count);
    return 0;
}

// Runs on the workers: writes only command and record i, and takes a list slot with one atomic
// increment. The scene's tables are only read meanwhile.
void EncodeInstance(DrawEncoding* encoding, UInt32 i)
{
    const RenderInstance& instance = encoding->m_instances[i];
    DrawCommand& command = encoding->m_drawCommands[i];
    const UInt32 meshId = static_cast<UInt32>(instance.m_meshId);

    const DynamicMeshStream* dynamic = nullptr;
    const UInt32* generatedMeshIndex = nullptr;
    if (meshId != kNoId)
    {
        // A dynamic mesh replaces the instance's own index and vertex ranges only while it is in
        // use and has indices; otherwise the instance's ranges are drawn.
        const DynamicMesh* mesh = g_dynamicMeshes.find(meshId);
        if (mesh != nullptr && mesh->m_used != 0 && mesh->m_current.m_indexCount != 0)
            dynamic = &mesh->m_current;
        generatedMeshIndex = g_generatedMeshes.find(meshId);
    }
    if (generatedMeshIndex != nullptr && *generatedMeshIndex != kNoId)
    {
        // Nothing is drawn from this command unless the GPU completes it this frame.
        command.m_indexCount = 0;
        // Relaxed order is enough, as the increment only has to hand out distinct slots. Their
        // order depends on thread timing: instances 2 and 5 may be listed as 5, 2. The entry
        // therefore carries i to name its command.
        const UInt32 slot = encoding->m_generatedMeshCount.fetch_add(1, std::memory_order_relaxed);
        encoding->m_generatedMeshes[slot] = {i, *generatedMeshIndex};
    }
    else
        command.m_indexCount = dynamic != nullptr ? dynamic->m_indexCount : instance.m_indexCount;
    command.m_instanceCount = 1;
    command.m_firstIndex = dynamic != nullptr ? dynamic->m_indexStart : instance.m_firstIndex;
    command.m_baseVertex = dynamic != nullptr ? dynamic->m_vertexStart : instance.m_baseVertex;
    // Counts from the start of this run, and so matches the index of the record written below.
    command.m_baseInstance = i;
    encoding->m_meshData[i] = MakeMeshData(instance);
}

ErrorCode FinishDrawEncoding(const DrawEncoding& encoding, const BufferRange& drawCommandBuffer)
{
    // Read after the parallel loop, when no worker can add entries. A count of 0 ends in
    // EncodeDrawCommands without a dispatch.
    const UInt32 count = encoding.m_generatedMeshCount.load(std::memory_order_relaxed);
    if (const ErrorCode code = EncodeDrawCommands(drawCommandBuffer, encoding.m_generatedMeshList, count); code != 0)
        return FW_CALL_FAILED(code, "EncodeDrawCommands(drawCommandBuffer, entries, count)");
    return 0;
}
} // namespace Internal

// -------------------------------------------------------------------------------------------------
// GPU completion of generated meshes

namespace
{
// One encoder kernel over `count` list entries, inside a render-state snapshot; the caller bound
// its own outputs, which are put back into their declared state afterwards.
ErrorCode RunEncoder(Kernel* kernel, const BufferRange& infoBuffer, UInt32 count, std::initializer_list<UInt32> outputs)
{
    // Taken before the compute state and program are replaced, because drawRun gets here with its
    // own draw state already set.
    const RenderStateSnapshot snapshot;
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    RenderInterface::s_program = &g_defaultProgram;
    DefaultProgram& program = g_defaultProgram;
    program.setResource(program.ProceduralMeshBuffer, WholeBuffer(Scene::s_proceduralMeshBuffer));
    program.setResource(program.ProceduralMeshInfoBuffer, RangeAccess(infoBuffer));
    program.setValue(program.ProceduralMeshInfoCount, &count, 4);
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(count);
    const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1);
    // The outputs are unbound and the state restored before the result is looked at, so a failed
    // dispatch leaves nothing behind for the draw that follows.
    for (const UInt32 output : outputs)
        program.resetParameter(output);
    snapshot.restore();
    if (code != 0)
        return FW_CALL_FAILED(code, "RenderInterface::Dispatch(numGroupsX, 1, 1)");
    return 0;
}
} // namespace

ErrorCode EncodeDrawCommands(const BufferRange& drawCommandBuffer, const BufferRange& infoBuffer, UInt32 count)
{
    if (count == 0)
        return 0;
    DefaultProgram& program = g_defaultProgram;
    // Bound before RunEncoder, which binds just the inputs common to both encoders. Its parameter
    // goes in the output list so that it is reset after the dispatch.
    program.setResource(program.DrawCommandBuffer, RangeAccess(drawCommandBuffer));
    return RunEncoder(DefaultKernels::GetKernelEncodeDrawCommands(), infoBuffer, count, {program.DrawCommandBuffer});
}

// Counterpart of EncodeDrawCommands for indirect dispatches: it binds a shape range and a group
// size as well, and runs through the same RunEncoder.
ErrorCode EncodeDispatchCommands(const BufferRange& dispatchCommandBuffer, const BufferRange& shapeBuffer,
                                 const BufferRange& infoBuffer, UInt32 count, UInt32 groupSize)
{
    if (count == 0)
        return 0;
    DefaultProgram& program = g_defaultProgram;
    // A group size of 0 is passed on as 1, so the kernel does not receive a zero size.
    const UInt32 groups = groupSize != 0 ? groupSize : 1u;
    program.setResource(program.ShapeBuffer, RangeAccess(shapeBuffer));
    program.setResource(program.DispatchCommandBuffer, RangeAccess(dispatchCommandBuffer));
    program.setValue(program.GroupSize, &groups, 4);
    return RunEncoder(DefaultKernels::GetKernelEncodeDispatchCommands(), infoBuffer, count,
                      {program.DispatchCommandBuffer, program.ShapeBuffer});
}
} // namespace Framework::Rendering
