#pragma once

// What the mip pass, the generators and the filters share: their two programs, the texel-format
// switches, the default texture shader and the scope every pass runs in.

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/SceneObjects.h"

namespace Framework::Texturing::Internal
{
struct FilterTextureProgram : Rendering::ProgramDeclaration<FilterTextureProgram>
{
    static constexpr const char* kProgramName = "FilterTexture";
    Rendering::ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    Rendering::ShaderParameterIndex OutputBuffer{this, "OutputBuffer", Rendering::SHADER_PARAMETER_ACCESS_WRITE};
    Rendering::ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    Rendering::ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    Rendering::ShaderParameterIndex TextureIndex{this, "TextureIndex"};
    Rendering::ShaderParameterIndex TextureShader{this, "TextureShader"};
    Rendering::ShaderParameterIndex BlendChannels{this, "BlendChannels"};
    Rendering::ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    Rendering::ShaderParameterIndex BlendMode{this, "BlendMode"};
    Rendering::ShaderParameterIndex BlendMask{this, "BlendMask"};
    Rendering::ShaderParameterIndex MipLevel{this, "MipLevel"};
    Rendering::ShaderParameterIndex Params{this, "Params"};
};
extern FilterTextureProgram g_filterTextureProgram;

struct GenerateTextureProgram : Rendering::ProgramDeclaration<GenerateTextureProgram>
{
    static constexpr const char* kProgramName = "GenerateTexture";
    Rendering::ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    Rendering::ShaderParameterIndex OutputBuffer{this, "OutputBuffer", Rendering::SHADER_PARAMETER_ACCESS_WRITE};
    Rendering::ShaderParameterIndex SourceBuffer{this, "SourceBuffer"};
    Rendering::ShaderParameterIndex DestinationBuffer{this, "DestinationBuffer"};
    Rendering::ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    Rendering::ShaderParameterIndex PixelShader{this, "PixelShader"};
    Rendering::ShaderParameterIndex FlipTexture{this, "FlipTexture"};
    Rendering::ShaderParameterIndex DitherColors{this, "DitherColors"};
};
extern GenerateTextureProgram g_generateTextureProgram;

// On while the processed texture has four channels, and while it has 16 bits per channel.
extern Rendering::ContextSwitch g_useRgbaSwitch;
extern Rendering::ContextSwitch g_use16BitSwitch;

Rendering::Kernel* GetKernelGenerateMip();
Rendering::Kernel* GetKernelBlend();
Rendering::Kernel* GetKernelCode();
Rendering::Kernel* GetKernelColor();
Rendering::Kernel* GetKernelGamma();
Rendering::Kernel* GetKernelGenerateTexture();

// "vec4 main(in vec2 uv, in vec4 color) { return color; }", made on first use and kept.
const Rendering::Shader* GetDefaultTextureShader();

// The texture-cache array and slice a cache index names; a null array when the index names
// none (-1, an array number past the cache, a slice past the array).
struct TextureSlice
{
    Rendering::Texture2DArray* m_array = nullptr;
    UInt32 m_slice = 0xFFFFFFFFu;
};
TextureSlice FindTextureSlice(UInt32 cacheIndex);

// The scope of one pass on a texture: saves the current camera, program and pipeline states,
// turns the texel-format switches on as the texture needs, makes the program current, and on
// exit returns every parameter of the program to its declared state, the switches off and the
// saved state back.
class TexturePass
{
public:
    TexturePass(Rendering::Program& program, const Texture* texture);
    ~TexturePass();
    TexturePass(const TexturePass&) = delete;
    TexturePass& operator=(const TexturePass&) = delete;

    // Binds `array` as the program's image parameter `parameter` at `level`; code 12 (reported)
    // when its texel format is not the one the switches select, since the kernel could not store
    // into it.
    ErrorCode bindOutput(UInt32 parameter, Rendering::Texture2DArray& array, UInt32 level);
    // Makes the kernel current and dispatches the groups that cover width x height.
    ErrorCode dispatch(Rendering::Kernel* kernel, UInt32 width, UInt32 height);

private:
    Rendering::RenderStateSnapshot m_snapshot;
    Rendering::Program& m_program;
    Rendering::ScopedContextSwitch m_useRgba;
    Rendering::ScopedContextSwitch m_use16Bit;
};
} // namespace Framework::Texturing::Internal
