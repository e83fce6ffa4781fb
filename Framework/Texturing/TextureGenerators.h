#pragma once

#include "Framework/Rendering/Shader.h"
#include "Framework/Texturing/Texturing.h"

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

// The video node's generator: writes nothing, since video frames are not decoded into textures.
class GenerateVideoComponent : public TextureGeneratorBase
{
public:
    GenerateVideoComponent(const ObjectRef<Texture>& texture, TexturingSystem* system);

    ErrorCode generate(Scene& scene) override;

    ObjectRef<Video> m_video; // set every frame by the video node
};
} // namespace Framework::Texturing

namespace Framework
{
FW_TYPE_RECORD(Texturing::GenerateTextureComponent);
FW_TYPE_RECORD(Texturing::GenerateVideoComponent);
} // namespace Framework
