/*
 * Turns node settings into textures and into filter components placed on them. A texture or video
 * node finds its source, and the shared createObject then makes, keeps or releases a texture of
 * the node's own and copies the switches to its generator. Filter nodes first synchronise their
 * component map, then write their settings into the components it holds. The two sides meet in
 * m_textureRequested: a filter raises it on a texture node, whose next update reads it and clears
 * it. Making a texture, or changing its size or format, sets g_textureCacheDirty.
 */
#include "Framework/Runtime/TexturingNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/TexturingBinding.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Texturing/Texturing.h"

#include <imgui.h>

#include <cmath>

namespace Framework::Runtime
{
namespace
{
using Family = TexturingFamily<TexturingComponentNodeBase, TexturingEntityNodeBase>;

// Single-channel sources stay single-channel; everything else is generated as RGBA.
UInt32 ChannelClass(const Texture& texture) { return texture.m_channelCount == 1 ? 1u : 4u; }

// The first object of a project asset of the given kind; empty for a missing asset, an asset of
// another kind or one that holds no object.
template <typename T>
ObjectRef<T> GetAssetObject(const APIBase& runtime, Int32 assetId, AssetType type)
{
    if (assetId == -1)
        return {};
    const auto asset = runtime.m_project.m_assets.find(assetId);
    // The end check has to come first, since the two tests after it read through the iterator.
    if (asset == runtime.m_project.m_assets.end() || GetAssetType(asset->second) != type ||
        asset->second.m_objectIdCount == 0)
        return {};
    return GetComponentData<T>(asset->second, 0);
}

// A failed createComponent gives back just a null pointer, so out of memory is the one code
// reported.
void ReportGeneratorFailure(const char* what)
{
    FW_WARN("Failed to create generator for %s object (0x%x: %s)", what, ERROR_CODE_OUT_OF_MEMORY,
            GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
}

// The dimensions row shows the size of the texture the node passes on, width by height.
bool ShowTextureDimensions(APIBase*, void*, void* userData)
{
    const auto& node = *static_cast<const TexturingEntityNodeBase*>(userData);
    const Texture* texture = node.getTexture().get();
    // Reads the live texture instead of the property's value, which holds only the width; a node
    // with nothing to pass on shows 0x0.
    ImGui::Text("%ux%u", texture ? texture->m_width : 0u, texture ? texture->m_height : 0u);
    return false;
}
} // namespace

// --- Texture and video nodes -------------------------------------------------------------------

TexturingEntityNodeBase::TexturingEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_TEXTURING, m_connector)
{
    // VideoNode removes three of these again by member name as a string, so renaming
    // m_flipTexture, m_cacheTexels or m_copiedTexture means changing its constructor too.
    FW_NODE_PROPERTY(m_flipTexture).help("Whether to flip the image vertically.");
    FW_NODE_PROPERTY(m_cacheTexels).help("Whether to cache the texture data.");
    FW_NODE_PROPERTY(m_ditherColors).help("Whether to dither the generated colors.");
    FW_NODE_PROPERTY(m_generators).help("The list of generators to be used.");
    FW_NODE_PROPERTY(m_copiedTexture).help("The texture which content is to be copied.");
}

// The scene and system cached by the last update must still exist here, because the texture and
// the generator are destroyed through them.
TexturingEntityNodeBase::~TexturingEntityNodeBase() { releaseTexture(); }

ObjectRef<Texture> TexturingEntityNodeBase::getTexture() const
{
    // After a failed creation the bit is set with no texture behind it, so readers get an
    // unresolved reference and not the unprocessed source.
    return (m_objectFlags & OBJECT_FLAG_CREATED) ? m_textureObject : m_sourceTexture;
}

// Has to run before either cached pointer is overwritten. It leaves m_textureRequested alone,
// which lets TextureNode::update drop a texture that no longer fits and have createObject make the
// new one in the same update.
void TexturingEntityNodeBase::releaseTexture()
{
    if (m_objectScene != nullptr)
    {
        if (m_textureObject.isValid())
            m_objectScene->destroyObject(m_textureObject);
        if (m_generator != nullptr && m_texturingSystem != nullptr)
            m_texturingSystem->destroyComponent(m_generator);
        m_sourceTexture = {};
        m_generator = nullptr;
        m_textureObject = {};
    }
    // Clearing the created bit is also what allows another try after a failed creation.
    m_objectFlags = 0;
    m_objectScene = nullptr;
    m_texturingSystem = nullptr;
}

// Needs m_texturingSystem, which createObject sets before it calls the maker. The generator comes
// back without settings; createObject and the node's update fill them in.
template <typename T>
T* TexturingEntityNodeBase::makeTextureWithGenerator(Scene& scene, const char* what)
{
    m_textureObject = scene.createObject<Texture>();
    if (!m_textureObject.isValid())
        return nullptr;
    T* generator = m_texturingSystem->createComponent<T>(m_textureObject);
    if (generator == nullptr)
    {
        ReportGeneratorFailure(what);
        scene.destroyObject(m_textureObject);
        // The handle is emptied so that createObject's validity check sees the failure.
        m_textureObject = {};
    }
    m_generator = generator;
    return generator;
}

// Needs a generator and the list that createObject gathered earlier in the same update. It runs
// again on later updates, so relinked generators and a new node name reach an existing generator.
void TexturingEntityNodeBase::applyGenerators()
{
    FillGeneratorSlots(m_gatheredGenerators, m_generator->m_generators);
    CopyNodeName(*this, m_generator->m_nodeName);
}

// Makes the texture once and afterwards just refreshes the generator's settings. The maker runs
// only while the created bit is clear, so a caller that wants the texture remade must release it
// first.
template <typename MakeGenerator>
void TexturingEntityNodeBase::createObject(APIBase& runtime, bool needsTexture, MakeGenerator&& makeGenerator)
{
    // The old texture must go while the old pointers are still cached, since it is destroyed
    // through them.
    if (m_objectScene != &runtime.m_scene || m_texturingSystem != &runtime.m_texturingSystem)
        releaseTexture();
    m_objectScene = &runtime.m_scene;
    m_texturingSystem = &runtime.m_texturingSystem;
    if (!m_isEnabled)
    {
        releaseTexture();
        return;
    }

    GatherGenerators(runtime, m_generators, m_gatheredGenerators);
    // m_cacheTexels is absent from this test: caching alone does not take a node out of
    // pass-through.
    if (!m_flipTexture && !m_ditherColors && m_gatheredGenerators.isEmpty() && !m_textureRequested && !needsTexture)
    {
        releaseTexture();
        // releaseTexture cleared both pointers, but acquireTexture returns early without them, so
        // they are put back for a filter that asks for a texture later in the frame.
        m_objectScene = &runtime.m_scene;
        m_texturingSystem = &runtime.m_texturingSystem;
        return;
    }

    if ((m_objectFlags & OBJECT_FLAG_CREATED) == 0)
    {
        makeGenerator(runtime.m_scene);
        // A failure is reported once, because the bit set below keeps the maker from running
        // again.
        if (m_textureObject.isValid())
            g_textureCacheDirty = 1;
        else
            FW_NODE_CREATION_FAILED(*this, "texture object");
        m_objectFlags |= OBJECT_FLAG_CREATED;
    }
    if (Texture* texture = m_textureObject.get())
    {
        if (m_generator != nullptr)
        {
            // Written on each update and not just at creation, so edited switches reach the
            // existing generator.
            applyGenerators();
            m_generator->m_ditherColors = m_ditherColors;
            m_generator->m_cacheTexels = m_cacheTexels;
            m_generator->m_flipTexture = m_flipTexture;
        }
        texture->m_flags |= Texture::TEXTURE_FLAG_TRANSPARENT;
    }
}

// Takes a node out of pass-through without waiting for its update, or refreshes the size and
// source of the texture it already has. The result does not resolve when there is nothing to copy
// or an earlier creation failed.
ObjectRef<Texture> TexturingEntityNodeBase::acquireTexture()
{
    // Both are null before the first update and while the node is disabled, so there is no scene
    // to create in.
    if (m_objectScene == nullptr || m_texturingSystem == nullptr)
        return m_textureObject;

    const Texture* source = m_sourceTexture.get();
    if (!m_textureObject.isValid())
    {
        if (source == nullptr)
            return m_textureObject;
        // A set bit with no texture means an earlier attempt failed; the code then falls through
        // and returns the unresolved handle.
        if ((m_objectFlags & OBJECT_FLAG_CREATED) == 0)
        {
            m_textureObject = m_objectScene->createObject<Texture>();
            if (!m_textureObject.isValid())
                return {};
            m_generator = m_texturingSystem->createComponent<Texturing::GenerateTextureComponent>(m_textureObject);
            if (m_generator == nullptr)
            {
                ReportGeneratorFailure("texture");
                m_objectScene->destroyObject(m_textureObject);
                return m_textureObject;
            }
            m_textureObject->m_flags |= Texture::TEXTURE_FLAG_TRANSPARENT;
            m_objectFlags |= OBJECT_FLAG_CREATED;
            g_textureCacheDirty = 1;
        }
    }

    // A fresh texture, or one whose source changed its size or format, takes the source's.
    if (Texture* texture = m_textureObject.get(); texture != nullptr && source != nullptr)
    {
        // Compared after mapping to 1 or 4: a three-channel source gives a four-channel copy, and
        // comparing the raw counts would mark the cache dirty on each call.
        const UInt32 channels = ChannelClass(*source);
        if (texture->m_width != source->m_width || texture->m_height != source->m_height ||
            texture->m_bitsPerChannel != source->m_bitsPerChannel || texture->m_channelCount != channels)
            g_textureCacheDirty = 1;
        texture->m_width = source->m_width;
        texture->m_height = source->m_height;
        texture->m_bitsPerChannel = source->m_bitsPerChannel;
        texture->m_channelCount = channels;
    }
    if (m_generator != nullptr)
    {
        m_generator->m_cacheTexels = m_cacheTexels;
        // Set again on each call, since the node's last update may have found another source.
        m_generator->m_copiedTexture = m_sourceTexture;
    }
    // Without this, the node's next update would release the texture again when no other switch
    // needs one.
    m_textureRequested = true;
    return m_textureObject;
}

TextureNode::TextureNode() : TexturingEntityNodeBase(GetTypeRecord<TextureNode>())
{
    m_title = "Texture";
    m_description = "The texture node represents a link to an imported 2D image.";
    FW_NODE_PROPERTY(m_texture).help("The texture asset to be used.");
    FW_NODE_PROPERTY(m_textureSize).help("The size of the texture object.").combo(Enumerations::TextureNodeTextureSize);
    // The stored value is rewritten by update; the callback gets the node as its user data and
    // draws both dimensions.
    FW_NODE_PROPERTY(m_textureDimensions)
        .help("The dimensions of the texture object.")
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&ShowTextureDimensions, this);
}

UInt32 TextureNode::GetTextureSize(UInt32 setting)
{
    switch (setting)
    {
    case TEXTURE_SIZE_512: return 512;
    case TEXTURE_SIZE_2048: return 2048;
    case TEXTURE_SIZE_4096: return 4096;
    // Covers TEXTURE_SIZE_1024 and also TEXTURE_SIZE_DEFAULT, so a node with no source and no
    // chosen size gets 1024 by 1024.
    default: return 1024;
    }
}

// Finds the source, drops an own texture that no longer fits, then lets createObject make or keep
// one. A source of 1920 by 1080 with 3 channels at 16 bits and the default size gives an own
// texture of 1920 by 1080 with 4 channels at 16 bits; TEXTURE_SIZE_2048 makes it 2048 by 2048 in
// the same format.
void TextureNode::update(APIBase& runtime)
{
    ObjectRef<Texture> source;
    if (m_isEnabled)
    {
        // A linked texture node wins over the asset, which is used when the link is missing or
        // passes on nothing.
        if (NodeBase* copied = FindLinkedEntity(runtime, m_copiedTexture, NODE_SYSTEM_TEXTURING))
            source = static_cast<TexturingEntityNodeBase*>(copied)->getTexture();
        if (!source.isValid())
            if (ObjectRef<Texture> asset = GetAssetObject<Texture>(runtime, m_texture.m_assetId, ASSET_TYPE_TEXTURE);
                asset.isValid())
                source = asset;
    }
    const Texture* s = source.get();
    const bool fixedSize = m_textureSize != TEXTURE_SIZE_DEFAULT;
    const UInt32 size = GetTextureSize(m_textureSize);

    // An own texture that no longer fits the source's format or the chosen size is made again.
    if (const Texture* own = m_textureObject.get(); own != nullptr && s != nullptr)
        if (own->m_bitsPerChannel != s->m_bitsPerChannel || own->m_channelCount != ChannelClass(*s) ||
            (!fixedSize && (own->m_width != s->m_width || own->m_height != s->m_height)))
            releaseTexture();
    // Looked up again because the check above may have released it. Here the texture must be a
    // square of the selected size, whatever the source measures.
    if (const Texture* own = m_textureObject.get(); own != nullptr && (s == nullptr || fixedSize))
        if (own->m_width != size || own->m_height != size)
            releaseTexture();
    // Passing a source on cannot serve either case, so the request flag is used to make
    // createObject keep an own texture.
    if (s == nullptr || fixedSize)
        m_textureRequested = true;

    createObject(runtime, false, [&](Scene& scene) {
        if (makeTextureWithGenerator<Texturing::GenerateTextureComponent>(scene, "texture") == nullptr)
            return;
        Texture& texture = *m_textureObject.get();
        const bool sourceSize = s != nullptr && !fixedSize;
        texture.m_width = sourceSize ? s->m_width : size;
        texture.m_height = sourceSize ? s->m_height : size;
        texture.m_bitsPerChannel = s != nullptr ? s->m_bitsPerChannel : 8;
        texture.m_channelCount = s != nullptr ? ChannelClass(*s) : 4;
    });
    if (m_generator != nullptr)
        m_generator->m_copiedTexture = source;
    // Set after createObject, because a release in there empties m_sourceTexture and a
    // pass-through node would then pass on nothing.
    m_sourceTexture = source;

    if (const Texture* own = m_textureObject.get())
    {
        if (m_texturingSystem != nullptr)
            m_texturingSystem->m_pendingTextures.pushBack(own->m_id);
        m_textureDimensions = own->m_width;
    }
    else
        m_textureDimensions = s != nullptr ? s->m_width : 0;
    // A request lasts for one update: a filter has to raise it again, through acquireTexture or
    // requestTextures, or the next update may return the node to pass-through.
    m_textureRequested = false;
}

VideoNode::VideoNode() : TexturingEntityNodeBase(GetTypeRecord<VideoNode>())
{
    m_title = "Video";
    FW_NODE_PROPERTY(m_flipVideo).help("Whether to flip the video vertically.");
    FW_NODE_PROPERTY(m_video).help("The video asset to be used.");
    // m_flipTexture is overwritten from m_flipVideo on each update, so an edit of it would have no
    // effect.
    removeProperty("m_flipTexture");
    removeProperty("m_cacheTexels");
    removeProperty("m_copiedTexture");
}

void VideoNode::update(APIBase& runtime)
{
    const ObjectRef<Video> video = GetAssetObject<Video>(runtime, m_video.m_assetId, ASSET_TYPE_VIDEO);
    // Has to precede createObject, which reads m_flipTexture both to decide on an own texture and
    // to set up the generator.
    m_flipTexture = m_flipVideo;
    // Frames are decoded into an own texture: a video to play needs one even with every switch off.
    createObject(runtime, video.isValid(), [&](Scene& scene) {
        makeTextureWithGenerator<Texturing::GenerateVideoComponent>(scene, "video");
    });
    if (m_generator != nullptr)
    {
        // The cast holds as long as m_sourceTexture stays empty on a video node: with a source,
        // acquireTexture could make a GenerateTextureComponent instead.
        auto& generator = static_cast<Texturing::GenerateVideoComponent&>(*m_generator);
        generator.m_video = video;
        // The layer's time: the runtime hands its nodes the frame from the layer's start.
        generator.m_time = runtime.m_currentFrame / API::FRAMES_PER_SECOND;
        generator.openVideo(runtime.m_scene);
        sizeVideoTexture(generator);
    }
    if (const Texture* own = m_textureObject.get(); own != nullptr && m_texturingSystem != nullptr)
        m_texturingSystem->m_pendingTextures.pushBack(own->m_id);
    // The request is kept: once a filter acquired the texture, it stays until a release.
}

// Unlike in a texture node, a changed size is written into the existing texture and no new one is
// made. The early return keeps g_textureCacheDirty untouched while nothing has changed.
void VideoNode::sizeVideoTexture(const Texturing::GenerateVideoComponent& generator)
{
    Texture* texture = m_textureObject.get();
    if (texture == nullptr)
        return;
    UInt32 width = 0, height = 0;
    generator.getTextureSize(width, height);
    if (texture->m_width == width && texture->m_height == height && texture->m_bitsPerChannel == 8 &&
        texture->m_channelCount == 4)
        return;
    texture->m_width = width;
    texture->m_height = height;
    texture->m_bitsPerChannel = 8;
    texture->m_channelCount = 4;
    g_textureCacheDirty = 1;
}

// --- Filter nodes ------------------------------------------------------------------------------

TexturingComponentNodeBase::TexturingComponentNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_TEXTURING)
{
    FW_NODE_PROPERTY(m_blendMode).help("The mode to be used for blending.").combo(Enumerations::TexturingBlendMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f).help("The amount of blending for this filter.");
    FW_NODE_PROPERTY(m_blendChannels).help("The selected set of channels for blending.").editor(&EditChannelsRGBA);
    FW_NODE_PROPERTY(m_blendMask).help("The texture to be used for blending.");
}

void TexturingComponentNodeBase::requestTextures(APIBase& runtime)
{
    // Only texture nodes: acquireTexture makes an own texture as a copy of the source, which a
    // video node has not (it makes its own texture to play a video).
    ForEachAcceptedEntity<Family>(*this, runtime, [](NodeBase& entity) {
        // The flag is set directly and not through acquireTexture, so that the node's own update
        // makes or keeps the texture.
        if (entity.m_typeRecord->isSameType(GetTypeRecord<TextureNode>()))
            static_cast<TextureNode&>(entity).m_textureRequested = true;
    });
}

// The bodies of this destructor and of synchronizeComponents are visible only here, so a filter
// node for another component type has to be implemented in this file too, or they are not
// instantiated for it.
template <typename T>
TextureFilterNode<T>::~TextureFilterNode()
{
    // The components sit on textures of other nodes, so they have to be taken off when this node
    // goes.
    ReleaseComponents<Family>(*this, m_components);
}

template <typename T>
void TextureFilterNode<T>::synchronizeComponents(APIBase& runtime)
{
    SynchronizeComponents<Family>(*this, runtime, m_components);
}

BlendTextureNode::BlendTextureNode() : TextureFilterNode(GetTypeRecord<BlendTextureNode>())
{
    m_title = "Blend";
    m_blendMode = Compositing::Internal::BLEND_MODE_MULTIPLY;
    FW_NODE_PROPERTY(m_colorTexture);
}

// The filter nodes below keep the same order: synchronise first, then write the settings to
// whatever components the map now holds. The linked texture is looked up once and shared by them.
void BlendTextureNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime);
    const ObjectRef<Texture> color = GetLinkedTexture(runtime, m_colorTexture);
    forEachComponent([&](Texturing::BlendFilter& filter) { filter.m_colorTexture = color; });
}

BlurTextureNode::BlurTextureNode() : TextureFilterNode(GetTypeRecord<BlurTextureNode>())
{
    m_title = "Blur";
    // 1 + 2 + 4 + 8: alpha is blended too, unlike with the base's default of 7.
    m_blendChannels = 15;
    // A blur always replaces: the mode is neither shown nor stored.
    removeProperty("m_blendMode");
    FW_NODE_PROPERTY(m_blurType)
        .group("Filter properties")
        .help("The type of blur to be applied.")
        .combo(Enumerations::BlurFilterBlurType);
}

void BlurTextureNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime);
    forEachComponent([&](Texturing::BlurFilter& filter) { filter.m_blurType = m_blurType; });
}

CodeTextureNode::CodeTextureNode()
    : TextureFilterNode(GetTypeRecord<CodeTextureNode>()),
      m_code("vec4 main(vec2 uv, vec4 color)\n{\n    float luma = dot(color.xyz, 1.0 / 3.0.xxx);\n"
             "    return vec4(luma.xxx, 1.0);\n}\n")
{
    m_title = "Code";
    m_blendChannels = 15;
    FW_NODE_PROPERTY(m_shader).help("The shader to be used for this texturing node.");
    m_code.registerProperties(*this);
}

void CodeTextureNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime);
    m_code.updateShader(runtime, m_shader);

    // An asset whose text has not been read yet hands on nothing.
    static const std::string kNoSource;
    // Points at the chosen string without copying it; a copy is made below only for a component
    // that holds a different text.
    const std::string* text = &kNoSource;
    if (m_code.m_asset == nullptr)
        text = &m_code.m_source;
    else if (m_code.m_sourceState & Internal::CodeNodeCommon::SOURCE_STATE_READ)
        text = &m_code.m_readSource;
    forEachComponent([&](Texturing::CodeFilter& filter) {
        if (filter.m_shaderSource != *text)
            filter.m_shaderSource = *text;
        m_code.m_bindings.apply(filter.m_bindings, 0);
    });
}

ColorTextureNode::ColorTextureNode() : TextureFilterNode(GetTypeRecord<ColorTextureNode>())
{
    m_title = "Color";
    m_blendMode = Compositing::Internal::BLEND_MODE_MULTIPLY;
    m_blendChannels = 15;
    FW_NODE_PROPERTY(m_color).group("Filter properties").editor(&EditColorRGBA);
}

void ColorTextureNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime);
    forEachComponent([&](Texturing::ColorFilter& filter) { filter.m_color = m_color; });
}

GammaTextureNode::GammaTextureNode() : TextureFilterNode(GetTypeRecord<GammaTextureNode>())
{
    m_title = "Gamma";
    FW_NODE_PROPERTY(m_gamma).group("Filter properties");
}

void GammaTextureNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime);
    // Negative values become 0, and so does NaN, because fmax returns the operand that is a
    // number: -0.5 gives 0, 2.2 stays 2.2.
    const float gamma = std::fmax(m_gamma, 0.0f);
    forEachComponent([&](Texturing::GammaFilter& filter) { filter.m_gamma = gamma; });
}
} // namespace Framework::Runtime

namespace Framework
{
// A node class added above needs its own line here; the two base classes have none.
FW_REGISTER_NODE_FACTORY(Runtime::TextureNode);
FW_REGISTER_NODE_FACTORY(Runtime::VideoNode);
FW_REGISTER_NODE_FACTORY(Runtime::BlendTextureNode);
FW_REGISTER_NODE_FACTORY(Runtime::BlurTextureNode);
FW_REGISTER_NODE_FACTORY(Runtime::CodeTextureNode);
FW_REGISTER_NODE_FACTORY(Runtime::ColorTextureNode);
FW_REGISTER_NODE_FACTORY(Runtime::GammaTextureNode);
} // namespace Framework
