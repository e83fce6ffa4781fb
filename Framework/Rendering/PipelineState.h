#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/TextureBase.h"
#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
class Kernel;

enum BlendFactor : Int32
{
    BLEND_FACTOR_ZERO,
    BLEND_FACTOR_ONE,
    BLEND_FACTOR_SRC_COLOR,
    BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    BLEND_FACTOR_DST_COLOR,
    BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    BLEND_FACTOR_SRC_ALPHA,
    BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    BLEND_FACTOR_DST_ALPHA,
    BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    BLEND_FACTOR_CONSTANT_COLOR,
    BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    BLEND_FACTOR_CONSTANT_ALPHA,
    BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
    BLEND_FACTOR_SRC_ALPHA_SATURATE,
};

enum BlendEquation : Int32
{
    BLEND_EQUATION_ADD,
    BLEND_EQUATION_SUBTRACT,
    BLEND_EQUATION_REVERSE_SUBTRACT,
    BLEND_EQUATION_MIN,
    BLEND_EQUATION_MAX,
};

// Not GL's order: GL puts EQUAL before LEQUAL.
enum DepthFunc : Int32
{
    DEPTH_FUNC_NEVER,
    DEPTH_FUNC_LESS,
    DEPTH_FUNC_LESS_EQUAL,
    DEPTH_FUNC_EQUAL,
    DEPTH_FUNC_GREATER,
    DEPTH_FUNC_NOT_EQUAL,
    DEPTH_FUNC_GREATER_EQUAL,
    DEPTH_FUNC_ALWAYS,
};

enum BlendingMode : Int32
{
    BLENDING_MODE_DISABLED,
    BLENDING_MODE_COMBINED, // the colour factors for all channels
    BLENDING_MODE_SEPARATE, // colour and alpha factors apart
};

enum CullMode : Int32
{
    CULL_MODE_NONE,
    CULL_MODE_BACK,
    CULL_MODE_FRONT,
    CULL_MODE_FRONT_AND_BACK,
};

enum PolygonMode : Int32
{
    POLYGON_MODE_POINT,
    POLYGON_MODE_LINE,
    POLYGON_MODE_FILL,
};

// GL values; anything outside an enumeration gives GL_INVALID_ENUM.
UInt32 GetGLBlendFactor(BlendFactor factor);
UInt32 GetGLBlendEquation(BlendEquation equation);
UInt32 GetGLDepthFunc(DepthFunc func);
UInt32 GetGLCullMode(CullMode mode);
UInt32 GetGLPolygonMode(PolygonMode mode);

// One attachment. The values by kind: 2D {level}; 2D array and 3D {layer, level};
// cube {face, level}; cube array {face, layer, level}. Kind TEXTURE_TYPE_BUFFER means none.
struct RenderTarget
{
    TextureBase* m_texture = nullptr;
    UInt32 m_values[3] = {0, 0, 0};
    TextureType m_kind = TEXTURE_TYPE_BUFFER;

    RenderTarget() = default;
    // The kind follows the texture (none for null).
    RenderTarget(TextureBase* texture, UInt32 value0 = 0, UInt32 value1 = 0, UInt32 value2 = 0)
        : m_texture(texture), m_values{value0, value1, value2},
          m_kind(texture != nullptr ? texture->m_textureType : TEXTURE_TYPE_BUFFER)
    {
    }
};

struct Viewport
{
    Int32 m_x = 0;
    Int32 m_y = 0;
    UInt32 m_width = 0; // width or height 0: the whole render area
    UInt32 m_height = 0;
};

// What a graphics state fixes besides its kernel and targets, with the defaults.
struct GraphicsPipelineStateSettings
{
    static constexpr UInt32 kDepthTestAuto = 0x1100; // on exactly when a depth target is attached

    BlendingMode m_blendMode = BLENDING_MODE_DISABLED;
    BlendFactor m_srcColorFactor = BLEND_FACTOR_SRC_ALPHA;
    BlendFactor m_dstColorFactor = BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    BlendFactor m_srcAlphaFactor = BLEND_FACTOR_SRC_ALPHA;
    BlendFactor m_dstAlphaFactor = BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    BlendEquation m_colorBlendEquation = BLEND_EQUATION_ADD;
    BlendEquation m_alphaBlendEquation = BLEND_EQUATION_ADD;
    float m_blendColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    UInt8 m_colorMask[4] = {1, 1, 1, 1};
    UInt32 m_depthTest = kDepthTestAuto;
    UInt32 m_depthClamp = 0;
    UInt32 m_depthWrite = 1;
    DepthFunc m_depthFunc = DEPTH_FUNC_LESS;
    UInt8 m_conservativeRaster = 0;
    // A state of scene draws: no culling while RenderInterface::s_doubleSided is set, clockwise
    // front faces while RenderInterface::s_mirrored is set.
    UInt8 m_allowDoubleSided = 0;
    UInt8 m_allowWireframe = 0;   // lines while RenderInterface::s_wireframe is set
    CullMode m_cullMode = CULL_MODE_BACK;
    PolygonMode m_polygonMode = POLYGON_MODE_FILL;
    float m_lineWidth = 1.0f;
    float m_polygonOffsetFactor = 0.0f;
    float m_polygonOffsetUnits = 0.0f;
    Viewport m_viewport;
};

class GraphicsPipelineState;

struct GraphicsPipelineStateDesc : GraphicsPipelineStateSettings
{
    // With the process-wide default kernel "main".
    GraphicsPipelineStateDesc();
    explicit GraphicsPipelineStateDesc(Kernel* kernel);

    // A new state owned by the caller (release it with GraphicsPipelineState::Release); null
    // when its framebuffer cannot be made (reported).
    GraphicsPipelineState* create() const;

    Kernel* m_kernel;
    RenderTarget m_colorTargets[4];
    RenderTarget m_depthTarget;
};

// An immutable state built from a description.
class GraphicsPipelineState : public GraphicsPipelineStateSettings
{
public:
    Kernel* getKernel() const { return m_kernel; }

    // The cached state for the description, built when needed (owned by the cache). States
    // that draw into the window are cached too, so a pointer taken earlier (a snapshot's)
    // stays valid until the caches are cleared. Null when the framebuffer cannot be made.
    static GraphicsPipelineState* GetCached(const GraphicsPipelineStateDesc& desc);
    static void Release(GraphicsPipelineState*& state);
    static ErrorCode ClearCachedPipelineStateObjects();
    // Releases the cached states that draw into `target`, and with them its framebuffers, for a
    // target about to be re-created or destroyed for good: its states would never be asked for
    // again and would hold their framebuffers until the caches are cleared. States the caller
    // still holds must not be among them.
    static void ReleaseCachedStates(const TextureBase& target);

    GraphicsPipelineState();

    const TypeRecord* m_typeRecord;
    UInt32 m_framebuffer = 0; // 0 = the window's framebuffer
    Kernel* m_kernel = nullptr;
};

class ComputePipelineState
{
public:
    explicit ComputePipelineState(Kernel* kernel);

    Kernel* getKernel() const { return m_kernel; }

    static ErrorCode ClearCachedPipelineStateObjects();

    const TypeRecord* m_typeRecord;
    Kernel* m_kernel;
};

// The GL framebuffer for the targets (0 for none at all), shared by every state with the same
// attachments; each call adds a reference. 0 with a report when it cannot be made.
UInt32 GetFramebuffer(const RenderTarget* colorTargets, const RenderTarget& depthTarget);

// The kernel record "main" that descriptions use without a kernel of their own.
Kernel* GetDefaultKernel();

namespace Internal
{
// One cached framebuffer: the attachment keys {texture name, face (6 = none), layer, level}
// of colour targets 0 to 3 and the depth target, and the states that use it.
struct FramebufferAttachmentKey
{
    UInt32 m_texture;
    UInt32 m_face;
    UInt32 m_layer;
    UInt32 m_level;

    bool operator==(const FramebufferAttachmentKey&) const = default;
};

struct FramebufferCacheEntry
{
    bool m_valid;
    FramebufferAttachmentKey m_attachments[5];
    UInt32 m_referenceCount;
};

// The cache entry of a framebuffer, or null.
const FramebufferCacheEntry* FindFramebufferCacheEntry(UInt32 framebuffer);
// Framebuffers that attach the texture become invalid; they stay until their last state goes.
void InvalidateFramebuffers(UInt32 texture);
// The cached framebuffers that attach the texture (by GL name), valid or not.
UInt32 CountFramebuffersAttaching(UInt32 texture);

// The pipeline states a kernel owns: its compute state and its default graphics state.
void CreateKernelPipelineStates(Kernel& kernel);

// Ordering of descriptions with their targets' GL names taken apart, so that a cached key
// does not change its place when one of its textures is re-created.
Int32 CompareGraphicsPipelineStateDescs(const GraphicsPipelineStateDesc& a, const UInt32* namesA,
                                        const GraphicsPipelineStateDesc& b, const UInt32* namesB);
} // namespace Internal
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::GraphicsPipelineState);
FW_TYPE_RECORD(Rendering::ComputePipelineState);
} // namespace Framework
