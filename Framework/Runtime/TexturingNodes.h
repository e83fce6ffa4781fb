#pragma once

// Texturing nodes. A texture or video node passes a texture on to the nodes that read textures;
// as soon as anything has to change the texels (flip, dither, generators, a fixed size, a missing
// source, a filter node linked to it, a video to play) it makes a Texture object of its own, with a
// generator component of the texturing system that fills it from the source. Filter nodes keep one filter
// component on the own texture of every texture node they are linked to.
//
// A texture node is in one of three states:
//   pass-through  no own texture (created bit clear); getTexture gives the source;
//   own texture   created bit set and the own texture resolves, queued to the system every frame;
//   failed        created bit set, no own texture: nothing is retried until releaseTexture.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Texturing/TextureFilters.h"
#include "Framework/Texturing/TextureGenerators.h"
#include "Framework/Vector.h"

#include <glm/vec4.hpp>

namespace Framework::Texturing
{
class TexturingSystem;
class TextureGeneratorBase;
}

namespace Framework::Runtime
{
class TexturingEntityNodeBase : public NodeBase
{
public:
    explicit TexturingEntityNodeBase(const TypeRecord& typeRecord);
    ~TexturingEntityNodeBase();

    // The texture the node passes on: its own once it made (or tried to make) one, else the
    // source its last update left.
    ObjectRef<Texture> getTexture() const;
    // For filter nodes, every frame: makes sure the node has an own texture, a copy of the
    // source of the source's size and format, and keeps it through the node's next update.
    ObjectRef<Texture> acquireTexture();
    // Back to the initial state: no own texture, no generator, no cached scene or system.
    void releaseTexture();

    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    bool m_flipTexture = false;
    bool m_cacheTexels = false;
    bool m_ditherColors = false;
    UInt32 m_objectFlags = 0; // bit 0: the own texture was made, or its making was tried
    Scene* m_objectScene = nullptr;
    Texturing::TexturingSystem* m_texturingSystem = nullptr;
    ObjectRef<Texture> m_textureObject;
    ObjectRef<Texture> m_sourceTexture;
    Texturing::TextureGeneratorBase* m_generator = nullptr;
    NodeRef<NODE_SYSTEM_GENERATORS> m_generators{CONNECTOR_MODE_MULTIPLE};
    NodeRef<NODE_SYSTEM_TEXTURING> m_copiedTexture{CONNECTOR_MODE_SINGLE};
    Vector<NodeBase*> m_gatheredGenerators;
    bool m_textureRequested = false; // a filter acquired the texture since the last update

protected:
    // The per-update upkeep of both classes; `makeGenerator` makes the own texture and its
    // generator (or leaves the texture unresolved when it cannot). `needsTexture` keeps an own
    // texture whatever the switches say (a video to play).
    template <typename MakeGenerator>
    void createObject(APIBase& runtime, bool needsTexture, MakeGenerator&& makeGenerator);
    // The own texture and a generator of type T for it; on failure the texture is destroyed
    // again and `what` names it in the report. Null when either could not be made.
    template <typename T>
    T* makeTextureWithGenerator(Scene& scene, const char* what);
    // The generator's list from the gathered nodes, in their order.
    void applyGenerators();
};

class TextureNode : public TexturingEntityNodeBase
{
public:
    enum TextureSize : UInt32
    {
        TEXTURE_SIZE_DEFAULT = 0,
        TEXTURE_SIZE_512 = 1,
        TEXTURE_SIZE_1024 = 2,
        TEXTURE_SIZE_2048 = 3,
        TEXTURE_SIZE_4096 = 4,
    };

    TextureNode();
    void update(APIBase& runtime) override;

    // The texel size a setting selects; values outside 1 to 4 select 1024.
    static UInt32 GetTextureSize(UInt32 setting);

    AssetRef<ASSET_TYPE_TEXTURE> m_texture;
    TextureSize m_textureSize = TEXTURE_SIZE_DEFAULT;
    UInt32 m_textureDimensions = 0; // shown only: the width of the texture passed on
};

class VideoNode : public TexturingEntityNodeBase
{
public:
    VideoNode();
    void update(APIBase& runtime) override;

    bool m_flipVideo = false;
    AssetRef<ASSET_TYPE_VIDEO> m_video;

private:
    // The own texture takes the video's size (or the placeholder's), in RGBA8, as the generator
    // fills it; a change asks for a texture-cache commit.
    void sizeVideoTexture(const Texturing::GenerateVideoComponent& generator);
};

// The filter nodes' base: the blend settings every filter takes, and the mask.
class TexturingComponentNodeBase : public NodeBase
{
public:
    explicit TexturingComponentNodeBase(const TypeRecord& typeRecord);

    // Before any node of the frame updates: the connected texture nodes keep an own texture
    // through their next update, as the filter's acquireTexture later in the frame asks.
    void requestTextures(APIBase& runtime);

    Texturing::TexturingSystem* m_system = nullptr;
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 7; // 1 red, 2 green, 4 blue, 8 alpha
    NodeRef<NODE_SYSTEM_TEXTURING> m_blendMask{CONNECTOR_MODE_SINGLE};
};

// A filter node of one component type: the synchronisation, then the class's own copies.
template <typename T>
class TextureFilterNode : public TexturingComponentNodeBase
{
public:
    using TexturingComponentNodeBase::TexturingComponentNodeBase;
    ~TextureFilterNode();

    void synchronizeComponents(APIBase& runtime);
    template <typename Write>
    void forEachComponent(Write&& write)
    {
        for (auto& [handle, bound] : m_components)
            write(*bound.m_component);
    }

    ComponentMap<T> m_components; // by Texture handle
};

class BlendTextureNode : public TextureFilterNode<Texturing::BlendFilter>
{
public:
    BlendTextureNode();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_TEXTURING> m_colorTexture{CONNECTOR_MODE_SINGLE};
};

class BlurTextureNode : public TextureFilterNode<Texturing::BlurFilter>
{
public:
    BlurTextureNode();
    void update(APIBase& runtime) override;

    Texturing::BlurFilter::BlurType m_blurType = Texturing::BlurFilter::BLUR_TYPE_BOX;
};

class CodeTextureNode : public TextureFilterNode<Texturing::CodeFilter>
{
public:
    CodeTextureNode();
    void update(APIBase& runtime) override;

    AssetRef<ASSET_TYPE_SHADER> m_shader;
    Internal::CodeNodeCommon m_code;
};

class ColorTextureNode : public TextureFilterNode<Texturing::ColorFilter>
{
public:
    ColorTextureNode();
    void update(APIBase& runtime) override;

    glm::vec4 m_color{1.0f};
};

class GammaTextureNode : public TextureFilterNode<Texturing::GammaFilter>
{
public:
    GammaTextureNode();
    void update(APIBase& runtime) override;

    float m_gamma = 1.0f;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::TexturingEntityNodeBase);
FW_TYPE_RECORD(Runtime::TextureNode);
FW_ENUM_TYPE_RECORD(Runtime::TextureNode::TextureSize);
FW_TYPE_RECORD(Runtime::VideoNode);
FW_TYPE_RECORD(Runtime::TexturingComponentNodeBase);
FW_TYPE_RECORD(Runtime::BlendTextureNode);
FW_TYPE_RECORD(Runtime::BlurTextureNode);
FW_TYPE_RECORD(Runtime::CodeTextureNode);
FW_TYPE_RECORD(Runtime::ColorTextureNode);
FW_TYPE_RECORD(Runtime::GammaTextureNode);
} // namespace Framework
