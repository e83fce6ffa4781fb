#pragma once

// What the tests that walk every program read of its stage texts: the directives the engine's
// scanner finds (kernels, shader slots), the switches the texts test, and the switches by name.

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/ShaderSource.h"

#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ZorvaTest
{
// The names of one kind of directive (SHADER_DIRECTIVE_KERNEL, SHADER_DIRECTIVE_SHADER_SLOT) in a
// stage text.
inline std::set<std::string> DirectiveNames(const char* text, Framework::UInt32 kind)
{
    std::set<std::string> names;
    if (text == nullptr)
        return names;
    Framework::Rendering::ShaderSourceReader reader(text, Framework::UInt32(std::strlen(text)), nullptr, 0, 0);
    Framework::Rendering::ShaderSourceScanner scanner(&reader);
    while (scanner.next() != Framework::Rendering::SHADER_DIRECTIVE_END)
        if (scanner.m_kind == kind)
            names.insert(scanner.m_name);
    return names;
}

// The switches whose names a text's conditional lines (#if, #ifdef, #ifndef, #elif) test.
inline std::set<std::string> TestedSwitches(const char* text)
{
    std::set<std::string> switches;
    for (auto* s = Framework::Rendering::ContextSwitch::GetFirst(); s != nullptr; s = s->m_next)
        switches.insert(s->m_name);
    const auto isIdentifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    std::set<std::string> tested;
    std::istringstream lines(text != nullptr ? text : "");
    for (std::string line; std::getline(lines, line);)
    {
        const size_t hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line[hash] != '#' ||
            (line.compare(hash + 1, 2, "if") != 0 && line.compare(hash + 1, 4, "elif") != 0))
            continue;
        for (size_t i = hash + 1; i < line.size();)
        {
            if (!isIdentifier(line[i]))
            {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < line.size() && isIdentifier(line[i]))
                ++i;
            if (switches.count(line.substr(start, i - start)) != 0)
                tested.insert(line.substr(start, i - start));
        }
    }
    return tested;
}

// The switches of a name: two modules' switches of one name make one define.
inline std::vector<Framework::Rendering::ContextSwitch*> SwitchesNamed(const std::string& name)
{
    std::vector<Framework::Rendering::ContextSwitch*> named;
    for (auto* s = Framework::Rendering::ContextSwitch::GetFirst(); s != nullptr; s = s->m_next)
        if (name == s->m_name)
            named.push_back(s);
    return named;
}

// A program's stage entries in stage order.
inline std::vector<const Framework::Rendering::Program::SourceEntry*> StageEntries(const Framework::Rendering::Program& program)
{
    return {program.m_computeSource, program.m_fragmentSource, program.m_geometrySource, program.m_vertexSource};
}
} // namespace ZorvaTest
