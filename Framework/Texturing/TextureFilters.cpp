/*
 * Runs texture filters as compute passes that read and write level 0 of the texture's own slice in
 * the cache. Each filter() that draws picks a kernel, packs its settings into FilterInputs and
 * hands them to RunFilter, which sets the shared FilterTexture program's parameters and dispatches
 * over the slice. CodeFilter first merges the user's snippet with its bindings into a shader and a
 * constant buffer. TexturePass brackets the pass, so parameters set here do not outlive it.
 */
#include "Framework/Texturing/TextureFilters.h"

#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Texturing/Internal/TexturePasses.h"

#include <algorithm>
#include <cstring>

namespace Framework::Texturing
{
namespace
{
using Internal::FilterTextureProgram;
using Internal::g_filterTextureProgram;

// An unset reference becomes NO_CACHE_INDEX, so the kernel receives an index in either case and
// the caller needs no null test.
UInt32 CacheIndexOf(const ObjectRef<Texture>& texture)
{
    const Texture* record = texture.get();
    return record != nullptr ? record->m_cacheIndex : Texture::NO_CACHE_INDEX;
}

// The kernel-specific inputs of one filter pass.
struct FilterInputs
{
    Rendering::Kernel* m_kernel;
    // Raw 32-bit words: an integer index or the bits of floats, depending on the kernel. Words a
    // filter does not set stay zero.
    UInt32 m_params[4] = {};                         // "Params", as the kernel reads it
    // Borrowed, like m_shader: both must stay alive until RunFilter returns.
    const Rendering::BufferRange* m_constants = nullptr; // the code filter's parameter values
    const Rendering::Shader* m_shader = nullptr;         // replaces the default texture shader
    // Set it only together with m_shader, because the compile check in RunFilter then dereferences
    // that pointer. For the other filters the flag is false and the check is skipped.
    bool m_userCode = false;                             // m_shader holds the user's code
};

// Blends the kernel's colour into level 0 of the filter's texture slice.
ErrorCode RunFilter(TextureFilterBase& filter, const FilterInputs& inputs)
{
    FilterTextureProgram& program = g_filterTextureProgram;
    const Texture* texture = filter.m_object.get();
    // Must precede the setValue calls: its destructor returns the parameters to their declared
    // state on every return path below.
    Internal::TexturePass pass(program, texture);
    const Internal::TextureSlice slice =
        texture != nullptr ? Internal::FindTextureSlice(texture->m_cacheIndex) : Internal::TextureSlice{};
    // Taken from the array, not the texture, so the dispatch covers the whole slice. Without a
    // slice both are 0, and the function returns before dispatching.
    const UInt32 dimensions[2] = {slice.m_array != nullptr ? slice.m_array->m_width : 0,
                                  slice.m_array != nullptr ? slice.m_array->m_height : 0};
    if (texture != nullptr)
    {
        const UInt32 mask = CacheIndexOf(filter.m_blendMask);
        program.setValue(program.BlendMask, &mask, sizeof(mask));
        program.setValue(program.BufferDimensions, dimensions, sizeof(dimensions));
        program.setShader(program.TextureShader,
                          inputs.m_shader != nullptr ? inputs.m_shader : Internal::GetDefaultTextureShader());
        program.setValue(program.BlendChannels, &filter.m_blendChannels, sizeof(filter.m_blendChannels));
        program.setValue(program.BlendAmount, &filter.m_blendAmount, sizeof(filter.m_blendAmount));
        program.setValue(program.BlendMode, &filter.m_blendMode, sizeof(filter.m_blendMode));
        if (inputs.m_constants != nullptr)
            program.setResource(program.ConstantBuffer, Rendering::Internal::ToResourceAccess(*inputs.m_constants));
    }
    program.setValue(program.Params, inputs.m_params, sizeof(inputs.m_params));
    program.setValue(program.TextureIndex, &slice.m_slice, sizeof(slice.m_slice));
    if (slice.m_array == nullptr)
        return ERROR_CODE_NONE;
    // The same array is bound as input and, below, as output: the filter works in place, so
    // successive filters build on each other's result.
    program.setResource(program.InputBuffer, Rendering::ShaderResourceAccess{slice.m_array, nullptr, 0, 0, 0});
    if (const ErrorCode code = pass.bindOutput(program.OutputBuffer, *slice.m_array, 0); code != ERROR_CODE_NONE)
        return code;
    // Code that does not compile leaves the texture as the generators and the filters before made it.
    if (inputs.m_userCode && !filter.m_snippetCheck.passes(inputs.m_shader->m_identifier, program, inputs.m_kernel, true,
                                                           {"Code filter", filter.m_nodeName.c_str(), "is left out",
                                                            "its code", program.m_name}))
        return ERROR_CODE_NONE;
    // One invocation per texel of level 0; a 512x256 slice passes 512 and 256, and dispatch works
    // out the groups.
    return pass.dispatch(inputs.m_kernel, dimensions[0], dimensions[1]);
}
} // namespace

BlendFilter::BlendFilter(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureFilterBase(texture, system, &GetTypeRecord<BlendFilter>())
{
}

ErrorCode BlendFilter::filter(Scene&)
{
    FilterInputs inputs{Internal::GetKernelBlend()};
    // The first word carries the cache index of the texture to blend in, or NO_CACHE_INDEX when
    // none is set.
    inputs.m_params[0] = CacheIndexOf(m_colorTexture);
    return RunFilter(*this, inputs);
}

BlurFilter::BlurFilter(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureFilterBase(texture, system, &GetTypeRecord<BlurFilter>())
{
}

ErrorCode BlurFilter::filter(Scene&) { return ERROR_CODE_NONE; }

CodeFilter::CodeFilter(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureFilterBase(texture, system, &GetTypeRecord<CodeFilter>())
{
}

ErrorCode CodeFilter::filter(Scene&)
{
    // A source that is not a snippet ends the filter without an error code, so the caller does not
    // see a failure.
    if (m_shader.create(m_shaderSource.c_str(), "main") != ERROR_CODE_NONE)
        return ERROR_CODE_NONE;
    const Rendering::Shader* source = &m_shader;
    const Procedurals::Internal::Bindings* bindings = &m_bindings;
    // The count sizes the buffer that merge fills below, so both calls must get the same source
    // and bindings.
    const UInt32 constantCount =
        Procedurals::Internal::ShaderMerger::CountBindings(&source, &bindings, 1, nullptr, nullptr);
    // At least one 16-byte element is requested, so a snippet without parameters still gets a
    // valid range: a count of 0 allocates 1, a count of 3 allocates 3.
    const Rendering::BufferRange constants =
        Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(std::max(constantCount, 1u));
    auto* values = static_cast<glm::vec4*>(constants.getMappedData());
    if (values == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                              "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount)");
    Procedurals::Internal::ShaderMerger merger;
    // Does two things at once: writes the parameter values through the mapped pointer and builds
    // the shader that reads them.
    merger.merge(&source, &bindings, 1, &m_mergedShader, values, nullptr, nullptr);
    if (m_mergedShader.isEmpty())
        return ERROR_CODE_OUT_OF_MEMORY; // the merger reported why

    FilterInputs inputs{Internal::GetKernelCode()};
    // Points at a local, which is fine because RunFilter uses it before this function returns.
    inputs.m_constants = &constants;
    inputs.m_shader = &m_mergedShader;
    inputs.m_userCode = true;
    return RunFilter(*this, inputs);
}

ColorFilter::ColorFilter(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureFilterBase(texture, system, &GetTypeRecord<ColorFilter>())
{
}

ErrorCode ColorFilter::filter(Scene&)
{
    FilterInputs inputs{Internal::GetKernelColor()};
    // Copies the bits of the four floats without converting them: a red of 1.0 arrives as
    // 0x3F800000, not as the integer 1.
    std::memcpy(inputs.m_params, &m_color, sizeof(inputs.m_params));
    return RunFilter(*this, inputs);
}

GammaFilter::GammaFilter(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureFilterBase(texture, system, &GetTypeRecord<GammaFilter>())
{
}

ErrorCode GammaFilter::filter(Scene&)
{
    FilterInputs inputs{Internal::GetKernelGamma()};
    // Fills just the first word, as the size is that of one float; the other three stay zero.
    std::memcpy(inputs.m_params, &m_gamma, sizeof(m_gamma));
    return RunFilter(*this, inputs);
}
} // namespace Framework::Texturing
