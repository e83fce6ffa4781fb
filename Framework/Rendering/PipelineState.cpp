/*
 * Caches framebuffer objects and pipeline states, so that equal descriptions share one GL object
 * or state. GraphicsPipelineState::GetCached looks a description up and, on a miss, calls create,
 * which gets a framebuffer from GetFramebuffer and copies the settings. A state with a nonzero
 * framebuffer holds one counted reference to it, given back by Release; the last release deletes
 * the GL object. When a texture goes away, releaseCachedBindings marks the framebuffers that
 * attach it invalid, and GetCached replaces a state whose framebuffer is no longer valid. Both
 * caches therefore compare the GL names recorded when an entry was made.
 */
#include "Framework/Rendering/PipelineState.h"

#include "Framework/BlockPool.h"
#include "Framework/Map.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/GraphicsStateCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <compare>
#include <tuple>

namespace Framework::Rendering
{
namespace
{
// Cube faces are 0 to 5, so 6 can never equal a real face in an attachment key.
constexpr UInt32 kNoFace = 6;
constexpr UInt32 kTargetCount = 5; // colour targets 0 to 3, then the depth target

// ---------------------------------------------------------------------------------------
// Framebuffer cache

struct FramebufferCache
{
    // Keyed by GL framebuffer name. An entry may be invalid and still present, because states
    // refer to it until their references are released.
    Map<UInt32, Internal::FramebufferCacheEntry> m_entries;
    bool m_destroyed = false;

    ~FramebufferCache()
    {
        const UInt32 leaked = UInt32(m_entries.size());
        if (leaked != 0)
            FW_WARN("Some framebuffer objects were not released properly (detected %u leaked FBO%s)", leaked,
                    leaked > 1 ? "s" : "");
        m_destroyed = true;
        m_entries.clear();
    }
};

FramebufferCache& GetFramebufferCache()
{
    static FramebufferCache s_cache;
    return s_cache;
}

// Lets loops treat the targets as one list: indices 0 to 3 are the colour targets and index 4 is
// the depth target.
const RenderTarget& GetTarget(const RenderTarget* colorTargets, const RenderTarget& depthTarget, UInt32 index)
{
    return index < 4 ? colorTargets[index] : depthTarget;
}

// Returns 0 for an empty slot. TEXTURE_TYPE_BUFFER is the kind that marks a slot as having no
// target.
UInt32 GetTextureName(const RenderTarget& target)
{
    return target.m_kind != TEXTURE_TYPE_BUFFER && target.m_texture != nullptr ? target.m_texture->m_handle : 0;
}

// Brings the kinds to one form: texture name, cube face, layer, mip level. The meaning of m_values
// shifts with the kind: v[0] is the level of a 2D texture, the layer of an array or 3D texture and
// the face of a cube. Two targets with equal keys attach the same image, so their framebuffers can
// be shared.
Internal::FramebufferAttachmentKey GetAttachmentKey(const RenderTarget& target)
{
    const UInt32 name = GetTextureName(target);
    const UInt32* v = target.m_values;
    switch (target.m_kind)
    {
    case TEXTURE_TYPE_2D: return {name, kNoFace, 0, v[0]};
    case TEXTURE_TYPE_2D_ARRAY:
    case TEXTURE_TYPE_3D: return {name, kNoFace, v[0], v[1]};
    case TEXTURE_TYPE_CUBE: return {name, v[0], 0, v[1]};
    case TEXTURE_TYPE_CUBE_ARRAY: return {name, v[0], v[1], v[2]};
    default: return {0, kNoFace, 0, 0};
    }
}

// Reads m_values in the same layout as GetAttachmentKey; the two switches must stay in step, or a
// cached framebuffer would be returned for a different image. The target must have passed
// IsAttached, since its texture is used without a test. It attaches to whichever draw framebuffer
// is bound.
void Attach(GLenum attachment, const RenderTarget& target)
{
    const TextureBase* texture = target.m_texture;
    const GLuint name = texture->m_handle;
    const UInt32* v = target.m_values;
    switch (target.m_kind)
    {
    case TEXTURE_TYPE_2D:
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment,
                               texture->m_sampleCount >= 2 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, name,
                               GLint(v[0]));
        break;
    case TEXTURE_TYPE_2D_ARRAY: glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, attachment, name, GLint(v[1]), GLint(v[0])); break;
    case TEXTURE_TYPE_3D:
        glFramebufferTexture3D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_3D, name, GLint(v[1]), GLint(v[0]));
        break;
    case TEXTURE_TYPE_CUBE:
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + v[0], name,
                               GLint(v[1]));
        break;
    case TEXTURE_TYPE_CUBE_ARRAY:
        // GL numbers the layers of a cube array by face, six to a cube: face 3 of cube 2 is layer
        // 2 * 6 + 3 = 15.
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, attachment, name, GLint(v[2]), GLint(v[1] * 6 + v[0]));
        break;
    default: break;
    }
}

bool IsAttached(const RenderTarget& target)
{
    return target.m_kind != TEXTURE_TYPE_BUFFER && target.m_texture != nullptr && target.m_texture->m_handle != 0;
}

void DeleteFramebuffer(UInt32 framebuffer)
{
    // GL drops the binding of a deleted framebuffer by itself and may give its name out again, so
    // the switch to framebuffer 0 is made first, through the engine's own bind call.
    if (Internal::GetBoundDrawFramebuffer() == framebuffer)
        Internal::BindDrawFramebuffer(0);
    const GLuint name = framebuffer;
    glDeleteFramebuffers(1, &name);
}

// One state less uses the framebuffer; the last one deletes it.
void ReleaseFramebufferReference(UInt32 framebuffer)
{
    // States without render targets hold 0, the window's framebuffer, which is not counted and
    // must not be deleted.
    if (framebuffer == 0)
        return;
    FramebufferCache& cache = GetFramebufferCache();
    auto it = cache.m_entries.find(framebuffer);
    if (it != cache.m_entries.end() && --it->second.m_referenceCount == 0)
    {
        DeleteFramebuffer(framebuffer);
        cache.m_entries.erase(it);
    }
}

// ---------------------------------------------------------------------------------------
// Description ordering

template <typename T>
Int32 Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares the kind first, so the switch below can read both sides' values in the same layout. The
// names are passed in rather than read from the textures, whose handles may have changed since the
// description was stored.
Int32 OrderTargets(const RenderTarget& a, UInt32 nameA, const RenderTarget& b, UInt32 nameB)
{
    if (Int32 c = Order(UInt32(a.m_kind), UInt32(b.m_kind)))
        return c;
    if (a.m_kind > TEXTURE_TYPE_CUBE_ARRAY)
        return 0;
    // A missing texture and a texture without a GL object both have the name 0; this test keeps
    // them apart.
    if (Int32 c = Order(a.m_texture != nullptr, b.m_texture != nullptr))
        return c;
    if (Int32 c = Order(nameA, nameB))
        return c;
    const UInt32 *va = a.m_values, *vb = b.m_values;
    switch (a.m_kind)
    {
    case TEXTURE_TYPE_2D: return Order(va[0], vb[0]);
    case TEXTURE_TYPE_2D_ARRAY:
    case TEXTURE_TYPE_3D:
        if (Int32 c = Order(va[0], vb[0]))
            return c;
        return Order(va[1], vb[1]);
    case TEXTURE_TYPE_CUBE:
        // Faces are compared as signed numbers, unlike layers and levels.
        if (Int32 c = Order(Int32(va[0]), Int32(vb[0])))
            return c;
        return Order(va[1], vb[1]);
    default:
        if (Int32 c = Order(Int32(va[0]), Int32(vb[0])))
            return c;
        if (Int32 c = Order(va[1], vb[1]))
            return c;
        return Order(va[2], vb[2]);
    }
}

// The settings in their order of comparison: enumerations signed, bytes and flags unsigned,
// floats by bit pattern, so a NaN orders like any value and the cache's ordering stays
// strict and weak (by value, a NaN would be "equal" to everything).
auto SettingsKey(const GraphicsPipelineStateSettings& s)
{
    // Comparing bits also means that 0.0f and -0.0f count as different settings and lead to two
    // cached states.
    const auto bits = [](float value) { return std::bit_cast<UInt32>(value); };
    return std::make_tuple(Int32(s.m_blendMode), Int32(s.m_srcColorFactor), Int32(s.m_dstColorFactor),
                           Int32(s.m_srcAlphaFactor), Int32(s.m_dstAlphaFactor), Int32(s.m_colorBlendEquation),
                           Int32(s.m_alphaBlendEquation), bits(s.m_blendColor[0]), bits(s.m_blendColor[1]),
                           bits(s.m_blendColor[2]), bits(s.m_blendColor[3]), s.m_colorMask[0], s.m_colorMask[1],
                           s.m_colorMask[2], s.m_colorMask[3], s.m_depthTest, s.m_depthClamp, s.m_depthWrite,
                           Int32(s.m_depthFunc), s.m_conservativeRaster, s.m_allowDoubleSided, s.m_allowWireframe,
                           Int32(s.m_cullMode), Int32(s.m_polygonMode), bits(s.m_lineWidth),
                           bits(s.m_polygonOffsetFactor), bits(s.m_polygonOffsetUnits), s.m_viewport.m_x,
                           s.m_viewport.m_y, s.m_viewport.m_width, s.m_viewport.m_height);
}

void GetTargetNames(const GraphicsPipelineStateDesc& desc, UInt32* names)
{
    for (UInt32 i = 0; i < kTargetCount; ++i)
        names[i] = GetTextureName(GetTarget(desc.m_colorTargets, desc.m_depthTarget, i));
}

// A cached description with the GL names its targets had when it was stored.
struct StateKey
{
    GraphicsPipelineStateDesc m_desc;
    // Held beside the description because a map key must not change its order while stored.
    // Reading live handles would reorder the map whenever a texture was recreated.
    UInt32 m_names[kTargetCount];
};

struct StateKeyLess
{
    bool operator()(const StateKey& a, const StateKey& b) const
    {
        return Internal::CompareGraphicsPipelineStateDescs(a.m_desc, a.m_names, b.m_desc, b.m_names) < 0;
    }
};

using StateCache = Map<StateKey, GraphicsPipelineState*, StateKeyLess>;

StateCache& GetStateCache()
{
    static StateCache s_cache;
    return s_cache;
}

Map<UInt64, ComputePipelineState*>& GetComputeStateCache()
{
    static Map<UInt64, ComputePipelineState*> s_cache;
    return s_cache;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Enumerations

UInt32 GetGLBlendFactor(BlendFactor factor)
{
    // Indexed by the enumeration's value, so the rows must follow its declaration order: value 6
    // gives GL_SRC_ALPHA. The unsigned cast turns a negative value into a large one, so a single
    // test rejects both ends. The other conversions below work in the same way.
    static constexpr UInt32 kValues[] = {GL_ZERO,
                                         GL_ONE,
                                         GL_SRC_COLOR,
                                         GL_ONE_MINUS_SRC_COLOR,
                                         GL_DST_COLOR,
                                         GL_ONE_MINUS_DST_COLOR,
                                         GL_SRC_ALPHA,
                                         GL_ONE_MINUS_SRC_ALPHA,
                                         GL_DST_ALPHA,
                                         GL_ONE_MINUS_DST_ALPHA,
                                         GL_CONSTANT_COLOR,
                                         GL_ONE_MINUS_CONSTANT_COLOR,
                                         GL_CONSTANT_ALPHA,
                                         GL_ONE_MINUS_CONSTANT_ALPHA,
                                         GL_SRC_ALPHA_SATURATE};
    return UInt32(factor) < std::size(kValues) ? kValues[factor] : GL_INVALID_ENUM;
}

UInt32 GetGLBlendEquation(BlendEquation equation)
{
    static constexpr UInt32 kValues[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    return UInt32(equation) < std::size(kValues) ? kValues[equation] : GL_INVALID_ENUM;
}

UInt32 GetGLDepthFunc(DepthFunc func)
{
    static constexpr UInt32 kValues[] = {GL_NEVER,   GL_LESS,     GL_LEQUAL, GL_EQUAL,
                                         GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return UInt32(func) < std::size(kValues) ? kValues[func] : GL_INVALID_ENUM;
}

UInt32 GetGLCullMode(CullMode mode)
{
    // GL_NONE is not a face that glCullFace accepts; it stands for no culling and has to be
    // handled before that call.
    static constexpr UInt32 kValues[] = {GL_NONE, GL_BACK, GL_FRONT, GL_FRONT_AND_BACK};
    return UInt32(mode) < std::size(kValues) ? kValues[mode] : GL_INVALID_ENUM;
}

UInt32 GetGLPolygonMode(PolygonMode mode)
{
    static constexpr UInt32 kValues[] = {GL_POINT, GL_LINE, GL_FILL};
    return UInt32(mode) < std::size(kValues) ? kValues[mode] : GL_INVALID_ENUM;
}

// ---------------------------------------------------------------------------------------
// Framebuffers

UInt32 GetFramebuffer(const RenderTarget* colorTargets, const RenderTarget& depthTarget)
{
    // A nonzero result carries one reference, which the caller must give back through
    // ReleaseFramebufferReference. A newly made framebuffer is also left bound for drawing.
    Internal::FramebufferAttachmentKey keys[kTargetCount];
    bool anyTarget = false;
    for (UInt32 i = 0; i < kTargetCount; ++i)
    {
        const RenderTarget& target = GetTarget(colorTargets, depthTarget, i);
        keys[i] = GetAttachmentKey(target);
        anyTarget |= target.m_kind != TEXTURE_TYPE_BUFFER;
    }
    // 0 means the window when there are no targets, but it is also the failure result below. The
    // caller tells them apart by looking at the kinds of its targets, as create does.
    if (!anyTarget)
        return 0;

    FramebufferCache& cache = GetFramebufferCache();
    for (auto& [name, entry] : cache.m_entries)
    {
        // An invalid entry attached a texture that has since been released. GL may reuse that name
        // for a new texture, so equal keys would not prove that the attachment is still the right
        // one.
        if (!entry.m_valid)
            continue;
        bool same = true;
        for (UInt32 i = 0; i < kTargetCount && same; ++i)
            same = entry.m_attachments[i] == keys[i];
        if (same)
        {
            ++entry.m_referenceCount;
            return name;
        }
    }

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    if (framebuffer == 0)
    {
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the framebuffer object");
        return 0;
    }
    Internal::BindDrawFramebuffer(framebuffer);

    // Slots keep their places: with only target 2 present the list is none, none, attachment 2,
    // none, so fragment output 2 still reaches target 2.
    GLenum drawBuffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    for (UInt32 i = 0; i < 4; ++i)
    {
        if (!IsAttached(colorTargets[i]))
            continue;
        Attach(GL_COLOR_ATTACHMENT0 + i, colorTargets[i]);
        drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
    }
    // The range test guards the index into s_textureFormats. The pixel format then chooses the
    // attachment points: a combined depth-stencil texture goes to both, a depth or stencil one to
    // its own.
    if (IsAttached(depthTarget) && depthTarget.m_texture->m_texelFormat < TEXEL_FORMAT_COUNT)
    {
        const UInt32 format = s_textureFormats[depthTarget.m_texture->m_texelFormat].m_pixelFormat;
        if (format == GL_DEPTH_COMPONENT || format == GL_DEPTH_STENCIL)
            Attach(GL_DEPTH_ATTACHMENT, depthTarget);
        if (format == GL_DEPTH_STENCIL || format == GL_STENCIL_INDEX)
            Attach(GL_STENCIL_ATTACHMENT, depthTarget);
    }
    glDrawBuffers(4, drawBuffers);

    // Checked before the entry is stored, so an incomplete framebuffer never enters the cache.
    const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        // Drawing into the window instead would let the pass succeed with a wrong result.
        DeleteFramebuffer(framebuffer);
        FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The render targets do not make a complete framebuffer (status 0x%x)",
                status);
        return 0;
    }

    Internal::FramebufferCacheEntry& entry = cache.m_entries[framebuffer];
    entry.m_valid = true;
    for (UInt32 i = 0; i < kTargetCount; ++i)
        entry.m_attachments[i] = keys[i];
    entry.m_referenceCount = 1;
    return framebuffer;
}

namespace Internal
{
// Returns a pointer into the cache, or null for a name it does not hold. The pointer must not be
// kept past the release of the framebuffer's last reference.
const FramebufferCacheEntry* FindFramebufferCacheEntry(UInt32 framebuffer)
{
    FramebufferCache& cache = GetFramebufferCache();
    auto it = cache.m_entries.find(framebuffer);
    return it != cache.m_entries.end() ? &it->second : nullptr;
}

// Marks entries rather than deleting them, because pipeline states still hold their names and
// references. The texture name must not be 0: empty slots carry 0 in their keys, so it would match
// any framebuffer that has one.
void InvalidateFramebuffers(UInt32 texture)
{
    FramebufferCache& cache = GetFramebufferCache();
    if (cache.m_destroyed)
        return;
    for (auto& [name, entry] : cache.m_entries)
        for (const FramebufferAttachmentKey& key : entry.m_attachments)
            if (key.m_texture == texture)
                entry.m_valid = false;
}

UInt32 CountFramebuffersAttaching(UInt32 texture)
{
    UInt32 count = 0;
    // any_of yields 0 or 1, so a framebuffer that attaches the texture in several slots counts
    // once. Invalid entries that are still referenced count as well.
    for (const auto& [name, entry] : GetFramebufferCache().m_entries)
        count += std::any_of(std::begin(entry.m_attachments), std::end(entry.m_attachments),
                             [&](const FramebufferAttachmentKey& key) { return key.m_texture == texture; });
    return count;
}

// Gives the total order behind StateKeyLess: kernel, then the five targets, then the settings,
// where the first difference decides. A result of 0 makes two descriptions share one state, so a
// setting that affects drawing must take part here or in SettingsKey.
Int32 CompareGraphicsPipelineStateDescs(const GraphicsPipelineStateDesc& a, const UInt32* namesA,
                                        const GraphicsPipelineStateDesc& b, const UInt32* namesB)
{
    // Kernels are compared by id, with 0 for none, so the order does not depend on where they lie
    // in memory.
    if (Int32 c = Order(a.m_kernel != nullptr ? a.m_kernel->m_id : 0u, b.m_kernel != nullptr ? b.m_kernel->m_id : 0u))
        return c;
    for (UInt32 i = 0; i < kTargetCount; ++i)
        if (Int32 c = OrderTargets(GetTarget(a.m_colorTargets, a.m_depthTarget, i), namesA[i],
                                   GetTarget(b.m_colorTargets, b.m_depthTarget, i), namesB[i]))
            return c;
    const auto ab = SettingsKey(a) <=> SettingsKey(b);
    return ab < 0 ? -1 : (ab > 0 ? 1 : 0);
}

void CreateKernelPipelineStates(Kernel& kernel)
{
    kernel.m_computePipelineState = BlockPool<ComputePipelineState>::New(&kernel);
    // Made with create directly, so this state is not in the cache of GetCached and
    // ClearCachedPipelineStateObjects does not release it.
    kernel.m_graphicsPipelineState = GraphicsPipelineStateDesc(&kernel).create();
}
} // namespace Internal

// Has to run while m_handle still holds the name being given up, since both calls find their
// entries by it.
void TextureBase::releaseCachedBindings()
{
    if (m_handle == 0)
        return;
    Internal::InvalidateFramebuffers(m_handle);
    Internal::ForgetTextureBindings(m_handle);
}

// ---------------------------------------------------------------------------------------
// States

Kernel* GetDefaultKernel()
{
    // Built on first use, when a GL context is needed, rather than at program start. The test is
    // made on each call, so a build that did not succeed is tried again.
    static Kernel s_kernel;
    if (!s_kernel.isBuilt())
        s_kernel.build("main", 1, 1, 1);
    return &s_kernel;
}

GraphicsPipelineStateDesc::GraphicsPipelineStateDesc() : m_kernel(GetDefaultKernel()) {}

GraphicsPipelineStateDesc::GraphicsPipelineStateDesc(Kernel* kernel) : m_kernel(kernel) {}

GraphicsPipelineState::GraphicsPipelineState() : m_typeRecord(&GetTypeRecord<GraphicsPipelineState>()) {}

// Returns a new state that owns its framebuffer reference, or null on failure. The state keeps the
// settings, the kernel and the framebuffer name, but not the render targets themselves.
GraphicsPipelineState* GraphicsPipelineStateDesc::create() const
{
    UInt32 framebuffer = GetFramebuffer(m_colorTargets, m_depthTarget);
    if (framebuffer == 0)
    {
        bool anyTarget = m_depthTarget.m_kind != TEXTURE_TYPE_BUFFER;
        for (const RenderTarget& target : m_colorTargets)
            anyTarget |= target.m_kind != TEXTURE_TYPE_BUFFER;
        if (anyTarget)
            return nullptr; // reported by GetFramebuffer
    }

    GraphicsPipelineState* state = BlockPool<GraphicsPipelineState>::New();
    if (state == nullptr)
    {
        // No state exists to own the reference taken above, so it is returned here; otherwise the
        // framebuffer would stay in the cache for good.
        ReleaseFramebufferReference(framebuffer);
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate a graphics pipeline state");
        return nullptr;
    }
    // Assigns the settings base alone, which leaves the state's type record as its constructor set
    // it.
    static_cast<GraphicsPipelineStateSettings&>(*state) = *this;
    state->m_kernel = m_kernel;
    state->m_framebuffer = framebuffer;
    const bool hasDepthTarget = m_depthTarget.m_kind != TEXTURE_TYPE_BUFFER;
    // Automatic depth testing follows the presence of a depth target. An explicit request is
    // dropped when the state has its own framebuffer without a depth target, but kept for
    // framebuffer 0, since the window may have a depth buffer of its own. An explicit 0 stays as
    // copied.
    if (m_depthTest == kDepthTestAuto)
        state->m_depthTest = hasDepthTarget ? 1 : 0;
    else if (m_depthTest != 0)
        state->m_depthTest = framebuffer != 0 && !hasDepthTarget ? 0 : 1;
    return state;
}

// The cache keeps ownership of the state it returns. A caller that released it would leave the map
// pointing at freed memory.
GraphicsPipelineState* GraphicsPipelineState::GetCached(const GraphicsPipelineStateDesc& desc)
{
    StateCache& cache = GetStateCache();
    StateKey key{desc, {}};
    GetTargetNames(desc, key.m_names);
    auto it = cache.find(key);
    if (it != cache.end())
    {
        GraphicsPipelineState* state = it->second;
        if (state->m_framebuffer == 0)
            return state;
        // A matching key is not enough: a texture deleted and recreated can get the same GL name
        // back. Its old framebuffer was marked invalid by then, so the state is dropped and built
        // again.
        const Internal::FramebufferCacheEntry* entry = Internal::FindFramebufferCacheEntry(state->m_framebuffer);
        if (entry != nullptr && entry->m_valid)
            return state;
        cache.erase(it);
        Release(state);
    }
    GraphicsPipelineState* state = desc.create();
    // A failed creation is not stored, so the next call with the same description tries again.
    if (state != nullptr)
        cache.emplace(key, state);
    return state;
}

void GraphicsPipelineState::Release(GraphicsPipelineState*& state)
{
    if (state == nullptr)
        return;
    // The current and the installed state are cleared before the delete, so neither is left
    // pointing at freed memory. A later state allocated at the same address cannot then be
    // mistaken for one already installed.
    if (RenderInterface::s_graphicsPipelineState == state)
        RenderInterface::s_graphicsPipelineState = nullptr;
    Internal::ForgetInstalledGraphicsPipelineState(state);

    ReleaseFramebufferReference(state->m_framebuffer);
    BlockPool<GraphicsPipelineState>::Delete(state);
    state = nullptr;
}

ErrorCode GraphicsPipelineState::ClearCachedPipelineStateObjects()
{
    StateCache& cache = GetStateCache();
    // The binding refers to the map's own value, so Release sets each stored pointer to null; the
    // entries themselves go with the clear below.
    for (auto& [key, state] : cache)
        Release(state);
    cache.clear();
    return 0;
}

void GraphicsPipelineState::ReleaseCachedStates(const TextureBase& target)
{
    // Empty target slots are stored with the name 0, so searching for 0 would release the states
    // that have an empty slot.
    if (target.m_handle == 0)
        return;
    StateCache& cache = GetStateCache();
    for (auto it = cache.begin(); it != cache.end();)
    {
        // Searches the names recorded with the key, so it finds the states even if their textures
        // have changed since. It must therefore run before the target's handle is replaced.
        if (std::find(std::begin(it->first.m_names), std::end(it->first.m_names), target.m_handle) ==
            std::end(it->first.m_names))
        {
            ++it;
            continue;
        }
        GraphicsPipelineState* state = it->second;
        // erase hands back the following entry, which keeps the loop valid; the state pointer was
        // copied out first because the entry is gone afterwards.
        it = cache.erase(it);
        Release(state);
    }
}

ComputePipelineState::ComputePipelineState(Kernel* kernel)
    : m_typeRecord(&GetTypeRecord<ComputePipelineState>()), m_kernel(kernel)
{
}

ErrorCode ComputePipelineState::ClearCachedPipelineStateObjects()
{
    auto& cache = GetComputeStateCache();
    for (auto& [hash, state] : cache)
    {
        // Compute states hold no framebuffer reference, so clearing the current pointer is the one
        // step taken before each is deleted.
        if (RenderInterface::s_computePipelineState == state)
            RenderInterface::s_computePipelineState = nullptr;
        BlockPool<ComputePipelineState>::Delete(state);
    }
    cache.clear();
    return 0;
}
} // namespace Framework::Rendering
