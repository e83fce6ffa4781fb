#pragma once

#include "Framework/Rendering/Shader.h"
#include "Framework/Texturing/Texturing.h"
#include "Framework/Texturing/VideoDecoder.h"
#include "Framework/Vector.h"

#include <string>

namespace Framework::Texturing
{
// The texture node's generator: copies m_copiedTexture into the texture's slice through a pixel
// shader that chains the node's generator snippets, "_gen_0", "_gen_1", ... on one colour.
class GenerateTextureComponent : public TextureGeneratorBase
{
public:
    GenerateTextureComponent(const ObjectRef<Texture>& texture, TexturingSystem* system);

    ErrorCode generate(Scene& scene) override;

    // The generated pixel shader "vec4 main(in vec2 uv, inout vec4 color)" and its text. A text
    // equal to last frame's keeps its identity, so the program is not rebuilt.
    Rendering::Shader m_shader;
    std::string m_shaderSource;
};

// The video node's generator: the frame of m_video at m_time, decoded on the CPU, scaled to the
// texture's slice and uploaded into it, then passed through the node's snippets like the texture
// generator's copy. A video that cannot be played is reported once and shows the placeholder,
// a fixed dark checker, until the node names another video.
class GenerateVideoComponent : public TextureGeneratorBase
{
public:
    // The placeholder: squares of kPlaceholderSquare texels, grey levels 32 and 64.
    static constexpr UInt32 kPlaceholderSquare = 64;
    static constexpr UInt8 kPlaceholderDark = 32;
    static constexpr UInt8 kPlaceholderLight = 64;
    static constexpr UInt32 kPlaceholderSize = 512;

    GenerateVideoComponent(const ObjectRef<Texture>& texture, TexturingSystem* system);

    ErrorCode generate(Scene& scene) override;

    // Opens the decoder when m_video names another video than the open one.
    void openVideo(Scene& scene);
    // The size the texture takes: the video's, each side clamped to the texture cache's largest
    // square; the placeholder's while no video plays.
    void getTextureSize(UInt32& width, UInt32& height) const;
    bool showsPlaceholder() const { return m_failed; }

    ObjectRef<Video> m_video; // set every frame by the video node
    double m_time = 0.0;      // seconds into the video, set every frame by the video node
    VideoDecoder m_decoder;
    Rendering::Shader m_shader; // as GenerateTextureComponent's
    std::string m_shaderSource;

private:
    // Reports the video's failure, closes the decoder and turns to the placeholder.
    void fail(Scene& scene, ErrorCode code);
    // m_texels as the slice of edge width x height needs them; false when nothing is to upload.
    bool prepareTexels(Scene& scene, UInt32 width, UInt32 height);

    ObjectRef<Video> m_openedVideo;
    bool m_failed = false;
    Vector<UInt8> m_texels;
    UInt32 m_texelWidth = 0;
    UInt32 m_texelHeight = 0;
    // The frame m_texels holds, or one of these.
    static constexpr Int64 kNoTexels = -2;
    static constexpr Int64 kPlaceholderTexels = -1;
    Int64 m_texelFrame = kNoTexels;
    bool m_texelFlip = false;
};
} // namespace Framework::Texturing

namespace Framework
{
FW_TYPE_RECORD(Texturing::GenerateTextureComponent);
FW_TYPE_RECORD(Texturing::GenerateVideoComponent);
} // namespace Framework
