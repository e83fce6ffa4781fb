/*
 * Turns a component's live generator slots into one pixel shader. MergedGenerators gathers
 * borrowed pointers to the slots' shaders and bindings, makes its own merged copy of each shader
 * and writes their constants into the constant ring. The component's methods then paste the copies
 * into one source under numbered names, add a main that calls them in slot order, and compile it.
 * Merging has to come before writing, because an empty copy is left out of the source.
 */
#include "Framework/Compositing/MergedGenerators.h"

#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/Rendering.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace Framework::Compositing
{
namespace Internal
{
MergedGenerators::MergedGenerators(const CompositingComponentBase& component)
{
    // Counted first to size the three lists; the fill loop below applies the same isLive test, so
    // it stays within them.
    UInt32 count = 0;
    for (const Procedurals::Internal::GeneratorSlot& generator : component.m_generators)
        count += generator.isLive() ? 1 : 0;
    if (count == 0)
        return;
    m_sources = static_cast<const Rendering::Shader**>(std::malloc(sizeof(*m_sources) * count));
    m_bindings = static_cast<const Procedurals::Internal::Bindings**>(std::malloc(sizeof(*m_bindings) * count));
    m_merged = static_cast<Rendering::Shader*>(std::malloc(sizeof(Rendering::Shader) * count));
    // Some of the lists may have been allocated and others not. free accepts null, so all three
    // are released, and nulling them keeps the destructor from freeing them twice.
    if (m_sources == nullptr || m_bindings == nullptr || m_merged == nullptr)
    {
        std::free(m_sources);
        std::free(m_bindings);
        std::free(m_merged);
        m_sources = nullptr;
        m_bindings = nullptr;
        m_merged = nullptr;
        m_isValid = false;
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the merge lists of %u generators", count);
        return;
    }
    for (const Procedurals::Internal::GeneratorSlot& generator : component.m_generators)
    {
        if (!generator.isLive())
            continue;
        m_sources[m_count] = generator.m_shader;
        m_bindings[m_count] = generator.m_bindings;
        // The memory is raw, so each Shader is constructed in place; m_count rises with it, which
        // lets the destructor destroy exactly those that exist.
        new (m_merged + m_count++) Rendering::Shader();
    }
}

MergedGenerators::~MergedGenerators()
{
    for (UInt32 i = 0; i < m_count; ++i)
        m_merged[i].~Shader(); // destroys what was created
    std::free(m_sources);
    std::free(m_bindings);
    std::free(m_merged);
}

UInt32 MergedGenerators::countConstants() const
{
    return Procedurals::Internal::ShaderMerger::CountBindings(m_sources, m_bindings, m_count, nullptr, nullptr);
}

void MergedGenerators::merge(glm::vec4* constants)
{
    if (m_count == 0)
        return;
    // Failures are reported inside ("Failed to create mergeable shader"); that copy stays empty.
    Procedurals::Internal::ShaderMerger merger;
    merger.merge(m_sources, m_bindings, m_count, m_merged, constants, nullptr, nullptr);
}

ErrorCode MergedGenerators::mergeIntoConstantRing(Rendering::BufferRange& constants)
{
    constants = {};
    if (!m_isValid)
        return ERROR_CODE_OUT_OF_MEMORY;
    // With a count of 0 the range stays empty, and merge still runs to make the shader copies.
    const UInt32 count = countConstants();
    if (count != 0)
    {
        // A failed growth of the ring is reported there and leaves the range empty.
        constants = Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(count);
        if (constants.getMappedData() == nullptr)
            return ERROR_CODE_OUT_OF_MEMORY;
    }
    merge(static_cast<glm::vec4*>(constants.getMappedData()));
    return ERROR_CODE_NONE;
}

bool MergedGenerators::isMerged(UInt32 i) const
{
    return i < m_count && !m_merged[i].isEmpty() && m_merged[i].m_sourcePrefix != nullptr &&
           m_merged[i].m_sourceSuffix != nullptr;
}
} // namespace Internal

ErrorCode CompositingComponentBase::updatePixelShader(Rendering::Shader& shader, std::string& source,
                                                       Rendering::BufferRange& constants) const
{
    Internal::MergedGenerators merged(*this);
    // A failed merge returns here, before the source is cleared or the shader created.
    FW_TRY(merged.mergeIntoConstantRing(constants));
    writePixelShaderSource(source, merged);
    if (const ErrorCode code = shader.create(source.c_str()))
        return FW_CALL_FAILED(code, "m_shader.create(m_shaderSource.c_str())");
    return ERROR_CODE_NONE;
}

void CompositingComponentBase::writePixelShaderSource(std::string& source,
                                                      const Internal::MergedGenerators& merged) const
{
    source.clear();
    // Only merged copies take a number: if the second of three failed, the first and third become
    // _gen_0 and _gen_1. writeGeneratorCalls has to skip and count the same way, or main would
    // call functions that do not exist.
    UInt32 number = 0;
    for (UInt32 i = 0; i < merged.getCount(); ++i)
    {
        if (!merged.isMerged(i))
            continue;
        char name[32];
        std::snprintf(name, sizeof(name), "_gen_%u", number++);
        const Rendering::Shader& shader = merged.getMerged(i);
        source.append(shader.m_sourcePrefix).append(name).append(shader.m_sourceSuffix).append("\r\n");
    }
    // With no merged generator the body makes no call and main returns color unchanged.
    source.append("vec4 main(in vec2 uv, inout vec4 color)\r\n{\r\n    vec3 uvw = vec3(uv, 0.5f);\r\n");
    writeGeneratorCalls(source, merged);
    source.append("    return color;\r\n}\r\n");
}

void CompositingComponentBase::writeGeneratorCalls(std::string& source, const Internal::MergedGenerators& merged) const
{
    UInt32 number = 0;
    for (UInt32 i = 0; i < merged.getCount(); ++i)
    {
        if (!merged.isMerged(i))
            continue;
        // Room for the largest UInt32: with its ten digits the line has 34 characters, so snprintf
        // cuts nothing off and length is the true size.
        char line[64];
        const int length = std::snprintf(line, sizeof(line), "    _gen_%u(uvw, color);\r\n", number++);
        source.append(line, static_cast<size_t>(length));
    }
}
} // namespace Framework::Compositing
