/*
 * Brings the listed textures up to date on the GPU once per frame. update walks the pending ids,
 * and each id first pulls in the pending textures it reads from; it then either takes over its
 * source's slice index or runs its generators, its filters and a rebuild of its mip levels.
 * Compute work for the mip levels runs inside a TexturePass, which picks the program variant by
 * the texture's format and restores its snapshot when it ends. The cache and alias records are
 * keyed by texture id and depend on g_textureCacheRebuilt, because a rebuild renumbers the slices
 * they refer to.
 */
#include "Framework/Texturing/Texturing.h"

#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/TextureCacheUpload.h"
#include "Framework/Texturing/Internal/TexturePasses.h"
#include "Framework/Texturing/TextureFilters.h"

#include <algorithm>

namespace Framework::Texturing
{
namespace Internal
{
using Rendering::RenderInterface;
using Rendering::ShaderResourceAccess;

FilterTextureProgram g_filterTextureProgram;
GenerateTextureProgram g_generateTextureProgram;
// TexturePass sets both switches from the texture's format, and bindOutput reads them back, so the
// program variant and the texel format it expects come from the same two flags.
Rendering::ContextSwitch g_useRgbaSwitch("USE_RGBA");
Rendering::ContextSwitch g_use16BitSwitch("USE_16_BIT");

FW_DECLARE_KERNEL(GenerateMip, 8, 8, 1)
FW_DECLARE_KERNEL(Blend, 8, 8, 1)
FW_DECLARE_KERNEL(Code, 8, 8, 1)
FW_DECLARE_KERNEL(Color, 8, 8, 1)
FW_DECLARE_KERNEL(Gamma, 8, 8, 1)
FW_DECLARE_KERNEL(GenerateTexture, 8, 8, 1)

const Rendering::Shader* GetDefaultTextureShader()
{
    // Shared by all callers and created on first use; while it is still empty, a later call tries
    // to create it again.
    static Rendering::Shader s_shader;
    if (s_shader.isEmpty())
        s_shader.create("vec4 main(in vec2 uv, in vec4 color) { return color; }", "main");
    return &s_shader;
}

TextureSlice FindTextureSlice(UInt32 cacheIndex)
{
    // The index packs two numbers: the array in the upper 16 bits and the slice in the lower 16.
    // 0x00020005, for example, is slice 5 of array 2.
    const UInt32 arrayIndex = cacheIndex >> 16;
    const UInt32 slice = cacheIndex & 0xFFFFu;
    // Must come before the array is indexed, since the upper half can be any 16-bit number.
    if (cacheIndex == Texture::NO_CACHE_INDEX || arrayIndex >= TEXTURE_CACHE_ARRAY_COUNT)
        return {};
    Rendering::Texture2DArray& array = s_textureCache[arrayIndex];
    // An array without a GL handle, or one with fewer slices than the index asks for, gives the
    // empty result, which callers recognise by its null m_array.
    if (array.m_handle == 0 || slice >= array.m_sliceCount)
        return {};
    return {&array, slice};
}

// A null texture counts as one channel of 8 bits. Any channel count other than 1 selects the RGBA
// variant, so a count of 3 is handled as four channels.
TexturePass::TexturePass(Rendering::Program& program, const Texture* texture)
    : m_program(program), m_useRgba(g_useRgbaSwitch, texture != nullptr && texture->m_channelCount != 1),
      m_use16Bit(g_use16BitSwitch, texture != nullptr && texture->m_bitsPerChannel == 16)
{
    RenderInterface::s_program = &program;
}

// Runs on every way out of the pass, so a caller that returns early with an error still gets the
// snapshot restored.
TexturePass::~TexturePass()
{
    m_program.reflect();
    m_snapshot.restore();
}

ErrorCode TexturePass::bindOutput(UInt32 parameter, Rendering::Texture2DArray& array, UInt32 level)
{
    using namespace Rendering;
    // Four combinations are possible: RGBA with 16 bits expects RGBA16F, RGBA with 8 bits RGBA8,
    // one channel with 16 bits R16F, and one channel with 8 bits R8.
    const bool rgba = g_useRgbaSwitch.m_enabled;
    const bool half = g_use16BitSwitch.m_enabled;
    const TexelFormat expected = rgba ? (half ? TEXEL_FORMAT_RGBA16F : TEXEL_FORMAT_RGBA8)
                                      : (half ? TEXEL_FORMAT_R16F : TEXEL_FORMAT_R8);
    // The slice's array has to match the variant that will write to it; on a mismatch nothing is
    // bound and the caller must not dispatch.
    if (array.m_texelFormat != expected)
        return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED,
                       "A texture of %u channels and %u bits per channel has its slice in an array of texel format %u",
                       rgba ? 4u : 1u, half ? 16u : 8u, static_cast<UInt32>(array.m_texelFormat));
    m_program.setResource(parameter, ShaderResourceAccess{&array, nullptr, level, 0, 0});
    return ERROR_CODE_NONE;
}

// Width and height are the texels to cover, not group counts; the kernel converts them. Parameters
// have to be set and the output bound before this call.
ErrorCode TexturePass::dispatch(Rendering::Kernel* kernel, UInt32 width, UInt32 height)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(width);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(height);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1); code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return ERROR_CODE_NONE;
}
} // namespace Internal

namespace
{
// The first component of a list whose texture resolves and has a slice.
TextureComponentBase* FindComponentWithSlice(ComponentList* list)
{
    if (list == nullptr)
        return nullptr;
    for (System::ComponentEntry& entry : *list)
    {
        // The cast holds because createComponent files only generators and filters in these lists.
        // Both the component and its texture can be null, so each is checked.
        auto* component = static_cast<TextureComponentBase*>(entry.m_component);
        const Texture* texture = component != nullptr ? component->m_object.get() : nullptr;
        if (texture != nullptr && texture->m_cacheIndex != Texture::NO_CACHE_INDEX)
            return component;
    }
    return nullptr;
}

// Asked again for each component just before it runs: one component with a slice is enough for its
// texture to be processed, which says nothing about the others in the list.
bool HasSlice(const TextureComponentBase* component)
{
    const Texture* texture = component != nullptr ? component->m_object.get() : nullptr;
    return texture != nullptr && texture->m_cacheIndex != Texture::NO_CACHE_INDEX;
}

// Ascending priority; equal priorities keep their order, so a frame's order is reproducible.
void SortByPriority(ComponentList& list)
{
    std::stable_sort(list.begin(), list.end(), [](const System::ComponentEntry& a, const System::ComponentEntry& b) {
        // Null components go last. Two nulls compare as equal, which keeps this a strict weak
        // ordering as std::stable_sort requires.
        if (a.m_component == nullptr || b.m_component == nullptr)
            return a.m_component != nullptr && b.m_component == nullptr;
        return a.m_component->m_priority < b.m_component->m_priority;
    });
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Components

TextureComponentBase::TextureComponentBase(const ObjectRef<Texture>& texture, TexturingSystem* system,
                                           const TypeRecord* typeRecord)
    : ObserverComponent<Texture>(typeRecord), m_system(system), m_scene(Scene::FindOwningScene(texture))
{
    m_object = texture;
}

TextureGeneratorBase::TextureGeneratorBase(const ObjectRef<Texture>& texture, TexturingSystem* system,
                                           const TypeRecord* typeRecord)
    : TextureComponentBase(texture, system, typeRecord)
{
}

TextureFilterBase::TextureFilterBase(const ObjectRef<Texture>& texture, TexturingSystem* system,
                                     const TypeRecord* typeRecord)
    : TextureComponentBase(texture, system, typeRecord)
{
}

// ---------------------------------------------------------------------------------------------
// TexturingSystem

TexturingSystem::TexturingSystem() : SystemBase(&GetTypeRecord<TexturingSystem>())
{
    // A set that cannot be allocated stays empty and grows on first use.
    m_cachedTextures.reserve(kCapacity);
    m_aliasedTextures.reserve(kCapacity);
    m_filterComponents.reserve(kCapacity);
    m_generatorComponents.reserve(kCapacity);
}

TexturingSystem::~TexturingSystem()
{
    // Has to run while the alias records still exist, because they hold the indices that the
    // borrowing textures get back.
    release();
    m_cachedTextures.destroy();
    m_aliasedTextures.destroy();
    m_filterComponents.destroy();
    m_generatorComponents.destroy();
    m_processedTextures.destroy();
    m_pendingTextures.release();
}

void TexturingSystem::release()
{
    // Every texture that borrows a slice gets its own index back: what a texture-cache commit
    // would give it, without rebuilding every array on the GPU, so release also works where no
    // GL context is current.
    for (AliasedTexture& alias : m_aliasedTextures)
        if (Texture* texture = alias.m_texture.get(); texture != nullptr && texture->m_cacheIndex == alias.m_borrowedIndex)
            texture->m_cacheIndex = alias.m_ownIndex;
    // Cleared only after the loop above has read the aliases; dropping them earlier would leave
    // textures pointing at slices that belong to others.
    m_pendingTextures.clear();
    m_cachedTextures.clear();
    m_aliasedTextures.clear();
    m_filterComponents.clear();
    m_generatorComponents.clear();
    m_processedTextures.clear();
}

void TexturingSystem::destroyComponent(TextureComponentBase* component)
{
    if (component == nullptr)
        return;
    // The records are keyed by id, so a texture without a valid id cannot have any.
    if (Texture* texture = component->m_object.get(); texture != nullptr && texture->m_id != ObjectBase::INVALID_ID)
    {
        // Done while the component still refers to the texture. Removing the cache entry as well
        // makes a generator that stays behind run again instead of relying on texels made before
        // the change.
        endAlias(*texture, g_textureCacheRebuilt);
        m_cachedTextures.remove(texture->m_id);
    }
    // The empty reference is what marks the component as dead for PurgeDeadObservers in the next
    // update.
    component->m_object = {};
}

// With own index 3 and borrowed index 7, a texture that still shows 7 goes back to 3. If the
// slices were renumbered this frame, the current index stays even if it happens to be 7, and only
// the record is removed.
void TexturingSystem::endAlias(Texture& texture, bool renumbered)
{
    AliasedTexture* alias = m_aliasedTextures.find(texture.m_id);
    if (alias == nullptr)
        return;
    // A commit gives every texture its own slice: after one, the current index is the own one.
    // The entry may also be left from an earlier texture of the same id.
    if (alias->m_texture.get() == &texture && !renumbered && texture.m_cacheIndex == alias->m_borrowedIndex)
        texture.m_cacheIndex = alias->m_ownIndex;
    m_aliasedTextures.remove(texture.m_id);
}

bool TexturingSystem::isCached(const Texture& texture, UInt32 handle) const
{
    // Compares the handle as well as the id: an entry left by an earlier texture of the same id
    // carries another handle and does not count.
    const UInt32* cached = m_cachedTextures.find(texture.m_id);
    return cached != nullptr && *cached == handle;
}

bool TexturingSystem::aliasTexture(ComponentList* filters, ComponentList* generators)
{
    // Filters write into the slice in place, so on a borrowed slice they would change the source
    // texture too. Several generators cannot be replaced by one borrowed image.
    if (filters != nullptr || generators == nullptr || generators->size() != 1)
        return false;
    auto* generator = static_cast<TextureGeneratorBase*>((*generators)[0].m_component);
    // Flipping or dithering makes the result differ from the source, so a real copy is needed; the
    // same goes for a live snippet below.
    if (generator == nullptr || generator->m_flipTexture || generator->m_ditherColors)
        return false;
    for (const Procedurals::Internal::GeneratorSlot& slot : generator->m_generators)
        if (slot.isLive())
            return false;
    Texture* texture = generator->m_object.get();
    const Texture* source = generator->m_copiedTexture.get();
    if (texture == nullptr || source == nullptr || texture->m_width != source->m_width ||
        texture->m_height != source->m_height || texture->m_bitsPerChannel != source->m_bitsPerChannel ||
        texture->m_channelCount != source->m_channelCount)
        return false;

    AliasedTexture* alias = m_aliasedTextures.find(texture->m_id);
    if (alias != nullptr && alias->m_texture.get() != texture)
    {
        m_aliasedTextures.remove(texture->m_id); // left from an earlier texture of this id
        alias = nullptr;
    }
    if (alias == nullptr)
    {
        // The record comes before the index is changed, because without it the texture's own index
        // could not be given back.
        if ((alias = m_aliasedTextures.emplace(texture->m_id)) == nullptr)
            return false; // not recorded, so not borrowed: the copy runs instead
        alias->m_texture = generator->m_object;
        // A new record takes the current index as the own one. An existing record does so only
        // after a renumbering; otherwise the current index is the borrowed one, and storing it
        // here would lose the texture's own slice.
        alias->m_ownIndex = texture->m_cacheIndex;
    }
    else if (g_textureCacheRebuilt || texture->m_cacheIndex != alias->m_borrowedIndex)
        alias->m_ownIndex = texture->m_cacheIndex;
    // Read afresh on each call, so the texture follows a source whose slice has moved. A source
    // that is itself an alias passes on the index it borrowed.
    texture->m_cacheIndex = source->m_cacheIndex;
    alias->m_borrowedIndex = source->m_cacheIndex;
    // The texture's own slice is not written while it borrows, so its old texels must not count as
    // cached once the alias ends.
    m_cachedTextures.remove(texture->m_id);
    return true;
}

void TexturingSystem::processTexture(Scene& scene, UInt32 textureId)
{
    // A list stays empty until the next purge when creation could not fill it.
    ComponentList* filters = m_filterComponents.find(textureId);
    ComponentList* generators = m_generatorComponents.find(textureId);
    // From here on a null list means no components, and a list that is not null has a first entry,
    // which the code below reads without a check.
    if (filters != nullptr && filters->isEmpty())
        filters = nullptr;
    if (generators != nullptr && generators->isEmpty())
        generators = nullptr;
    // No mip pass is needed on this path, since the borrowed slice comes with its own levels.
    if (aliasTexture(filters, generators))
        return;

    const TextureComponentBase* head = FindComponentWithSlice(filters);
    if (head == nullptr)
        head = FindComponentWithSlice(generators);
    if (head == nullptr)
        return;
    const ObjectRef<Texture> textureRef = head->m_object;
    Texture& texture = *textureRef.get();
    const bool renumbered = g_textureCacheRebuilt;
    // Must precede the generators and filters: with the borrowed index still in place they would
    // write into the source texture's slice.
    endAlias(texture, renumbered);

    // A failing component is reported and skipped: the texture's other components, the other
    // textures and the systems after this one still run.
    if (generators == nullptr)
        m_cachedTextures.remove(textureId);
    else
    {
        const auto* only = static_cast<const TextureGeneratorBase*>((*generators)[0].m_component);
        const bool cache = generators->size() == 1 && only != nullptr && only->m_cacheTexels;
        // Returns before the filters and the mip pass too. Their results are still in the slice,
        // and filtering it again would work on texels that are already filtered.
        if (cache && !renumbered && isCached(texture, textureRef.m_handle))
            return;
        if (generators->size() > 1)
            SortByPriority(*generators);
        bool generated = true;
        for (System::ComponentEntry& entry : *generators)
        {
            auto* generator = static_cast<TextureGeneratorBase*>(entry.m_component);
            if (!HasSlice(generator))
                continue;
            if (const ErrorCode code = generator->generate(scene); code != ERROR_CODE_NONE)
            {
                FW_CALL_FAILED(code, "(*it2).generate(scene)");
                generated = false;
            }
        }
        // Recorded only when the generator succeeded, so a failed one runs again next time. If no
        // room is left for the entry, the texture is simply treated as not cached.
        UInt32* cached = cache && generated ? m_cachedTextures.emplace(textureId) : nullptr;
        if (cached != nullptr)
            *cached = textureRef.m_handle;
        else
            m_cachedTextures.remove(textureId);
    }

    if (filters != nullptr)
    {
        // Each filter works on what the one before it left in the slice, so the order changes the
        // result.
        if (filters->size() > 1)
            SortByPriority(*filters);
        for (System::ComponentEntry& entry : *filters)
        {
            auto* filter = static_cast<TextureFilterBase*>(entry.m_component);
            if (!HasSlice(filter))
                continue;
            if (const ErrorCode code = filter->filter(scene); code != ERROR_CODE_NONE)
                FW_CALL_FAILED(code, "(*it2).filter(scene)");
        }
    }

    // Comes last because the smaller levels are derived from level 0, which has to be final by
    // then.
    if (const ErrorCode code = FilterTexture(textureRef); code != ERROR_CODE_NONE)
        FW_CALL_FAILED(code, "FilterTexture(textureRef)");
}

template <typename Visit>
void TexturingSystem::forEachSourceTexture(UInt32 textureId, Visit&& visit)
{
    // Skips references that do not resolve and a texture that reads itself, which would otherwise
    // be visited as its own source.
    const auto visitRef = [&](const ObjectRef<Texture>& ref) {
        if (const Texture* source = ref.get(); source != nullptr && source->m_id != textureId)
            visit(source->m_id);
    };
    if (ComponentList* generators = m_generatorComponents.find(textureId))
        for (System::ComponentEntry& entry : *generators)
            if (const auto* generator = static_cast<const TextureGeneratorBase*>(entry.m_component))
                visitRef(generator->m_copiedTexture);
    if (ComponentList* filters = m_filterComponents.find(textureId))
        for (System::ComponentEntry& entry : *filters)
            if (const auto* filter = static_cast<const TextureFilterBase*>(entry.m_component))
            {
                visitRef(filter->m_blendMask);
                // The type record is checked before the cast, because m_colorTexture is read only
                // from a BlendFilter.
                if (filter->m_typeRecord->isSameType(GetTypeRecord<BlendFilter>()))
                    visitRef(static_cast<const BlendFilter*>(filter)->m_colorTexture);
            }
}

// With A and B pending and A copying B, the call for A marks A, processes B, then processes A;
// when update reaches B in the list, it is already marked and returns.
void TexturingSystem::processPendingTexture(Scene& scene, UInt32 textureId, UInt32 depth)
{
    if (m_filterComponents.find(textureId) == nullptr && m_generatorComponents.find(textureId) == nullptr)
        return;
    // Filters of a texture without generators would apply twice to the same texels.
    if (m_processedTextures.find(textureId) != nullptr)
        return;
    // Marked before the sources are visited, so a cycle back to this id returns at once. It also
    // keeps this texture's lists from being sorted while forEachSourceTexture is still walking
    // them.
    m_processedTextures.emplace(textureId);
    // A texture read by this one's components (the copied image, a mask, a blend's colour) that
    // is listed as well is made first: read before, it would hand on the previous frame's texels,
    // or none at all in the frame it appears or the cache is rebuilt. A cycle reads what the
    // texture that closes it held before.
    if (depth < kMaxSourceDepth)
        forEachSourceTexture(textureId, [&](UInt32 sourceId) {
            // Sources that are not pending are left alone and read with the texels they have.
            if (std::find(m_pendingTextures.begin(), m_pendingTextures.end(), sourceId) != m_pendingTextures.end())
                processPendingTexture(scene, sourceId, depth + 1);
        });
    processTexture(scene, textureId);
}

ErrorCode TexturingSystem::update(Scene& scene, float)
{
    // Runs even when nothing is pending, so components that were let go are still freed, and the
    // lists are purged before any texture is processed.
    PurgeDeadObservers<Texture>(m_filterComponents);
    PurgeDeadObservers<Texture>(m_generatorComponents);
    if (m_pendingTextures.isEmpty())
        return ERROR_CODE_NONE;

    // Always emptied: the nodes list their textures again next frame, so a texture whose work
    // failed is retried then without the list growing.
    for (UInt32 i = 0; i < m_pendingTextures.size(); ++i)
        processPendingTexture(scene, m_pendingTextures[i], 0);
    m_processedTextures.clear();
    m_pendingTextures.clear();
    return ERROR_CODE_NONE;
}

ErrorCode TexturingSystem::FilterTexture(const ObjectRef<Texture>& textureRef)
{
    using namespace Internal;
    FilterTextureProgram& program = g_filterTextureProgram;
    const Texture* texture = textureRef.get();
    TexturePass pass(program, texture);
    if (texture != nullptr)
        program.setShader(program.TextureShader, GetDefaultTextureShader());
    const TextureSlice slice = texture != nullptr ? FindTextureSlice(texture->m_cacheIndex) : TextureSlice{};
    program.setValue(program.TextureIndex, &slice.m_slice, sizeof(slice.m_slice));
    // A null texture or one without a slice is not an error; there is just nothing to rebuild.
    if (slice.m_array == nullptr)
        return ERROR_CODE_NONE;

    Rendering::Texture2DArray& array = *slice.m_array;
    program.setResource(program.InputBuffer, Rendering::ShaderResourceAccess{&array, nullptr, 0, 0, 0});
    UInt32 dimensions[2] = {array.m_width, array.m_height};
    for (UInt32 level = 1; level < array.m_mipCount; ++level)
    {
        // Level `level` from level - 1, whose size BufferDimensions gives.
        const UInt32 sourceLevel = level - 1;
        program.setValue(program.MipLevel, &sourceLevel, sizeof(sourceLevel));
        program.setValue(program.BufferDimensions, dimensions, sizeof(dimensions));
        // Halved only after the source size has been handed to the program, so the dispatch below
        // covers the output level. A 512x128 array gives 256x64, 128x32 and so on; the short side
        // stays at 1, as in 4x1, 2x1, 1x1.
        dimensions[0] = std::max(dimensions[0] >> 1, 1u);
        dimensions[1] = std::max(dimensions[1] >> 1, 1u);
        // Input and output are the same array at different levels. Each level is made from the one
        // before it, so an error ends the loop and leaves the remaining levels as they were.
        if (const ErrorCode code = pass.bindOutput(program.OutputBuffer, array, level); code != ERROR_CODE_NONE)
            return code;
        if (const ErrorCode code = pass.dispatch(GetKernelGenerateMip(), dimensions[0], dimensions[1]);
            code != ERROR_CODE_NONE)
            return code;
    }
    return ERROR_CODE_NONE;
}
} // namespace Framework::Texturing
