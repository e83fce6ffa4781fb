#include "Framework/Texturing/TextureGenerators.h"

#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Texturing/Internal/TexturePasses.h"

#include <glm/vec4.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace Framework::Texturing
{
namespace
{
using Procedurals::Internal::Bindings;
using Rendering::Shader;

// The merged copies of one call's snippets, alive for the call only.
class MergedShaders
{
public:
    explicit MergedShaders(UInt32 count)
        : m_shaders(count != 0 ? static_cast<Shader*>(std::malloc(sizeof(Shader) * count)) : nullptr),
          m_count(m_shaders != nullptr ? count : 0)
    {
        for (UInt32 i = 0; i < m_count; ++i)
            new (m_shaders + i) Shader();
    }
    ~MergedShaders()
    {
        for (UInt32 i = 0; i < m_count; ++i)
            m_shaders[i].~Shader();
        std::free(m_shaders);
    }
    MergedShaders(const MergedShaders&) = delete;
    MergedShaders& operator=(const MergedShaders&) = delete;

    Shader* m_shaders;
    UInt32 m_count;
};

void AppendGenerator(std::string& text, const Shader& merged, UInt32 number)
{
    char name[32];
    std::snprintf(name, sizeof(name), "_gen_%u", number);
    if (merged.isEmpty())
    {
        // The generator could not be merged: an empty one keeps the text well formed.
        text.append("void ").append(name).append("(in vec3 uvw, inout vec4 color)\r\n{\r\n}\r\n");
        return;
    }
    text.append(merged.m_sourcePrefix).append(name).append(merged.m_sourceSuffix).append("\r\n");
}
} // namespace

GenerateTextureComponent::GenerateTextureComponent(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureGeneratorBase(texture, system, &GetTypeRecord<GenerateTextureComponent>())
{
}

ErrorCode GenerateTextureComponent::generate(Scene&)
{
    using namespace Internal;
    using Rendering::RenderInterface;
    m_shaderSource.clear();

    Vector<const Shader*> sources;
    Vector<const Bindings*> bindings;
    for (const Procedurals::Internal::GeneratorSlot& slot : m_generators)
        if (slot.isLive())
        {
            sources.pushBack(slot.m_shader);
            bindings.pushBack(slot.m_bindings);
        }
    const UInt32 count = sources.size();
    MergedShaders merged(count);
    if (merged.m_count != count)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate %u merged generator records", count);

    GenerateTextureProgram& program = g_generateTextureProgram;
    const Texture* texture = m_object.get();
    TexturePass pass(program, texture);

    const UInt32 constantCount = Procedurals::Internal::ShaderMerger::CountBindings(sources.data(), bindings.data(),
                                                                                    count, nullptr, nullptr);
    // One element at least, so the program's constant block is always bound to something.
    const Rendering::BufferRange constants =
        RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(std::max(constantCount, 1u));
    auto* values = static_cast<glm::vec4*>(constants.getMappedData());
    if (values == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                              "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount)");
    Procedurals::Internal::ShaderMerger merger;
    merger.merge(sources.data(), bindings.data(), count, merged.m_shaders, values, nullptr, nullptr);

    for (UInt32 j = 0; j < count; ++j)
        AppendGenerator(m_shaderSource, merged.m_shaders[j], j);
    m_shaderSource.append("vec4 main(in vec2 uv, inout vec4 color)\r\n{\r\n    vec3 uvw = vec3(uv, 0.5f);\r\n");
    char call[48];
    for (UInt32 j = 0; j < count; ++j)
    {
        std::snprintf(call, sizeof(call), "    _gen_%u(uvw, color);\r\n", j);
        m_shaderSource.append(call);
    }
    m_shaderSource.append("    return color;\r\n}\r\n");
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
