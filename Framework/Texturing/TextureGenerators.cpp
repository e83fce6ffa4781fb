#include "Framework/Texturing/TextureGenerators.h"

#include "Framework/Procedurals/Internal/MergedGenerators.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Texturing/Internal/TexturePasses.h"

#include <glm/vec4.hpp>

#include <algorithm>

namespace Framework::Texturing
{
GenerateTextureComponent::GenerateTextureComponent(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureGeneratorBase(texture, system, &GetTypeRecord<GenerateTextureComponent>())
{
}

ErrorCode GenerateTextureComponent::generate(Scene&)
{
    using namespace Internal;
    using Rendering::RenderInterface;
    Procedurals::Internal::MergedGenerators merged(m_generators);
    if (!merged.isValid())
        return ERROR_CODE_OUT_OF_MEMORY; // reported

    GenerateTextureProgram& program = g_generateTextureProgram;
    const Texture* texture = m_object.get();
    TexturePass pass(program, texture);

    const UInt32 constantCount = merged.countConstants();
    // One element at least, so the program's constant block is always bound to something.
    const Rendering::BufferRange constants =
        RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(std::max(constantCount, 1u));
    auto* values = static_cast<glm::vec4*>(constants.getMappedData());
    if (values == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                              "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount)");
    merged.merge(values);
    merged.writePixelShader(m_shaderSource);
    if (const ErrorCode code = m_shader.create(m_shaderSource.c_str(), "main"); code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "m_shader.create(m_shaderSource.c_str())");

    const TextureSlice slice = texture != nullptr ? FindTextureSlice(texture->m_cacheIndex) : TextureSlice{};
    const Texture* source = m_copiedTexture.get();
    const UInt32 sourceIndex = source != nullptr ? source->m_cacheIndex : Texture::NO_CACHE_INDEX;
    const UInt32 dither = m_ditherColors ? 1 : 0;
    const UInt32 flip = m_flipTexture ? 1 : 0;
    const UInt32 dimensions[2] = {slice.m_array != nullptr ? slice.m_array->m_width : 0,
                                  slice.m_array != nullptr ? slice.m_array->m_height : 0};
    program.setValue(program.SourceBuffer, &sourceIndex, sizeof(sourceIndex));
    program.setValue(program.DitherColors, &dither, sizeof(dither));
    program.setValue(program.FlipTexture, &flip, sizeof(flip));
    program.setValue(program.DestinationBuffer, &slice.m_slice, sizeof(slice.m_slice));
    program.setValue(program.BufferDimensions, dimensions, sizeof(dimensions));
    program.setResource(program.ConstantBuffer, Rendering::Internal::ToResourceAccess(constants));
    program.setShader(program.PixelShader, &m_shader);
    if (slice.m_array == nullptr)
        return ERROR_CODE_NONE;
    if (const ErrorCode code = pass.bindOutput(program.OutputBuffer, *slice.m_array, 0); code != ERROR_CODE_NONE)
        return code;
    return pass.dispatch(GetKernelGenerateTexture(), dimensions[0], dimensions[1]);
}

GenerateVideoComponent::GenerateVideoComponent(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureGeneratorBase(texture, system, &GetTypeRecord<GenerateVideoComponent>())
{
}

ErrorCode GenerateVideoComponent::generate(Scene&) { return ERROR_CODE_NONE; }
} // namespace Framework::Texturing
