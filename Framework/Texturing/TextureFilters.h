#pragma once

#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Texturing/Texturing.h"

#include <glm/vec4.hpp>

#include <string>

namespace Framework::Texturing
{
// Blends another texture into the texture.
class BlendFilter : public TextureFilterBase
{
public:
    BlendFilter(const ObjectRef<Texture>& texture, TexturingSystem* system);
    ErrorCode filter(Scene& scene) override;

    ObjectRef<Texture> m_colorTexture;
};

// Leaves the texels as they are, whatever the type: the texture's mips are still regenerated.
class BlurFilter : public TextureFilterBase
{
public:
    enum BlurType : UInt32
    {
        BLUR_TYPE_BOX = 0,
        BLUR_TYPE_GAUSSIAN = 1,
        BLUR_TYPE_HEXAGONAL = 2,
    };

    BlurFilter(const ObjectRef<Texture>& texture, TexturingSystem* system);
    ErrorCode filter(Scene& scene) override;

    BlurType m_blurType = BLUR_TYPE_BOX;
};

// The user's "vec4 main(vec2 uv, vec4 color)" applied to every texel; its parameters come from
// m_bindings. Code that is not a snippet skips the filter for the frame; code that does not
// compile leaves the texels as they are.
class CodeFilter : public TextureFilterBase
{
public:
    CodeFilter(const ObjectRef<Texture>& texture, TexturingSystem* system);
    ErrorCode filter(Scene& scene) override;

    std::string m_shaderSource;
    Procedurals::Internal::Bindings m_bindings;
    Rendering::Shader m_shader;
    Rendering::Shader m_mergedShader;
};

// Blends a constant colour into the texture.
class ColorFilter : public TextureFilterBase
{
public:
    ColorFilter(const ObjectRef<Texture>& texture, TexturingSystem* system);
    ErrorCode filter(Scene& scene) override;

    glm::vec4 m_color{0.0f};
};

// Raises the colour channels to a power.
class GammaFilter : public TextureFilterBase
{
public:
    GammaFilter(const ObjectRef<Texture>& texture, TexturingSystem* system);
    ErrorCode filter(Scene& scene) override;

    float m_gamma = 1.0f;
};
} // namespace Framework::Texturing

namespace Framework
{
FW_TYPE_RECORD(Texturing::BlendFilter);
FW_TYPE_RECORD(Texturing::BlurFilter);
FW_ENUM_TYPE_RECORD(Texturing::BlurFilter::BlurType);
FW_TYPE_RECORD(Texturing::CodeFilter);
FW_TYPE_RECORD(Texturing::ColorFilter);
FW_TYPE_RECORD(Texturing::GammaFilter);
} // namespace Framework
