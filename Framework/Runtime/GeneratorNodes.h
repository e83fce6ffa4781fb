#pragma once

// Generator nodes: each owns one GLSL function "void main(in vec3 uvw, inout vec4 color)" and
// the named values it reads, both rewritten by its update (generator nodes update before every
// other node of a frame). A node with a generator list hands them to its engine component every
// frame, in priority order:
//
//   Vector<NodeBase*> gathered;
//   GatherGenerators(runtime, m_generators, gathered); // enabled generator nodes only
//   FillGeneratorSlots(gathered, component->m_generators);
//
// The component merges the functions into its program (ShaderMerger places the values) as
// "_gen_0", "_gen_1", ... and calls them in list order on one running colour; a function whose
// shader is empty takes no part. The program provides Blend (Library/Blend.glsl), Sample
// (Library/TextureCache.glsl) and Perlin4D (Library/Noise.glsl).

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>

namespace Framework::Runtime
{
class GeneratorNodeBase : public NodeBase
{
public:
    // Where the function takes its coordinates from; other values give the centre (0.5, 0.5, 0.5).
    enum Mode : UInt32
    {
        MODE_UVW = 0,
        MODE_COLOR = 1,
        MODE_COUNT = 2,
    };

    explicit GeneratorNodeBase(const TypeRecord& typeRecord);

    // The four base values ("Mode", "BlendMode", "BlendAmount", "BlendChannels"); nothing when
    // the list no longer holds them.
    void writeBaseBindings();
    // The function of `body` between the common head and tail, kept in `text` and made the
    // node's shader. `prelude` goes before the head.
    void buildFunction(std::string& text, const char* prelude, const char* body);
    // Appends entries after the base ones, named and of kind `kind`; false without memory.
    bool addBindings(std::initializer_list<const char*> names, UInt32 kind);

    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    Rendering::Shader m_generatorShader;
    Mode m_mode = MODE_UVW;
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 7;
    Procedurals::Internal::Bindings m_generatorBindings;
    UInt32 m_baseBindingCount = 4;
};

// The slots of gathered generator nodes, in their order, in place of the list's contents.
void FillGeneratorSlots(const Vector<NodeBase*>& generators, Vector<Procedurals::Internal::GeneratorSlot>& slots);

class ColorGeneratorNode : public GeneratorNodeBase
{
public:
    ColorGeneratorNode();
    void update(APIBase& runtime) override;

    glm::vec4 m_color{1.0f};
};

class ConstantGeneratorNode : public GeneratorNodeBase
{
public:
    ConstantGeneratorNode();
    void update(APIBase& runtime) override;

    glm::vec4 m_constant{1.0f};
};

class ColorRampGeneratorNode : public GeneratorNodeBase
{
public:
    ColorRampGeneratorNode();
    void update(APIBase& runtime) override;
    // The count's edit path: clamped to [1, 8], unused colours hidden.
    void setColorCount(UInt32 count);

    UInt32 m_colorCount = 2;
    UInt32 m_builtColorCount = 0; // the count the function was last built for
    glm::vec4 m_colors[kMaxRampColors];
    std::string m_generatedSource;
};

class CodeGeneratorNode : public GeneratorNodeBase
{
public:
    CodeGeneratorNode();
    void update(APIBase& runtime) override;

    AssetRef<ASSET_TYPE_SHADER> m_shader;
    UInt64 m_builtShaderHash = 0; // the user shader's hash the function was last built from
    Rendering::Shader m_userShader;
    std::string m_generatedSource;
    Internal::CodeNodeCommon m_code;
};

class GradientGeneratorNode : public GeneratorNodeBase
{
public:
    enum GradientMode : UInt32
    {
        GRADIENT_MODE_LINEAR = 0,
        GRADIENT_MODE_RADIAL = 1,
        GRADIENT_MODE_COUNT = 2,
    };

    GradientGeneratorNode();
    void update(APIBase& runtime) override;

    GradientMode m_gradientMode = GRADIENT_MODE_LINEAR;
    bool m_transpose = false;
    bool m_invert = false;
    bool m_center = false;
    float m_innerRange = 0.0f;
    float m_outerRange = 1.0f;
    float m_falloffPower = 1.0f;
};

class ImageBasedGeneratorNode : public GeneratorNodeBase
{
public:
    enum ImageMode : UInt32
    {
        IMAGE_MODE_XY = 0,
        IMAGE_MODE_XZ = 1,
        IMAGE_MODE_YZ = 2,
        IMAGE_MODE_COUNT = 3,
    };

    enum WrapMode : UInt32
    {
        WRAP_MODE_CLAMP = 0,
        WRAP_MODE_REPEAT = 1,
        WRAP_MODE_MIRROR = 2,
        WRAP_MODE_COUNT = 3,
    };

    ImageBasedGeneratorNode();
    void update(APIBase& runtime) override;
    // "Image".x: the cache index of the linked node's texture. The update writes it before the
    // texture nodes run and the texture cache is committed; the runtime writes it again after
    // both, so the index names the texture as it is this frame.
    void writeImageSlot(const APIBase& runtime);

    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    ImageMode m_imageMode = IMAGE_MODE_XY;
    WrapMode m_wrapModeX = WRAP_MODE_CLAMP;
    WrapMode m_wrapModeY = WRAP_MODE_CLAMP;
    float m_spriteSheetIndex = 0.0f;
    glm::vec2 m_spriteSheetDims{1.0f};
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees
    glm::vec3 m_scale{1.0f};
};

class NoiseGeneratorNode : public GeneratorNodeBase
{
public:
    enum NoiseType : UInt32
    {
        NOISE_TYPE_FBM = 0,
        NOISE_TYPE_COUNT = 1,
    };

    NoiseGeneratorNode();
    void update(APIBase& runtime) override;

    NoiseType m_noiseType = NOISE_TYPE_FBM;
    float m_noiseFrequency = 1.0f;
    float m_noiseGain = 0.5f;
    float m_noiseLacunarity = 2.0f;
    float m_noiseSpeed = 1.0f;
    UInt32 m_numOctaves = 3;
    std::string m_generatedSource;
    UInt32 m_builtNoiseType = 1; // what the function was last built for
    UInt32 m_builtOctaveCount = 0;
};

class OceanGeneratorNode : public GeneratorNodeBase
{
public:
    OceanGeneratorNode();
    void update(APIBase& runtime) override;

    float m_seaFrequency = 1.6f;
    float m_seaChoppiness = 4.0f;
    float m_seaOffset = 0.0f;
    float m_seaScale = 1.0f;
    float m_seaSpeed = 1.0f;
    UInt32 m_seaOctaves = 5;
    std::string m_generatedSource;
    UInt32 m_builtOctaveCount = 0xFFFFFFFF; // the octave count the function was last built for
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::GeneratorNodeBase);
FW_TYPE_RECORD(Runtime::ColorGeneratorNode);
FW_TYPE_RECORD(Runtime::ConstantGeneratorNode);
FW_TYPE_RECORD(Runtime::ColorRampGeneratorNode);
FW_TYPE_RECORD(Runtime::CodeGeneratorNode);
FW_TYPE_RECORD(Runtime::GradientGeneratorNode);
FW_TYPE_RECORD(Runtime::ImageBasedGeneratorNode);
FW_TYPE_RECORD(Runtime::NoiseGeneratorNode);
FW_TYPE_RECORD(Runtime::OceanGeneratorNode);
FW_ENUM_TYPE_RECORD(Runtime::GeneratorNodeBase::Mode);
FW_ENUM_TYPE_RECORD(Runtime::GradientGeneratorNode::GradientMode);
FW_ENUM_TYPE_RECORD(Runtime::ImageBasedGeneratorNode::ImageMode);
FW_ENUM_TYPE_RECORD(Runtime::ImageBasedGeneratorNode::WrapMode);
FW_ENUM_TYPE_RECORD(Runtime::NoiseGeneratorNode::NoiseType);
} // namespace Framework
