// An image parameter that a program declares written only is bound GL_WRITE_ONLY, where a load or
// an atomic is undefined (and one declared read only GL_READ_ONLY, where a store is): llvmpipe
// reads and writes them all the same, hardware drivers need not. Every program alive in the
// engine is compiled here, each kernel in the text the engine assembles for it, with those images
// declared `writeonly` (or `readonly`): the compiler then refuses every use beyond the binding.

#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/ProgramList.h"
#include "Framework/Rendering/ShaderSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ProgramImageAccessGLTest
{
using namespace Framework;
using namespace Framework::Rendering;

constexpr const char* kStageNames[SHADER_STAGE_COUNT] = {"compute", "fragment", "geometry", "vertex"};

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The `_kernel void Name` directives of a stage text.
std::vector<std::string> KernelNames(const char* text)
{
    std::vector<std::string> names;
    if (text == nullptr)
        return names;
    ShaderSourceReader reader(text, UInt32(std::strlen(text)), nullptr, 0, 0);
    ShaderSourceScanner scanner(&reader);
    while (scanner.next() != SHADER_DIRECTIVE_END)
        if (scanner.m_kind == SHADER_DIRECTIVE_KERNEL)
            names.emplace_back(scanner.m_name);
    return names;
}

// The identifiers on the text's conditional lines (#if, #ifdef, #ifndef, #elif).
std::set<std::string> ConditionNames(const char* text)
{
    std::set<std::string> names;
    std::istringstream lines(text != nullptr ? text : "");
    for (std::string line; std::getline(lines, line);)
    {
        const size_t hash = line.find_first_not_of(" \t");
        // "#if", "#ifdef", "#ifndef" and "#elif" all start with one of the two.
        if (hash == std::string::npos || line[hash] != '#' ||
            (line.compare(hash + 1, 2, "if") != 0 && line.compare(hash + 1, 4, "elif") != 0))
            continue;
        for (size_t i = hash + 1; i < line.size();)
        {
            if (!IsIdentifierChar(line[i]))
            {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < line.size() && IsIdentifierChar(line[i]))
                ++i;
            names.insert(line.substr(start, i - start));
        }
    }
    return names;
}

bool IsImageType(const std::string& word)
{
    static const char* const kShapes[] = {"1D",      "2D",      "3D",        "2DRect", "Cube",     "Buffer",
                                          "1DArray", "2DArray", "CubeArray", "2DMS",   "2DMSArray"};
    std::string shape = word;
    if (shape.compare(0, 6, "iimage") == 0 || shape.compare(0, 6, "uimage") == 0)
        shape.erase(0, 1);
    if (shape.compare(0, 5, "image") != 0)
        return false;
    shape.erase(0, 5);
    return std::any_of(std::begin(kShapes), std::end(kShapes), [&](const char* s) { return shape == s; });
}

// What a binding of each access grants an image, and the qualifier that makes the compiler hold
// the GLSL to it.
struct ImageAccess
{
    UInt32 m_access;
    const char* m_qualifier;
    const char* m_description;
};
constexpr ImageAccess kAccesses[] = {
    {SHADER_PARAMETER_ACCESS_WRITE, "writeonly", "declared written only (bound GL_WRITE_ONLY) but its GLSL reads it"},
    {SHADER_PARAMETER_ACCESS_READ, "readonly", "declared read only (bound GL_READ_ONLY) but its GLSL writes it"},
};

struct Image
{
    std::string m_name;
    const ImageAccess* m_access;
};

// `text` with the image's qualifier before the image type of every declaration of it; `declared`
// tells whether there was one.
std::string Qualified(const std::string& text, const Image& image, bool& declared)
{
    const std::string& name = image.m_name;
    std::string result;
    result.reserve(text.size() + 64);
    declared = false;
    size_t copied = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + name.size()))
    {
        const size_t end = at + name.size();
        if ((at > 0 && IsIdentifierChar(text[at - 1])) || (end < text.size() && IsIdentifierChar(text[end])))
            continue;
        size_t typeEnd = at;
        while (typeEnd > 0 && std::isspace(static_cast<unsigned char>(text[typeEnd - 1])))
            --typeEnd;
        size_t typeStart = typeEnd;
        while (typeStart > 0 && IsIdentifierChar(text[typeStart - 1]))
            --typeStart;
        if (typeStart == typeEnd || !IsImageType(text.substr(typeStart, typeEnd - typeStart)))
            continue;
        result.append(text, copied, typeStart - copied);
        result += image.m_access->m_qualifier;
        result += ' ';
        copied = typeStart;
        declared = true;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

bool Mentions(std::string line, const char* word)
{
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return line.find(word) != std::string::npos;
}

// What the compiler refuses of a qualified text beyond what it refuses of the text as it is: its
// errors when that compiles; else the errors about a memory qualifier that it did not give (a text
// may not compile as it is: a shader slot without a snippet, a switch meant for another).
std::vector<std::string> NewErrors(const std::string& log, const std::string& baseline, bool baselineCompiles)
{
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (Mentions(line, "error") &&
            (baselineCompiles || ((Mentions(line, "writeonly") || Mentions(line, "readonly")) &&
                                  baseline.find(line) == std::string::npos)))
            errors.push_back(line);
    // A compiler that words its refusals otherwise still refuses.
    if (errors.empty() && baselineCompiles)
        errors.push_back(log);
    return errors;
}

// The switches by name: two modules' switches of one name make one define.
std::vector<ContextSwitch*> SwitchesNamed(const std::string& name)
{
    std::vector<ContextSwitch*> switches;
    for (ContextSwitch* s = ContextSwitch::GetFirst(); s != nullptr; s = s->m_next)
        if (name == s->m_name)
            switches.push_back(s);
    return switches;
}

struct Walk
{
    UInt32 m_texts = 0; // stage texts that declare one of their program's images, compiled
    std::set<std::string> m_programs;
    std::set<std::string> m_reported; // "program/image", each failure once
};

// One variant of one kernel: each stage text that declares one of the program's images compiled
// with every such image qualified by its access; a refusal that the text as it is does not have
// is a failure, found image by image, naming the program, kernel, variant and image.
void CheckVariant(Program& program, const Kernel& kernel, bool compute, const std::vector<Image>& images,
                  const std::string& variant, Walk& walk)
{
    PreprocessedSources sources;
    Rendering::Internal::AssembleStageTexts(program, &kernel, compute, sources);
    for (UInt32 stage = 0; stage < SHADER_STAGE_COUNT; ++stage)
    {
        if (sources.m_sources[stage] == nullptr)
            continue;
        const std::string text = sources.m_sources[stage];
        std::string all = text;
        std::vector<const Image*> declaredImages;
        for (const Image& image : images)
        {
            bool declared = false;
            all = Qualified(all, image, declared);
            if (declared)
                declaredImages.push_back(&image);
        }
        if (declaredImages.empty())
            continue;
        ++walk.m_texts;
        walk.m_programs.insert(program.m_name);
        std::string log, baseline;
        if (Rendering::Internal::CompileStageText(stage, all.c_str(), log))
            continue;
        const bool compiles = Rendering::Internal::CompileStageText(stage, text.c_str(), baseline);
        if (NewErrors(log, baseline, compiles).empty())
            continue;
        for (const Image* image : declaredImages)
        {
            bool declared = false;
            const std::string one = Qualified(text, *image, declared);
            std::string oneLog;
            if (Rendering::Internal::CompileStageText(stage, one.c_str(), oneLog))
                continue;
            const std::vector<std::string> errors = NewErrors(oneLog, baseline, compiles);
            if (!errors.empty() && walk.m_reported.insert(std::string(program.m_name) + "/" + image->m_name).second)
                ADD_FAILURE() << "program `" << program.m_name << "', image `" << image->m_name << "' is "
                              << image->m_access->m_description << " (kernel `" << kernel.m_name << "', "
                              << kStageNames[stage] << " stage, " << variant << "):\n  " << errors[0];
        }
    }
    sources.destroy();
}

// Every kernel of every program in the default variant and with each switch its texts test
// turned the other way: an image may only be used as its binding allows.
TEST(ProgramImageAccess, NoImageIsUsedBeyondWhatItsParameterIsBoundFor)
{
    std::set<std::string> switchNames;
    for (ContextSwitch* s = ContextSwitch::GetFirst(); s != nullptr; s = s->m_next)
        switchNames.insert(s->m_name);

    Walk walk;
    for (UInt32 p = 0; p < GetProgramCount(); ++p)
    {
        Program& program = *GetProgram(p);
        std::vector<Image> images;
        for (UInt32 i = 0; i < program.m_parameterCount; ++i)
            for (const ImageAccess& access : kAccesses)
                if (program.m_parameters[i].m_access == access.m_access)
                    images.push_back({program.m_parameters[i].m_name, &access});
        const Program::SourceEntry* const entries[SHADER_STAGE_COUNT] = {program.m_computeSource, program.m_fragmentSource,
                                                                         program.m_geometrySource, program.m_vertexSource};
        std::set<std::string> computeKernels, graphicsKernels, conditions;
        for (UInt32 stage = 0; stage < SHADER_STAGE_COUNT; ++stage)
        {
            const char* text = entries[stage] != nullptr ? entries[stage]->m_text : nullptr;
            for (const std::string& name : KernelNames(text))
                (stage == SHADER_STAGE_COMPUTE ? computeKernels : graphicsKernels).insert(name);
            for (const std::string& name : ConditionNames(text))
                if (switchNames.count(name) != 0)
                    conditions.insert(name);
        }
        for (const auto* kernels : {&computeKernels, &graphicsKernels})
            for (const std::string& name : *kernels)
            {
                Kernel kernel;
                kernel.m_name = name.c_str();
                const bool compute = kernels == &computeKernels;
                CheckVariant(program, kernel, compute, images, "default switches", walk);
                for (const std::string& condition : conditions)
                {
                    const std::vector<ContextSwitch*> switches = SwitchesNamed(condition);
                    const bool enabled = !switches.front()->m_enabled;
                    std::list<ScopedContextSwitch> flipped;
                    for (ContextSwitch* s : switches)
                        flipped.emplace_back(*s, enabled);
                    CheckVariant(program, kernel, compute, images, condition + (enabled ? " on" : " off"), walk);
                }
            }
    }
    // The walk reached the engine's programs: the denoisers' and the photon gather's among them.
    for (const char* name : {"DenoiseDiffuse", "DenoiseSpecular", "GIDenoise", "PhotonMapping", "Pathtracing"})
        EXPECT_EQ(walk.m_programs.count(name), 1u) << name;
    EXPECT_GT(walk.m_texts, 300u);
}
} // namespace ProgramImageAccessGLTest
