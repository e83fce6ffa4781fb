#pragma once

#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneQueries.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"
#include "Framework/Vector.h"

#include <string>
#include <type_traits>

namespace Framework
{
class Scene;

namespace Texturing
{
class TexturingSystem;

// A generator or filter of one texture: m_object is the texture whose slice it writes.
class TextureComponentBase : public System::ObserverComponent<Texture>
{
public:
    TextureComponentBase(const ObjectRef<Texture>& texture, TexturingSystem* system, const TypeRecord* typeRecord);

    TexturingSystem* m_system;
    Scene* m_scene; // the scene whose texture pool holds m_object; null when none does
    // The node's name, for reports about the component.
    std::string m_nodeName;
    // The merged texts holding a user's code that did not compile in their program.
    Rendering::SnippetCheck m_snippetCheck;
};

// Fills a texture's slice. The texture node's binding copies the fields every frame.
class TextureGeneratorBase : public TextureComponentBase
{
public:
    TextureGeneratorBase(const ObjectRef<Texture>& texture, TexturingSystem* system, const TypeRecord* typeRecord);

    virtual ErrorCode generate(Scene& scene) = 0;

    bool m_flipTexture = false;
    bool m_cacheTexels = false; // honoured while the generator is its texture's only one
    bool m_ditherColors = false;
    ObjectRef<Texture> m_copiedTexture; // the texture whose content is copied
    // Snippets "void main(in vec3 uvw, inout vec4 color)" applied in list order; refilled by
    // the node every frame.
    Vector<Procedurals::Internal::GeneratorSlot> m_generators;
};

// Changes a texture's slice in place after its generators, blending the result into it.
class TextureFilterBase : public TextureComponentBase
{
public:
    TextureFilterBase(const ObjectRef<Texture>& texture, TexturingSystem* system, const TypeRecord* typeRecord);

    virtual ErrorCode filter(Scene& scene) = 0;

    UInt32 m_blendMode = 4; // Replace
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 15; // x 1, y 2, z 4, w 8
    ObjectRef<Texture> m_blendMask;
};

// Once per frame, for every texture its node put on the pending list: the texture's generators,
// then its filters, then its mip chain. A texture that only copies another texture of the same
// size and format borrows that texture's slice instead (no GPU work), and a texture whose only
// generator caches its texels is generated once per texture-cache rebuild.
class TexturingSystem : public System::SystemBase
{
public:
    static constexpr UInt32 kCapacity = 0x20000;

    // A texture that borrows another texture's slice.
    struct AliasedTexture
    {
        ObjectRef<Texture> m_texture;
        UInt32 m_ownIndex = Texture::NO_CACHE_INDEX; // given back when the alias ends
        // The index it was given; any other value means a commit renumbered the slices since.
        UInt32 m_borrowedIndex = Texture::NO_CACHE_INDEX;
    };

    TexturingSystem();
    ~TexturingSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    void release() override;

    // Regenerates levels 1 and up of the texture's slice, each from the level above it.
    ErrorCode FilterTexture(const ObjectRef<Texture>& textureRef);

    // A new generator or filter of the texture, filed in its list with its list position as
    // priority; null when the texture does not resolve or has no id, or when no room is left.
    template <typename T>
    T* createComponent(const ObjectRef<Texture>& texture);
    // Undoes the texture's alias and cache state, then lets the component go: this system's
    // next update frees it. Null does nothing.
    void destroyComponent(TextureComponentBase* component);

    // Texture ids to process in the next update; nodes append their texture every frame.
    Vector<UInt32> m_pendingTextures;
    // Per texture id the handle of the texture whose generated texels stay valid.
    SparseSet<UInt32> m_cachedTextures;
    SparseSet<AliasedTexture> m_aliasedTextures;
    // Per texture id its filters and its generators, {component, pooled deleter}.
    SparseSet<ComponentList> m_filterComponents;
    SparseSet<ComponentList> m_generatorComponents;

private:
    // Sources deeper than this are left in list order, so a chain from a hostile project cannot
    // run the stack out.
    static constexpr UInt32 kMaxSourceDepth = 64;

    // One pending texture, after the pending textures it reads from; each is processed once.
    void processPendingTexture(Scene& scene, UInt32 textureId, UInt32 depth);
    // The ids of the textures the texture's generators copy and its filters read.
    template <typename Visit>
    void forEachSourceTexture(UInt32 textureId, Visit&& visit);
    // The general path of one pending texture; failures are reported and skipped.
    void processTexture(Scene& scene, UInt32 textureId);
    // True when the texture only copies a texture of its own size and format: it then borrows
    // that texture's slice.
    bool aliasTexture(ComponentList* filters, ComponentList* generators);
    // Gives the texture its own index back when it borrows one; `renumbered` says whether a
    // commit renumbered the slices this frame.
    void endAlias(Texture& texture, bool renumbered);
    bool isCached(const Texture& texture, UInt32 handle) const;

    // Ids processed by the running update: a texture listed twice is processed once.
    SparseSet<UInt8> m_processedTextures;
};

template <typename T>
T* TexturingSystem::createComponent(const ObjectRef<Texture>& texture)
{
    static_assert(std::is_base_of_v<TextureGeneratorBase, T> || std::is_base_of_v<TextureFilterBase, T>,
                  "texture components are generators or filters");
    if constexpr (std::is_base_of_v<TextureFilterBase, T>)
        return System::CreateComponent<T>(m_filterComponents, texture, this);
    else
        return System::CreateComponent<T>(m_generatorComponents, texture, this);
}
} // namespace Texturing

FW_TYPE_RECORD(Texturing::TextureComponentBase);
FW_TYPE_RECORD(Texturing::TextureGeneratorBase);
FW_TYPE_RECORD(Texturing::TextureFilterBase);
FW_TYPE_RECORD(Texturing::TexturingSystem);
} // namespace Framework
