/*
 * Creates, resizes and frees the images, buffers, samplers and pipeline states that a frame's fill
 * and lighting share, all held as statics of GeometryBuffer. CreateBuffers makes what depends on
 * the render size and must run first, because it sets the tile count and raises the tile flag.
 * FlushAllocFlags then builds whatever s_allocFlags still marks as pending and ages the per-image
 * usage counters that Get refreshes. UpdatePreviousBuffers keeps this frame's images and matrices
 * for the next one. Formats the driver cannot render to are swapped for wider ones before anything
 * is created.
 */
#include "Framework/Rendering/GeometryBuffer.h"

#include "Framework/Scene/Import/DDSLoader.h"
#include "Framework/Rendering/AlphaResolve.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplingTables.h"
#include "Framework/Scene/SceneConfig.h"
#include "Framework/Rendering/RenderPass.h"

#include <GL/glew.h>
#include <glm/mat4x4.hpp>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace Framework::Rendering
{
// Built before main in this order: the programs, the switches, then the resources.
GeometryBufferProgram g_geometryBufferProgram;
// C++ constructs the namespace-scope objects of one source file in the order of their definitions,
// so moving a definition changes when it is built relative to the others.
AlphaResolveProgram g_alphaResolveProgram;
HDRIProgram g_hdriProgram;
SkyProgram g_skyProgram;

ContextSwitch GeometryBufferSwitches::USE_IBL("USE_IBL");
ContextSwitch GeometryBufferSwitches::USE_LTC("USE_LTC");
ContextSwitch GeometryBufferSwitches::USE_Z_BINS("USE_Z_BINS");
ContextSwitch GeometryBufferSwitches::DRAW_SKYBOX("DRAW_SKYBOX");
ContextSwitch GeometryBufferSwitches::FLIP_TEXCOORDS("FLIP_TEXCOORDS");
ContextSwitch GeometryBufferSwitches::HAS_DEPTH_BOUNDS("HAS_DEPTH_BOUNDS");
ContextSwitch GeometryBufferSwitches::HAS_SHADOWS("HAS_SHADOWS");
ContextSwitch GeometryBufferSwitches::HAS_DIFFUSE_BUFFER("HAS_DIFFUSE_BUFFER");
ContextSwitch GeometryBufferSwitches::HAS_OCCLUSION_BUFFER("HAS_OCCLUSION_BUFFER");
ContextSwitch GeometryBufferSwitches::HAS_VELOCITY_BUFFER("HAS_VELOCITY_BUFFER");
ContextSwitch GeometryBufferSwitches::USE_DIFFUSE_IBL("USE_DIFFUSE_IBL", true);
ContextSwitch GeometryBufferSwitches::USE_SPECULAR_IBL("USE_SPECULAR_IBL", true);
ContextSwitch GeometryBufferSwitches::USE_ALPHA_RESOLVE("USE_ALPHA_RESOLVE");
ContextSwitch GeometryBufferSwitches::OPAQUE_DEPTH("OPAQUE_DEPTH");

// The CPU arrays and the GPU light buffers stay empty until CreateLightArrays sizes them all to
// the same light limit.
HeapArray<LightEntry> GeometryBuffer::s_lights;
HeapArray<const Light*> GeometryBuffer::s_areaLights;
StorageBuffer<Stride64> GeometryBuffer::s_lightBuffer;
StorageBuffer<Stride64> GeometryBuffer::s_areaLightBuffer;
StorageBuffer<glm::vec4> GeometryBuffer::s_lightCullBuffer;
StorageBuffer<UInt32> GeometryBuffer::s_lightListBuffer;
StorageBuffer<glm::vec4> GeometryBuffer::s_shadowSplitBuffer;
StorageBuffer<glm::mat4> GeometryBuffer::s_shadowMatrixBuffer;
StorageBuffer<glm::vec2> GeometryBuffer::s_depthBoundsBuffer;
StorageBuffer<UInt32> GeometryBuffer::s_randomBuffer;
StorageBuffer<UInt32> GeometryBuffer::s_rankingTileBuffer;
StorageBuffer<UInt32> GeometryBuffer::s_scramblingTileBuffer;
StorageBuffer<UInt32> GeometryBuffer::s_sobolBuffer;
StorageBuffer<UInt32> GeometryBuffer::s_tileBuffer;
StorageBuffer<UInt32> GeometryBuffer::s_zBinBuffer;
// Grown or not, this goes back to the initial value in DestroyBuffers, together with the buffers.
UInt32 GeometryBuffer::s_cullingCapacity = kInitialCullingCapacity;
StorageBuffer<UInt32> GeometryBuffer::s_cullingReadbackBuffers[AsyncReadbackState::kBufferCount];
AsyncReadbackState GeometryBuffer::s_cullingReadbackState;
Texture2D GeometryBuffer::s_brdfBuffer;
Texture2D GeometryBuffer::s_ltcAmpBuffer;
Texture2D GeometryBuffer::s_ltcMatBuffer;
TextureCube GeometryBuffer::s_environmentBuffer;
TextureCube GeometryBuffer::s_irradianceBuffer;
Texture2DArray GeometryBuffer::s_shadowBuffer;
// One texel at depth 1, handed out by GetBuiltInResource for a shadow slot that has no map, so a
// shader has a valid texture to sample.
Texture2DArray GeometryBuffer::s_shadowMapDummy;
Texture2DArray GeometryBuffer::s_shadowAtlas[kShadowSlotCount];
SamplerState GeometryBuffer::s_shadowSamplerState;
Texture2D GeometryBuffer::s_buffers[GBUFFER_COUNT];

// Indexed by image id. Entries 9 to 13 repeat entries 4 to 8, because UpdatePreviousBuffers copies
// image i - 5 into image i and a raw image copy needs compatible formats: change one of a pair and
// the other must follow. The first CreateBuffers overwrites entries that cannot be rendered to.
TexelFormat GeometryBuffer::s_texelFormats[GBUFFER_COUNT] = {
    TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_R16F,
    TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA8,   TEXEL_FORMAT_RGBA8,   TEXEL_FORMAT_RGB16F,
    TEXEL_FORMAT_DEPTH32F, TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA8,  TEXEL_FORMAT_RGBA8,
    TEXEL_FORMAT_RGB16F,  TEXEL_FORMAT_DEPTH32F,
};
// Countdown per image: Get and CreateBuffers set it to 2, and AgeUsageCounters takes one off per
// call. At 0 the image counts as unused.
Int32 GeometryBuffer::s_bufferUsage[GBUFFER_COUNT] = {};
// Pending creations, one bit each, with the low four set at start. A creation function clears its
// own bit as its last step, so one that failed halfway is still marked as pending.
UInt32 GeometryBuffer::s_allocFlags = 0xF;
// Zero until CreateBuffers computes it; CreateTileBuffers sizes its buffers from it.
glm::uvec2 GeometryBuffer::s_tileCount{0u};

UInt32 GeometryBuffer::s_debugMode = 0;
const Camera* GeometryBuffer::s_debugFrustumCamera = nullptr;

// A setting of 0 is read as 1 by GetLightListSlotCount. A changed value reaches the size of the
// light list only when CreateTileBuffers runs again.
UInt32 GeometryBuffer::s_maxLightCountPerTile = 256;
UInt8 GeometryBuffer::s_hasZBins = 1;
UInt8 GeometryBuffer::s_hasDepthBounds = 1;
UInt8 GeometryBuffer::s_useAlphaResolve = 0;
UInt8 GeometryBuffer::s_drawSky = 1;
UInt8 GeometryBuffer::s_useDiffuseIBL = 1;
UInt8 GeometryBuffer::s_useSpecularIBL = 1;

glm::mat4 GeometryBuffer::s_viewMatrix{1.0f};
glm::mat4 GeometryBuffer::s_projectionMatrix{1.0f};
// Written by UpdatePreviousBuffers; until that has run once, GetPreviousCameraMatrices refuses to
// hand these identities out.
glm::mat4 GeometryBuffer::s_previousViewMatrix{1.0f};
glm::mat4 GeometryBuffer::s_previousProjectionMatrix{1.0f};
glm::mat4 GeometryBuffer::s_previousViewProjectionMatrix{1.0f};

// The states are null until CreatePipelineStates fills them. A new state has to be added there and
// to the table in ReleasePipelineStates, or it is never freed.
GraphicsPipelineState* GeometryBuffer::s_depthNormalPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_depthNormalVelocityPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_clearColorPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_clearColorReflectionsPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_clearVelocityPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_skyPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_historyPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_reflectionsPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_clearHistoryPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_debugGBuffersPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_debugLightCountPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_debugDepthBoundsPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_debugViewFrustumPipelineState = nullptr;
GraphicsPipelineState* GeometryBuffer::s_debugShadowBufferPipelineState = nullptr;

namespace GeometryBufferKernels
{
FW_DECLARE_KERNEL(DrawDepth, 1, 1, 1)
FW_DECLARE_KERNEL(DrawOpaqueDepth, 1, 1, 1)
FW_DECLARE_KERNEL(DrawDepthNormal, 1, 1, 1)
FW_DECLARE_KERNEL(DrawDepthNormalVelocity, 1, 1, 1)
FW_DECLARE_KERNEL(DrawHistory, 1, 1, 1)
FW_DECLARE_KERNEL(DrawReflections, 1, 1, 1)
FW_DECLARE_KERNEL(DrawBrdf, 1, 1, 1)
FW_DECLARE_KERNEL(DrawEnvironment, 1, 1, 1)
FW_DECLARE_KERNEL(DrawIrradiance, 1, 1, 1)
FW_DECLARE_KERNEL(DrawGBuffers, 1, 1, 1)
FW_DECLARE_KERNEL(DrawLightCount, 1, 1, 1)
FW_DECLARE_KERNEL(DrawDepthBounds, 1, 1, 1)
FW_DECLARE_KERNEL(DrawViewFrustum, 1, 1, 1)
FW_DECLARE_KERNEL(DrawShadowBuffer, 1, 1, 1)
FW_DECLARE_KERNEL(ComputeDepthBounds, 8, 8, 1)
FW_DECLARE_KERNEL(ClearZBins, 64, 1, 1)
FW_DECLARE_KERNEL(EncodeZBins, 64, 1, 1)
FW_DECLARE_KERNEL(WriteZBins, 64, 1, 1)
FW_DECLARE_KERNEL(UpdateCullingWork, 1, 1, 1)
FW_DECLARE_KERNEL(WriteCullingWork, 64, 1, 1)
FW_DECLARE_KERNEL(CleanTiles, 64, 1, 1)
FW_DECLARE_KERNEL(ClearTiles, 64, 1, 1)
FW_DECLARE_KERNEL(WriteTiles, 64, 1, 1)
FW_DECLARE_KERNEL(WriteShadowMatrix, 64, 1, 1)
FW_DECLARE_KERNEL(DrawSky, 1, 1, 1)
FW_DECLARE_KERNEL(ClearAlphaMask, 8, 8, 1)
FW_DECLARE_KERNEL(BuildAlphaMask, 64, 1, 1)
FW_DECLARE_KERNEL(ResolveAlphaMask, 8, 8, 1)
} // namespace GeometryBufferKernels

namespace
{
using namespace GeometryBufferKernels;

// Set at the end of the first UpdatePreviousBuffers; it tells real matrices from the identities
// they start as.
bool g_hasPreviousMatrices = false;
// Set when the area-light tables failed to load; cleared by CreateBuffers, so a missing file is
// looked for once per size of the render area rather than in every frame.
bool g_areaLightTablesFailed = false;
// A light-list size past the storage-block limit was reported.
bool g_lightListCapReported = false;

// 128 MiB, the largest storage block a kernel may bind on the platforms we run on.
constexpr UInt64 kMaxStorageBlockBytes = 128ull << 20;

// Renderability of each format, probed once: 0 unknown, 1 renderable, 2 not.
UInt8 g_renderable[TEXEL_FORMAT_COUNT] = {};

// Asks the driver by building a tiny framebuffer with the format and checking that it is complete.
// Needs a current OpenGL context, so it cannot run while statics are constructed. Unknown and
// compressed formats are refused without a test and without being remembered.
bool ProbeRenderable(TexelFormat texelFormat)
{
    const TextureFormat* format = GetTextureFormat(texelFormat);
    if (format == nullptr || format->isCompressed())
        return false;
    // A reference into the cache, so the assignment near the end stores the answer for later
    // calls.
    UInt8& known = g_renderable[texelFormat];
    if (known != 0)
        return known == 1;
    // Depth formats attach to a different point of the framebuffer than colour formats; a depth
    // format missing from this test would be probed as colour and fail.
    const bool depth = texelFormat == TEXEL_FORMAT_DEPTH16 || texelFormat == TEXEL_FORMAT_DEPTH24 ||
                       texelFormat == TEXEL_FORMAT_DEPTH32F;
    GLuint texture = 0, framebuffer = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, format->m_internalFormat, 4, 4);
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0, texture, 0);
    // A framebuffer with depth alone has no colour attachment to draw into, so its draw buffer is
    // set to none.
    glNamedFramebufferDrawBuffer(framebuffer, depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
    const bool complete = glCheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    // Failure is stored as 2 and not 0, since 0 means not probed yet and would repeat the test on
    // each call.
    known = complete ? 1 : 2;
    return complete;
}

// The renderable form of a format, with a warning when it is not the asked one.
TexelFormat RenderableFormat(TexelFormat texelFormat)
{
    // For example, where RGB16F cannot be rendered to but RGBA16F can, this picks RGBA16F and the
    // caller gets a fourth channel it did not ask for.
    const TexelFormat chosen = Internal::ChooseRenderableFormat(texelFormat, &ProbeRenderable);
    if (chosen == texelFormat || chosen == TEXEL_FORMAT_COUNT)
        return texelFormat; // creation reports what cannot be made
    FW_WARN("Texel format `%s' cannot be rendered to here; `%s' is used instead",
            GetTextureFormat(texelFormat)->m_name, GetTextureFormat(chosen)->m_name);
    return chosen;
}

// Describes a state that draws into the given images: the first in the list becomes colour slot 0,
// the next slot 1, and so on, which must match the order of the kernel's outputs. {GBUFFER_NORMAL,
// GBUFFER_VELOCITY} puts normals in slot 0 and velocity in slot 1. The targets are addresses of
// the static textures, not copies of them.
GraphicsPipelineStateDesc TargetsDesc(Kernel* kernel, std::initializer_list<GBuffer> colorTargets, bool depthTarget)
{
    GraphicsPipelineStateDesc desc(kernel);
    UInt32 slot = 0;
    for (const GBuffer image : colorTargets)
        desc.m_colorTargets[slot++] = RenderTarget(&GeometryBuffer::s_buffers[image], 0);
    if (depthTarget)
        desc.m_depthTarget = RenderTarget(&GeometryBuffer::s_buffers[GBUFFER_DEPTH], 0);
    return desc;
}

// Builds the state first, so a failure keeps the previous one.
ErrorCode ReplaceState(GraphicsPipelineState*& holder, const GraphicsPipelineStateDesc& desc)
{
    // Holder is touched only after the new state exists, so a caller that gets an error can still
    // draw with the old one.
    GraphicsPipelineState* state = desc.create();
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of kernel `%s'",
                       desc.m_kernel->m_name);
    GraphicsPipelineState::Release(holder);
    holder = state;
    return 0;
}

// Buffers whose first use reads them start as zeros rather than whatever the allocation held.
template <typename T>
ErrorCode CreateZeroed(StorageBuffer<T>& buffer, UInt32 count)
{
    HeapArray<Byte> zeros;
    // The size is in bytes: 96 matrices of 64 bytes each make 6144 bytes of zeros.
    FW_TRY(zeros.resize(UInt32(sizeof(T) * count)));
    std::memset(zeros.data(), 0, sizeof(T) * count);
    return buffer.create(count, CPU_ACCESS_MODE_NONE, zeros.data());
}

// One byte per entry in the table, one 32-bit word per entry in the buffer.
ErrorCode CreateTableBuffer(StorageBuffer<UInt32>& buffer, const UInt8* table, UInt32 count)
{
    // Tables are fetched through functions that may return null, so the check comes before the
    // loop that reads count bytes from the pointer.
    if (table == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "The sampling tables compiled into the program are incomplete");
    HeapArray<UInt32> words;
    FW_TRY(words.resize(count));
    // Each byte is widened, not packed: a table byte of 200 becomes the word 200, and entry i of
    // the table stays entry i of the buffer.
    for (UInt32 i = 0; i < count; ++i)
        words[i] = table[i];
    return buffer.create(count, CPU_ACCESS_MODE_NONE, words.data());
}

// Fills the whole texture, mip by mip, with 1 for depth and with zeros for colour. Clearing a
// level without a region covers all its layers or cube faces, so arrays and cube maps need no loop
// of their own.
void ClearTexture(const TextureBase& texture, bool depth)
{
    static const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    static const float kFarDepth = 1.0f;
    for (UInt32 level = 0; level < texture.m_mipCount; ++level)
        glClearTexImage(texture.m_handle, GLint(level), depth ? GL_DEPTH_COMPONENT : GL_RGBA, GL_FLOAT,
                        depth ? &kFarDepth : kZero);
}

// Frees a table loader's pixels on every way out.
struct PixelBlock
{
    // A reference, so the loader must outlive this object. LoadAreaLightTables declares the
    // loaders first, and locals are destroyed in reverse order.
    Framework::Internal::DDSLoader& m_loader;
    ~PixelBlock()
    {
        // The pixels are released with free, so the loader has to allocate them with malloc or a
        // relative of it. The pointer is nulled afterwards so nothing can reach the freed block
        // through the loader.
        std::free(m_loader.m_pixelData);
        m_loader.m_pixelData = nullptr;
    }
};
} // namespace

// Returns the format itself if it passes the test, otherwise the first passing entry of its list,
// and TEXEL_FORMAT_COUNT if none passes. The test is a parameter, so the choice itself needs no
// graphics context.
TexelFormat Internal::ChooseRenderableFormat(TexelFormat format, bool (*isRenderable)(TexelFormat))
{
    if (isRenderable(format))
        return format;
    // The same data with more channels or more precision; depth falls back to 24 bits.
    static const TexelFormat kNone[] = {TEXEL_FORMAT_COUNT};
    // Lists are tried from left to right and end with TEXEL_FORMAT_COUNT, which the loop below
    // relies on to stop. The cheapest replacement goes first: a refused R16F tries two channels
    // before four.
    static const TexelFormat kR16F[] = {TEXEL_FORMAT_RG16F, TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_COUNT};
    static const TexelFormat kRG16F[] = {TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA32F, TEXEL_FORMAT_COUNT};
    static const TexelFormat kRGB16F[] = {TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA32F, TEXEL_FORMAT_COUNT};
    static const TexelFormat kRGBA16F[] = {TEXEL_FORMAT_RGBA32F, TEXEL_FORMAT_COUNT};
    static const TexelFormat kRGBA8[] = {TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_COUNT};
    static const TexelFormat kDepth32F[] = {TEXEL_FORMAT_DEPTH24, TEXEL_FORMAT_COUNT};
    // A format without a list of its own gets the empty one, so it is either usable as it is or
    // has no replacement.
    const TexelFormat* candidates = format == TEXEL_FORMAT_R16F      ? kR16F
                                    : format == TEXEL_FORMAT_RG16F   ? kRG16F
                                    : format == TEXEL_FORMAT_RGB16F  ? kRGB16F
                                    : format == TEXEL_FORMAT_RGBA16F ? kRGBA16F
                                    : format == TEXEL_FORMAT_RGBA8   ? kRGBA8
                                    : format == TEXEL_FORMAT_DEPTH32F ? kDepth32F
                                                                      : kNone;
    for (; *candidates != TEXEL_FORMAT_COUNT; ++candidates)
        if (isRenderable(*candidates))
            return *candidates;
    return TEXEL_FORMAT_COUNT;
}

// Returning an image also marks it as wanted: the counter goes back to 2, which keeps
// UpdatePreviousBuffers copying into it. An id out of range yields a shared placeholder texture
// instead of reading past the array.
Texture2D& GeometryBuffer::Get(UInt32 id)
{
    static Texture2D s_none;
    if (id >= GBUFFER_COUNT)
        return s_none;
    s_bufferUsage[id] = 2;
    return s_buffers[id];
}

// Maps a built-in shader parameter to the resource to bind, null for a parameter it does not know.
// Slot matters for the shadow atlas alone. Unlike Get, this leaves the usage counters as they are,
// even for the diffuse and occlusion images.
TextureBase* GeometryBuffer::GetBuiltInResource(UInt32 parameter, UInt32 slot)
{
    switch (parameter)
    {
    case BUILT_IN_LIGHT_BUFFER: return &s_lightBuffer;
    case BUILT_IN_AREA_LIGHT_BUFFER: return &s_areaLightBuffer;
    case BUILT_IN_LIGHT_LIST_BUFFER: return &s_lightListBuffer;
    case BUILT_IN_BRDF_BUFFER: return &s_brdfBuffer;
    case BUILT_IN_LTC_AMP_BUFFER: return &s_ltcAmpBuffer;
    case BUILT_IN_LTC_MAT_BUFFER: return &s_ltcMatBuffer;
    case BUILT_IN_ENVIRONMENT_BUFFER: return &s_environmentBuffer;
    case BUILT_IN_IRRADIANCE_BUFFER: return &s_irradianceBuffer;
    case BUILT_IN_TILE_BUFFER: return &s_tileBuffer;
    case BUILT_IN_RANDOM_BUFFER: return &s_randomBuffer;
    case BUILT_IN_DIFFUSE_BUFFER: return &s_buffers[GBUFFER_DIFFUSE];
    case BUILT_IN_OCCLUSION_BUFFER: return &s_buffers[GBUFFER_OCCLUSION];
    case BUILT_IN_RANKING_TILE_BUFFER: return &s_rankingTileBuffer;
    case BUILT_IN_SCRAMBLING_TILE_BUFFER: return &s_scramblingTileBuffer;
    case BUILT_IN_SOBOL_BUFFER: return &s_sobolBuffer;
    case BUILT_IN_SHADOW_BUFFER: return &s_shadowBuffer;
    case BUILT_IN_SHADOW_SPLIT_BUFFER: return &s_shadowSplitBuffer;
    case BUILT_IN_SHADOW_MATRIX_BUFFER: return &s_shadowMatrixBuffer;
    case BUILT_IN_SHADOW_ATLAS:
        // By shadow index, the index a light record carries: the caster's map in the atlas.
        if (slot >= kShadowSlotCount)
            return nullptr;
        // A caster may have no map, or one whose texture is not created yet; both cases fall back
        // to the far-plane dummy.
        return s_shadowMaps[slot] != nullptr && s_shadowMaps[slot]->m_handle != 0 ? s_shadowMaps[slot] : &s_shadowMapDummy;
    case BUILT_IN_Z_BIN_BUFFER: return &s_zBinBuffer;
    default: return nullptr;
    }
}

UInt32 GeometryBuffer::GetLightListSlotCount() { return s_maxLightCountPerTile != 0 ? s_maxLightCountPerTile : 1u; }

// Returns false and leaves the three arguments untouched until a first frame has been recorded, so
// the caller must check the result before using them.
bool GeometryBuffer::GetPreviousCameraMatrices(glm::mat4& view, glm::mat4& projection, glm::mat4& viewProjection)
{
    if (!g_hasPreviousMatrices)
        return false;
    view = s_previousViewMatrix;
    projection = s_previousProjectionMatrix;
    viewProjection = s_previousViewProjectionMatrix;
    return true;
}

// Makes everything that depends on the render size and, on the first call, the resources that do
// not. The images come before the pipeline states that target them. An error returns at once and
// leaves the earlier steps done, so a later call has to be able to repeat them; the isCreated and
// handle tests below keep the fixed-size resources from being made twice.
ErrorCode GeometryBuffer::CreateBuffers(UInt32 bufferWidth, UInt32 bufferHeight)
{
    // Replaces unrenderable entries of the format table once per run. It happens here and not at
    // static construction because probing needs the OpenGL context.
    static const bool s_formatsResolved = [] {
        for (TexelFormat& format : s_texelFormats)
            format = RenderableFormat(format);
        return true;
    }();
    (void)s_formatsResolved;

    for (UInt32 i = 0; i < GBUFFER_COUNT; ++i)
    {
        FW_TRY(s_buffers[i].create(bufferWidth, bufferHeight, s_texelFormats[i]));
        // A new image counts as just requested, so it survives two agings before it is taken for
        // unused.
        s_bufferUsage[i] = 2;
        s_buffers[i].m_samplerState = &SamplerState::s_nearestSamplerState;
    }

    if (!s_shadowSplitBuffer.isCreated())
        FW_TRY(CreateZeroed(s_shadowSplitBuffer, 16u));
    if (!s_shadowMatrixBuffer.isCreated())
        FW_TRY(CreateZeroed(s_shadowMatrixBuffer, 6 * 16u));
    // A handle of 0 means not created yet; the dummy does not depend on the render size, so it is
    // made and cleared once.
    if (s_shadowMapDummy.m_handle == 0)
    {
        FW_TRY(s_shadowMapDummy.create(1, 1, 1, TEXEL_FORMAT_DEPTH32F));
        // At the far plane: a caster without a map shadows nothing.
        ClearTexture(s_shadowMapDummy, true);
    }
    if (s_shadowSamplerState.m_handle == 0)
        FW_TRY(s_shadowSamplerState.createShadow(SamplerState::TEXTURE_FILTER_LINEAR,
                                                 SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR));
    s_shadowMapDummy.m_samplerState = &s_shadowSamplerState;
    for (Texture2DArray& shadowMap : s_shadowAtlas)
        shadowMap.m_samplerState = &s_shadowSamplerState;

    // (16 + 3) >> 2 is 4: sixteen values per pixel, four to an RGBA8 layer, rounded up to whole
    // layers.
    FW_TRY(s_shadowBuffer.create(GetBufferWidth(), GetBufferHeight(), (16u + 3) >> 2, RenderableFormat(TEXEL_FORMAT_RGBA8)));
    s_shadowBuffer.m_samplerState = &SamplerState::s_nearestSamplerState;

    FW_TRY(CreatePipelineStates());

    // Widened before multiplying, so the product of two 32-bit sizes cannot wrap in the comparison
    // below.
    const UInt64 pixelCount = UInt64(bufferWidth) * bufferHeight;
    // The buffer grows but never shrinks here: after 1920 x 1080, which needs 2073600 words, a
    // change to 1280 x 720 needs 921600 and keeps the larger buffer with its contents.
    if (s_randomBuffer.getCapacity() < pixelCount)
    {
        // Seeds of 3 and more; the sequence starts over for every new buffer, so its contents
        // depend on its size alone.
        HeapArray<UInt32> randomBuffer;
        // Failing to get the temporary array is not treated as an error: the buffer is then
        // created without initial data.
        const bool filled = randomBuffer.resize(UInt32(pixelCount)) == 0;
        Internal::RandomSequence sequence;
        for (UInt32& value : randomBuffer)
            value = sequence.next() + 3u;
        FW_TRY(s_randomBuffer.create(bufferWidth * bufferHeight, CPU_ACCESS_MODE_NONE,
                                     filled ? randomBuffer.data() : nullptr));
    }

    FW_TRY(Internal::AlphaResolve::Initialize());

    // The sampling buffers have fixed sizes, so a resize keeps them.
    if (!s_rankingTileBuffer.isCreated())
        FW_TRY(CreateZeroed(s_rankingTileBuffer, SamplingTables::kTileEntryCount));
    if (!s_scramblingTileBuffer.isCreated())
        FW_TRY(CreateTableBuffer(s_scramblingTileBuffer, SamplingTables::GetScramblingTile(),
                                 SamplingTables::kTileEntryCount));
    if (!s_sobolBuffer.isCreated())
        FW_TRY(CreateTableBuffer(s_sobolBuffer, SamplingTables::GetSobol(), SamplingTables::kSobolEntryCount));

    // Rounds up, so a partial tile at the right or bottom edge is counted. With a tile size of 8,
    // a width of 1921 gives 240 + 1 = 241 tiles. Testing the remainder avoids the overflow that
    // adding kTileSize - 1 first could cause.
    s_tileCount = glm::uvec2(bufferWidth / kTileSize + (bufferWidth % kTileSize != 0 ? 1 : 0),
                             bufferHeight / kTileSize + (bufferHeight % kTileSize != 0 ? 1 : 0));
    // The tile buffers still have the old size at this point; the flag makes the next
    // FlushAllocFlags rebuild them from the new tile count.
    s_allocFlags |= ALLOC_FLAG_TILE_BUFFERS;
    g_areaLightTablesFailed = false;

    // Existing passes are destroyed before new ones are created for the new size. This comes last,
    // when the shared images and states already exist.
    if (RenderPass::s_renderPassesCreated)
        FW_TRY(RenderPass::DestroyRenderPasses());
    FW_TRY(RenderPass::CreateRenderPasses(bufferWidth, bufferHeight));
    return 0;
}

// Rebuilds the states one by one through ReplaceState. If one fails, those before it are new, and
// it and those after it keep what they held.
ErrorCode GeometryBuffer::CreatePipelineStates()
{
    GraphicsPipelineStateDesc depthNormal = TargetsDesc(GetKernelDrawDepthNormal(), {GBUFFER_NORMAL}, true);
    depthNormal.m_allowDoubleSided = 1;
    depthNormal.m_allowWireframe = 1;
    FW_TRY(ReplaceState(s_depthNormalPipelineState, depthNormal));

    GraphicsPipelineStateDesc depthNormalVelocity =
        TargetsDesc(GetKernelDrawDepthNormalVelocity(), {GBUFFER_NORMAL, GBUFFER_VELOCITY}, true);
    depthNormalVelocity.m_allowDoubleSided = 1;
    depthNormalVelocity.m_allowWireframe = 1;
    FW_TRY(ReplaceState(s_depthNormalVelocityPipelineState, depthNormalVelocity));

    GraphicsPipelineStateDesc clearColor =
        TargetsDesc(GetDefaultKernel(), {GBUFFER_COLOR, GBUFFER_SPECULAR, GBUFFER_DETAILS}, true);
    // Depth is compared for equality and never written, so a draw with this state reaches just the
    // pixels whose stored depth equals the drawn depth and leaves the depth image as it was.
    clearColor.m_depthWrite = 0;
    clearColor.m_depthFunc = DEPTH_FUNC_EQUAL;
    FW_TRY(ReplaceState(s_clearColorPipelineState, clearColor));

    // The same as the state above with the reflections image as a fourth target; keep the two in
    // step.
    GraphicsPipelineStateDesc clearColorReflections = TargetsDesc(
        GetDefaultKernel(), {GBUFFER_COLOR, GBUFFER_SPECULAR, GBUFFER_DETAILS, GBUFFER_REFLECTIONS}, true);
    clearColorReflections.m_depthWrite = 0;
    clearColorReflections.m_depthFunc = DEPTH_FUNC_EQUAL;
    FW_TRY(ReplaceState(s_clearColorReflectionsPipelineState, clearColorReflections));

    FW_TRY(ReplaceState(s_clearVelocityPipelineState, TargetsDesc(GetDefaultKernel(), {GBUFFER_VELOCITY}, false)));

    GraphicsPipelineStateDesc sky = TargetsDesc(GetKernelDrawSky(), {GBUFFER_COLOR}, true);
    // Tested like the colour clears: sky is drawn where the stored depth equals its own, and
    // geometry in front of it stays.
    sky.m_depthWrite = 0;
    sky.m_depthFunc = DEPTH_FUNC_EQUAL;
    FW_TRY(ReplaceState(s_skyPipelineState, sky));

    FW_TRY(ReplaceState(s_historyPipelineState, TargetsDesc(GetKernelDrawHistory(), {GBUFFER_HISTORY}, false)));

    // Added onto the colour; the destination's alpha stays as it is.
    GraphicsPipelineStateDesc reflections = TargetsDesc(GetKernelDrawReflections(), {GBUFFER_COLOR}, false);
    // Factors of one on both sides make a plain sum: a colour of 0.25 with a reflection of 0.5
    // becomes 0.75.
    reflections.m_blendMode = BLENDING_MODE_SEPARATE;
    reflections.m_srcColorFactor = BLEND_FACTOR_ONE;
    reflections.m_dstColorFactor = BLEND_FACTOR_ONE;
    FW_TRY(ReplaceState(s_reflectionsPipelineState, reflections));

    FW_TRY(ReplaceState(s_clearHistoryPipelineState, TargetsDesc(GetDefaultKernel(), {GBUFFER_HISTORY}, false)));
    FW_TRY(ReplaceState(s_debugGBuffersPipelineState, TargetsDesc(GetKernelDrawGBuffers(), {GBUFFER_COLOR}, false)));
    FW_TRY(ReplaceState(s_debugLightCountPipelineState, TargetsDesc(GetKernelDrawLightCount(), {GBUFFER_COLOR}, false)));
    FW_TRY(ReplaceState(s_debugDepthBoundsPipelineState,
                        TargetsDesc(GetKernelDrawDepthBounds(), {GBUFFER_COLOR}, false)));

    GraphicsPipelineStateDesc viewFrustum = TargetsDesc(GetKernelDrawViewFrustum(), {GBUFFER_COLOR}, true);
    // Depth is bound for testing, but the debug drawing must not change it for whatever reads it
    // afterwards.
    viewFrustum.m_depthWrite = 0;
    FW_TRY(ReplaceState(s_debugViewFrustumPipelineState, viewFrustum));

    FW_TRY(ReplaceState(s_debugShadowBufferPipelineState,
                        TargetsDesc(GetKernelDrawShadowBuffer(), {GBUFFER_COLOR}, false)));
    return 0;
}

void GeometryBuffer::ReleasePipelineStates()
{
    // Holds the addresses of the static pointers, so Release is given each pointer itself, as in
    // ReplaceState, and not a copy from the table.
    GraphicsPipelineState** const states[] = {
        &s_depthNormalPipelineState,        &s_depthNormalVelocityPipelineState, &s_clearColorPipelineState,
        &s_clearColorReflectionsPipelineState, &s_clearVelocityPipelineState, &s_skyPipelineState,
        &s_historyPipelineState,            &s_reflectionsPipelineState,       &s_clearHistoryPipelineState,
        &s_debugGBuffersPipelineState,      &s_debugLightCountPipelineState,   &s_debugDepthBoundsPipelineState,
        &s_debugViewFrustumPipelineState,   &s_debugShadowBufferPipelineState,
    };
    for (GraphicsPipelineState** state : states)
        GraphicsPipelineState::Release(*state);
}

// Frees the resources, then the states, timers and passes. The first failure returns at once and
// leaves the rest in place.
ErrorCode GeometryBuffer::DestroyBuffers()
{
    for (UInt32 i = 0; i < GBUFFER_COUNT; ++i)
        FW_TRY(s_buffers[i].destroy());
    FW_TRY(s_lightBuffer.destroy());
    FW_TRY(s_areaLightBuffer.destroy());
    FW_TRY(s_brdfBuffer.destroy());
    FW_TRY(s_ltcAmpBuffer.destroy());
    FW_TRY(s_ltcMatBuffer.destroy());
    FW_TRY(s_environmentBuffer.destroy());
    FW_TRY(s_irradianceBuffer.destroy());
    FW_TRY(s_lightCullBuffer.destroy());
    FW_TRY(s_lightListBuffer.destroy());
    for (UInt32 i = 0; i < kShadowSlotCount; ++i)
    {
        // Pipeline states cached for this shadow map go before the texture they were made for.
        GraphicsPipelineState::ReleaseCachedStates(s_shadowAtlas[i]);
        FW_TRY(s_shadowAtlas[i].destroy());
    }
    FW_TRY(s_shadowBuffer.destroy());
    FW_TRY(s_shadowMapDummy.destroy());
    FW_TRY(s_shadowSamplerState.destroy());
    FW_TRY(s_shadowSplitBuffer.destroy());
    FW_TRY(s_shadowMatrixBuffer.destroy());
    FW_TRY(s_depthBoundsBuffer.destroy());
    FW_TRY(s_randomBuffer.destroy());
    FW_TRY(s_rankingTileBuffer.destroy());
    FW_TRY(s_scramblingTileBuffer.destroy());
    FW_TRY(s_sobolBuffer.destroy());
    FW_TRY(s_tileBuffer.destroy());
    FW_TRY(s_zBinBuffer.destroy());
    for (StorageBuffer<UInt32>& buffer : s_cullingReadbackBuffers)
        FW_TRY(buffer.destroy());
    s_cullingCapacity = kInitialCullingCapacity;
    ReleasePipelineStates();
    for (GpuTimer& timer : s_stageTimers)
        timer.release();
    FW_TRY(RenderPass::DestroyRenderPasses());
    FW_TRY(Internal::AlphaResolve::Terminate());
    return 0;
}

// Copies the current images and camera matrices into their previous-frame counterparts. It has to
// run once the frame's images are finished and before the next frame overwrites them or the
// matrices.
ErrorCode GeometryBuffer::UpdatePreviousBuffers()
{
    for (UInt32 i = GBUFFER_PREVIOUS_NORMAL; i <= GBUFFER_PREVIOUS_DEPTH; ++i)
    {
        // The previous images sit five ids after the current ones in the same order, so the
        // enumeration and this offset must change together.
        const Texture2D& source = s_buffers[i - 5];
        const Texture2D& destination = s_buffers[i];
        // Skips the copy for a previous image that nobody has requested lately, and for images
        // that do not exist.
        if (s_bufferUsage[i] < 1 || source.m_handle == 0 || destination.m_handle == 0)
            continue;
        // A copy does not wait for earlier shader writes by itself; without the barrier it could
        // read texels from before them.
        if (Internal::IsWrittenResource(source.m_handle))
            Program::FlushMemoryBarrier();
        glCopyImageSubData(source.m_handle, GL_TEXTURE_2D, 0, 0, 0, 0, destination.m_handle, GL_TEXTURE_2D, 0, 0, 0, 0,
                           GLsizei(source.m_width), GLsizei(source.m_height), 1);
    }

    // The jitter terms become the next frame's, so this frame's motion carries no jitter.
    s_previousViewMatrix = s_viewMatrix;
    s_previousProjectionMatrix = s_projectionMatrix;
    // Column 2 of the projection holds the offsets that get multiplied by view-space z, which is
    // where a sub-pixel shift goes in a perspective matrix.
    s_previousProjectionMatrix[2][0] = RenderInterface::s_jitter[0];
    s_previousProjectionMatrix[2][1] = RenderInterface::s_jitter[1];
    // Multiplied in double precision and rounded once at the end, which keeps small differences
    // between two frames from drowning in rounding error.
    s_previousViewProjectionMatrix =
        glm::mat4(glm::dmat4(s_previousProjectionMatrix) * glm::dmat4(s_previousViewMatrix));
    g_hasPreviousMatrices = true;
    return 0;
}

// Runs the pending creations, then ages the counters. A failed creation, other than the area-light
// tables, returns before the aging, so the counters drop only on calls that got that far. Calling
// it once per frame makes the counters measure frames.
ErrorCode GeometryBuffer::FlushAllocFlags()
{
    if ((s_allocFlags & ALLOC_FLAG_IBL_TABLES) != 0)
        FW_TRY(CreateIBLTables());
    if ((s_allocFlags & ALLOC_FLAG_AREA_LIGHT_TABLES) != 0 && !g_areaLightTablesFailed)
    {
        // Without the tables area lights are shaded without them (USE_LTC stays off) instead of
        // the frame failing; the flag stays set and the next CreateBuffers looks again.
        if (LoadAreaLightTables() != 0)
        {
            g_areaLightTablesFailed = true;
            FW_WARN("Area lights are shaded without their lookup tables");
        }
    }
    if ((s_allocFlags & ALLOC_FLAG_TILE_BUFFERS) != 0)
        FW_TRY(CreateTileBuffers());
    if ((s_allocFlags & ALLOC_FLAG_LIGHT_ARRAYS) != 0)
        FW_TRY(CreateLightArrays());
    return AgeUsageCounters();
}

// Creates the three image-based lighting textures and draws the BRDF table, which depends on
// neither scene nor camera and so needs drawing just once.
ErrorCode GeometryBuffer::CreateIBLTables()
{
    // A replaced format is harmless to readers: if RG16F becomes RGBA16F, the first two channels
    // still hold the same data.
    FW_TRY(s_brdfBuffer.create(kBrdfTableSize, kBrdfTableSize, RenderableFormat(TEXEL_FORMAT_RG16F)));
    FW_TRY(s_environmentBuffer.create(kEnvironmentSize, RenderableFormat(TEXEL_FORMAT_RGB16F), kEnvironmentMipCount));
    FW_TRY(s_irradianceBuffer.create(kIrradianceSize, RenderableFormat(TEXEL_FORMAT_RGB16F)));
    s_brdfBuffer.m_samplerState = &SamplerState::s_linearSamplerState;
    s_environmentBuffer.m_samplerState = &SamplerState::s_linearSamplerState;
    s_irradianceBuffer.m_samplerState = &SamplerState::s_linearSamplerState;
    // Black until the light probes fill them: never uninitialised lighting.
    ClearTexture(s_environmentBuffer, false);
    ClearTexture(s_irradianceBuffer, false);

    ErrorCode code = 0;
    {
        // The draw changes the global pipeline state and program, so the current ones are saved
        // first and put back whether or not the draw succeeds.
        const RenderStateSnapshot snapshot;
        GraphicsPipelineStateDesc desc(GetKernelDrawBrdf());
        desc.m_colorTargets[0] = RenderTarget(&s_brdfBuffer, 0);
        desc.m_viewport = Viewport{0, 0, kBrdfTableSize, kBrdfTableSize};
        GraphicsPipelineState* state = desc.create();
        if (state == nullptr)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the pipeline state of kernel `%s'",
                           desc.m_kernel->m_name);
        RenderInterface::s_graphicsPipelineState = state;
        RenderInterface::s_program = &g_geometryBufferProgram;
        code = RenderInterface::DrawFullscreenQuad();
        snapshot.restore();
        // Released after the restore, so the global state pointer no longer refers to this
        // temporary state when it goes away. The error code is checked later still, so a failed
        // draw also gets this cleanup.
        GraphicsPipelineState::Release(state);
    }
    if (code != 0)
        return ReportFailure(code, FW_SOURCE_FILE, __LINE__, "`%s' failed", "RenderInterface::DrawFullscreenQuad()");
    s_allocFlags &= ~UInt32(ALLOC_FLAG_IBL_TABLES);
    return 0;
}

// Loads both table files and checks both before creating either texture, so a missing or short
// file leaves the textures as they were. On failure the flag stays set and FlushAllocFlags turns
// the error into a warning.
ErrorCode GeometryBuffer::LoadAreaLightTables()
{
    using Framework::Internal::DDSLoader;
    DDSLoader ltcAmpBuffer;
    DDSLoader ltcMatBuffer;
    const PixelBlock ampPixels{ltcAmpBuffer};
    const PixelBlock matPixels{ltcMatBuffer};
    FW_TRY(ltcAmpBuffer.loadEngineDDSFile("Media/Textures/LTCAmp64x64.dds"));
    FW_TRY(ltcMatBuffer.loadEngineDDSFile("Media/Textures/LTCMat64x64.dds"));

    DDSLoader* const loaders[2] = {&ltcAmpBuffer, &ltcMatBuffer};
    const char* const names[2] = {kLtcAmpFile, kLtcMatFile};
    TexelFormat formats[2];
    for (UInt32 i = 0; i < 2; ++i)
    {
        const DDSLoader::Info info = loaders[i]->getInfo();
        // A file whose format is not recognised is read as RGBA8, four bytes per texel; the size
        // check below then uses that format too.
        formats[i] = info.m_texelFormat != TEXEL_FORMAT_COUNT ? info.m_texelFormat : TEXEL_FORMAT_RGBA8;
        // The upload reads width x height texels of the format: a file that holds fewer is refused.
        if (GetTextureFormat(formats[i])->getPlaneSize(info.m_width, info.m_height) > loaders[i]->getPixelDataSize())
            return FW_FAIL(ERROR_CODE_INVALID_DATA, "`%s' holds fewer texels than its header promises (%ux%u)",
                           names[i], info.m_width, info.m_height);
    }
    const TexelFormat ltcAmpTextureFormat = formats[0];
    const TexelFormat ltcMatTextureFormat = formats[1];
    FW_TRY(s_ltcAmpBuffer.create(ltcAmpBuffer.getInfo().m_width, ltcAmpBuffer.getInfo().m_height, ltcAmpTextureFormat, 1,
                                 ltcAmpBuffer.m_pixelData, ltcAmpBuffer.getPixelDataSize()));
    FW_TRY(s_ltcMatBuffer.create(ltcMatBuffer.getInfo().m_width, ltcMatBuffer.getInfo().m_height, ltcMatTextureFormat, 1,
                                 ltcMatBuffer.m_pixelData, ltcMatBuffer.getPixelDataSize()));
    s_ltcAmpBuffer.m_samplerState = &SamplerState::s_linearSamplerState;
    s_ltcMatBuffer.m_samplerState = &SamplerState::s_linearSamplerState;
    s_allocFlags &= ~UInt32(ALLOC_FLAG_AREA_LIGHT_TABLES);
    return 0;
}

// Sizes the light list, depth bounds and tile words from the tile count that CreateBuffers set.
ErrorCode GeometryBuffer::CreateTileBuffers()
{
    const UInt32 tiles = s_tileCount.x * s_tileCount.y;
    // At least one slot per tile (a setting of 0 would make an empty buffer), and never more
    // than one storage block can bind.
    UInt64 lightListCount = UInt64(tiles) * GetLightListSlotCount();
    // 128 MiB of 4-byte words is 33554432 slots; at 256 slots per tile the limit is reached at
    // 131072 tiles. The product above is computed in 64 bits so that it cannot wrap below the
    // limit.
    const UInt64 maxLightListCount = kMaxStorageBlockBytes / sizeof(UInt32);
    if (lightListCount > maxLightListCount)
    {
        // The flag limits the warning to one per run, while the size is capped each time.
        if (!g_lightListCapReported)
            FW_WARN("%llu light-list slots exceed one storage block; %llu are made",
                    static_cast<unsigned long long>(lightListCount), static_cast<unsigned long long>(maxLightListCount));
        g_lightListCapReported = true;
        lightListCount = maxLightListCount;
    }
    FW_TRY(s_lightListBuffer.create(UInt32(lightListCount)));
    // One pair of bounds and one word per tile. These follow the tile count alone and are not
    // affected by the cap on the light list.
    FW_TRY(s_depthBoundsBuffer.create(s_tileCount.x * s_tileCount.y));
    FW_TRY(s_tileBuffer.create(s_tileCount.x * s_tileCount.y));
    FW_TRY(s_zBinBuffer.create(8192u));
    s_allocFlags &= ~UInt32(ALLOC_FLAG_TILE_BUFFERS);
    return 0;
}

// Sized once for the largest number of lights a scene may have, so adding lights never
// reallocates. The area-light arrays get the same size because all lights may be area lights.
ErrorCode GeometryBuffer::CreateLightArrays()
{
    FW_TRY(s_lights.resize(SceneConfig::MAX_LIGHT_COUNT));
    FW_TRY(s_lightBuffer.create(SceneConfig::MAX_LIGHT_COUNT));
    FW_TRY(s_areaLights.resize(SceneConfig::MAX_LIGHT_COUNT));
    FW_TRY(s_areaLightBuffer.create(SceneConfig::MAX_LIGHT_COUNT));
    FW_TRY(s_lightCullBuffer.create(SceneConfig::MAX_LIGHT_COUNT));
    s_allocFlags &= ~UInt32(ALLOC_FLAG_LIGHT_ARRAYS);
    return 0;
}

// Takes one off each counter that is not yet 0. An image fetched through Get between calls swings
// between 2 and 1; one fetched for the last time goes 2, 1, 0 over two calls and then stays at 0.
ErrorCode GeometryBuffer::AgeUsageCounters()
{
    for (UInt32 i = 0; i < GBUFFER_COUNT; ++i)
    {
        if (s_bufferUsage[i] == 0)
            continue;
        --s_bufferUsage[i];
        // An image nobody asks for any more holds no stale motion.
        if (i != GBUFFER_VELOCITY || s_bufferUsage[i] != 0 || s_clearVelocityPipelineState == nullptr)
            continue;
        // Clear works on whatever pipeline state is current, so the velocity state is put in place
        // for it and the caller's state restored before the result is looked at.
        const RenderStateSnapshot snapshot;
        RenderInterface::s_graphicsPipelineState = s_clearVelocityPipelineState;
        const ErrorCode code = RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT);
        snapshot.restore();
        if (code != 0)
            return ReportFailure(code, FW_SOURCE_FILE, __LINE__, "`%s' failed",
                                 "RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT)");
    }
    return 0;
}
} // namespace Framework::Rendering
