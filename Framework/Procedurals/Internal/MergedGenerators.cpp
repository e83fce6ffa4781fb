/*
 * Turns the live generators of a slot list into the text of one pixel shader. The constructor
 * gathers their shaders and parameter lists, merge() makes a mergeable copy of each, and the
 * writers emit one numbered function per copy and a main that calls them in list order. Merging
 * has to come before writing, because only entries with a merged copy are written.
 * createPixelShader() builds the result and falls back to a shader without generators when the
 * check does not pass.
 */
#include "Framework/Procedurals/Internal/MergedGenerators.h"

#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/Program.h"

#include <cstdio>

namespace Framework::Procedurals::Internal
{
MergedGenerators::MergedGenerators(const Vector<GeneratorSlot>& generators)
{
    UInt32 count = 0;
    for (const GeneratorSlot& generator : generators)
        count += generator.isLive() ? 1 : 0;
    if (count == 0)
        return;
    AppendCodeGeneratorNames(m_codeNames, generators);
    if (!m_slots.reserve(count))
    {
        m_isValid = false;
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the merge lists of %u generators", count);
        return;
    }
    // m_count rises only as entries are filled, so it stays 0 when the reservation above fails and
    // the other methods then see an empty list.
    for (const GeneratorSlot& generator : generators)
    {
        if (!generator.isLive())
            continue;
        m_slots.m_shaders[m_count] = generator.m_shader;
        m_slots.m_bindingTables[m_count++] = generator.m_bindings;
    }
}

UInt32 MergedGenerators::countConstants() const
{
    return ShaderMerger::CountBindings(m_slots.m_shaders, m_slots.m_bindingTables, m_count, nullptr, nullptr);
}

void MergedGenerators::merge(glm::vec4* constants, const char* constantBufferName)
{
    if (m_count == 0)
        return;
    // Failures are reported inside ("Failed to create mergeable shader"); that copy stays empty.
    ShaderMerger merger(constantBufferName);
    merger.merge(m_slots.m_shaders, m_slots.m_bindingTables, m_count, m_slots.m_mergedShaders, constants, nullptr,
                 nullptr);
}

bool MergedGenerators::isMerged(UInt32 i) const
{
    // Both halves of the source are needed, because the function's name is written between them.
    const Rendering::Shader* merged = m_slots.m_mergedShaders;
    return i < m_count && !merged[i].isEmpty() && merged[i].m_sourcePrefix != nullptr &&
           merged[i].m_sourceSuffix != nullptr;
}

void MergedGenerators::writePixelShader(std::string& source) const
{
    source.clear();
    writeGeneratorDefinitions(source);
    source.append("vec4 main(in vec2 uv, inout vec4 color)\r\n{\r\n    vec3 uvw = vec3(uv, 0.5f);\r\n");
    writeGeneratorCalls(source);
    source.append("    return color;\r\n}\r\n");
}

void MergedGenerators::writeGeneratorDefinitions(std::string& source) const
{
    // Counts written functions, not list positions: if the second of three copies failed, the
    // first and third become _gen_0 and _gen_1. writeGeneratorCalls must skip the same entries, or
    // its calls would name the wrong functions.
    UInt32 number = 0;
    for (UInt32 i = 0; i < m_count; ++i)
    {
        if (!isMerged(i))
            continue;
        char name[32];
        std::snprintf(name, sizeof(name), "_gen_%u", number++);
        const Rendering::Shader& merged = m_slots.m_mergedShaders[i];
        source.append(merged.m_sourcePrefix).append(name).append(merged.m_sourceSuffix).append("\r\n");
    }
}

void MergedGenerators::writeGeneratorCalls(std::string& source) const
{
    UInt32 number = 0;
    for (UInt32 i = 0; i < m_count; ++i)
    {
        if (!isMerged(i))
            continue;
        char line[64];
        const int length = std::snprintf(line, sizeof(line), "    _gen_%u(uvw, color);\r\n", number++);
        // Even a ten-digit number gives a line of 34 characters, so nothing is cut and length is
        // what was really written.
        source.append(line, static_cast<size_t>(length));
    }
}

ErrorCode MergedGenerators::createPixelShader(Rendering::Shader& shader, std::string& source,
                                              Rendering::Program& program, UInt32 slot, const Rendering::Kernel* kernel,
                                              bool compute, Rendering::SnippetCheck& check,
                                              Rendering::LeftOutReport report)
{
    for (bool withGenerators : {true, false})
    {
        // This lasts beyond the call: countConstants() gives the count for an empty list from here
        // on, and later texts hold no generator either.
        if (!withGenerators)
            m_count = 0; // what writes texts then writes no generator
        writePixelShader(source);
        if (const ErrorCode code = shader.create(source.c_str()); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, "m_shader.create(m_shaderSource.c_str())");
        program.setShader(slot, &shader);
        report.m_culprit = m_codeNames.c_str();
        // The check runs only in the first round and only if user-written generators are present;
        // the second round's shader is kept unchecked, so the loop ends there.
        if (!withGenerators || m_codeNames.empty() ||
            check.passes(shader.m_identifier, program, kernel, compute, report))
            break;
    }
    return ERROR_CODE_NONE;
}
} // namespace Framework::Procedurals::Internal
