// An image or storage block that a program declares written only gets no barrier before it (and
// an image is bound GL_WRITE_ONLY, where a load or an atomic is undefined); one declared read only
// records no write, so whoever reads it next gets no barrier after it (and an image is bound
// GL_READ_ONLY, where a store is undefined). llvmpipe runs dispatches synchronously and reads and
// writes them all the same, hardware drivers need not. Every program alive in the engine is
// compiled here, each kernel in the text the engine assembles for it, with those images and
// blocks re-declared by their access: the compiler then refuses every use beyond it.

#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/ProgramList.h"
#include "Framework/Rendering/ShaderSource.h"
#include "Support/ProgramTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

bool IsMemoryQualifier(const std::string& word)
{
    for (const char* qualifier : {"coherent", "volatile", "restrict", "readonly", "writeonly"})
        if (word == qualifier)
            return true;
    return false;
}

size_t SkipSpace(const std::string& text, size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

size_t IdentifierEnd(const std::string& text, size_t at)
{
    while (at < text.size() && IsIdentifierChar(text[at]))
        ++at;
    return at;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = SkipSpace(text, 0);
    size_t last = text.size();
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// The name `macro(argument)` stands for under the text's last `#define macro(p) ...` before
// `before`, where the body pastes names and the parameter with `##` (the typed scan and
// reduction name their blocks so); empty for any other body.
std::string ExpandedName(const std::string& text, size_t before, const std::string& macro, const std::string& argument)
{
    const std::string directive = "#define " + macro + "(";
    const size_t at = text.rfind(directive, before);
    if (at == std::string::npos)
        return {};
    const size_t close = text.find(')', at);
    const size_t lineEnd = text.find_first_of("\r\n", at);
    if (close == std::string::npos || close > lineEnd)
        return {};
    const std::string parameter = Trimmed(text.substr(at + directive.size(), close - at - directive.size()));
    const std::string body = text.substr(close + 1, lineEnd == std::string::npos ? std::string::npos : lineEnd - close - 1);
    std::string name;
    for (size_t from = 0;;)
    {
        const size_t paste = body.find("##", from);
        const std::string token = Trimmed(body.substr(from, paste == std::string::npos ? std::string::npos : paste - from));
        if (token.empty() || IdentifierEnd(token, 0) != token.size())
            return {};
        name += token == parameter ? argument : token;
        if (paste == std::string::npos)
            return name;
        from = paste + 2;
    }
}

// A storage block declaration: from its layout or first qualifier through its closing brace.
struct StorageBlock
{
    std::string m_name;
    size_t m_start;   // the layout or the first memory qualifier, else the keyword
    size_t m_keyword; // `buffer`
    size_t m_open;    // its members' braces
    size_t m_close;
};

std::vector<StorageBlock> StorageBlocks(const std::string& text)
{
    std::vector<StorageBlock> blocks;
    const std::string keyword = "buffer";
    for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + keyword.size()))
    {
        if ((at > 0 && IsIdentifierChar(text[at - 1])) || IdentifierEnd(text, at) != at + keyword.size())
            continue;
        const size_t nameStart = SkipSpace(text, at + keyword.size());
        const size_t nameEnd = IdentifierEnd(text, nameStart);
        if (nameEnd == nameStart)
            continue;
        std::string name = text.substr(nameStart, nameEnd - nameStart);
        size_t open = SkipSpace(text, nameEnd);
        if (open < text.size() && text[open] == '(')
        {
            const size_t close = text.find(')', open);
            if (close == std::string::npos)
                continue;
            name = ExpandedName(text, at, name, Trimmed(text.substr(open + 1, close - open - 1)));
            open = SkipSpace(text, close + 1);
        }
        const size_t close = text.find('}', open);
        if (name.empty() || open >= text.size() || text[open] != '{' || close == std::string::npos)
            continue;
        // Back over the memory qualifiers and the layout before the keyword.
        size_t start = at;
        for (;;)
        {
            size_t end = start;
            while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
                --end;
            if (end > 0 && text[end - 1] == ')')
            {
                const size_t parenthesis = text.rfind('(', end - 1);
                size_t wordEnd = parenthesis;
                while (wordEnd > 0 && std::isspace(static_cast<unsigned char>(text[wordEnd - 1])))
                    --wordEnd;
                if (parenthesis != std::string::npos && wordEnd >= 6 && text.compare(wordEnd - 6, 6, "layout") == 0)
                {
                    start = wordEnd - 6;
                    continue;
                }
                break;
            }
            size_t wordStart = end;
            while (wordStart > 0 && IsIdentifierChar(text[wordStart - 1]))
                --wordStart;
            if (wordStart == end || !IsMemoryQualifier(text.substr(wordStart, end - wordStart)))
                break;
            start = wordStart;
        }
        blocks.push_back({name, start, at, open, close});
    }
    return blocks;
}

// What a parameter's access grants its image or storage block, and how its declaration is
// re-declared so that the compiler holds the GLSL to it.
struct ResourceAccess
{
    UInt32 m_access;
    const char* m_imageQualifier;
    const char* m_imageDescription;
    const char* m_blockDescription;
};
constexpr ResourceAccess kAccesses[] = {
    {SHADER_PARAMETER_ACCESS_WRITE, "writeonly", "declared written only (bound GL_WRITE_ONLY) but its GLSL reads it",
     "declared written only (no barrier waits for earlier writes before it) but its GLSL reads it"},
    {SHADER_PARAMETER_ACCESS_READ, "readonly", "declared read only (bound GL_READ_ONLY) but its GLSL writes it",
     "declared read only (later readers get no barrier after it) but its GLSL writes it"},
};

struct Resource
{
    std::string m_name;
    const ResourceAccess* m_access;
};

enum : UInt32
{
    DECLARED_IMAGE = 1,
    DECLARED_BLOCK = 2,
};

// A read-only block as a uniform block of the same members: std140 for std430, no memory
// qualifiers, a runtime-sized array given more elements than any constant index reaches.
std::string AsUniformBlock(const std::string& text, const StorageBlock& block)
{
    std::string head;
    for (size_t at = block.m_start; at < block.m_keyword;)
    {
        const size_t end = IdentifierEnd(text, at);
        if (end == at)
        {
            head += text[at++];
            continue;
        }
        const std::string word = text.substr(at, end - at);
        if (!IsMemoryQualifier(word))
            head += word == "std430" ? "std140" : word;
        at = end;
    }
    std::string members;
    for (size_t at = block.m_open; at <= block.m_close; ++at)
    {
        members += text[at];
        if (text[at] == '[' && text[SkipSpace(text, at + 1)] == ']')
            members += "65536";
    }
    return head + "uniform" + text.substr(block.m_keyword + 6, block.m_open - block.m_keyword - 6) + members;
}

// `text` with every declaration of the resource re-declared by its access; `declared` tells what
// was found (DECLARED_ bits). An image gets its qualifier before its type. A block declared
// written only gets `writeonly`: Mesa then refuses every read of its members (an atomic and an
// inout argument among them) and accepts .length() (the binding's size, not its contents) and an
// out argument. A block declared read only becomes a uniform block: Mesa would refuse an
// assignment to a `readonly` block's members but accept an atomic on them and their use as an out
// or inout argument, all writes, where a uniform block's members are refused all of them.
std::string Redeclared(const std::string& text, const Resource& resource, UInt32& declared)
{
    const std::string& name = resource.m_name;
    std::string result;
    result.reserve(text.size() + 64);
    declared = 0;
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
        result += resource.m_access->m_imageQualifier;
        result += ' ';
        copied = typeStart;
        declared |= DECLARED_IMAGE;
    }
    result.append(text, copied, std::string::npos);
    if (declared != 0)
        return result;

    const bool writeOnly = resource.m_access->m_access == SHADER_PARAMETER_ACCESS_WRITE;
    copied = 0;
    result.clear();
    for (const StorageBlock& block : StorageBlocks(text))
    {
        if (block.m_name != name)
            continue;
        result.append(text, copied, block.m_start - copied);
        if (writeOnly)
        {
            result.append(text, block.m_start, block.m_keyword - block.m_start);
            result += "writeonly ";
            copied = block.m_keyword;
        }
        else
        {
            result += AsUniformBlock(text, block);
            copied = block.m_close + 1;
        }
        declared |= DECLARED_BLOCK;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

bool Mentions(std::string line, const char* word)
{
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return line.find(word) != std::string::npos;
}

// Whether a compiler error is about a memory qualifier or about writing a uniform block's member.
bool IsAccessError(const std::string& line)
{
    for (const char* word : {"writeonly", "readonly", "write-only", "read-only", "atomic function"})
        if (Mentions(line, word))
            return true;
    return false;
}

// What the compiler refuses of a re-declared text beyond what it refuses of the text as it is:
// its errors when that compiles; else its access errors (a text may not compile as it is: a
// shader slot without a snippet, a switch meant for another).
std::vector<std::string> NewErrors(const std::string& log, const std::string& baseline, bool baselineCompiles)
{
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (Mentions(line, "error") &&
            (baselineCompiles || (IsAccessError(line) && baseline.find(line) == std::string::npos)))
            errors.push_back(line);
    // A compiler that words its refusals otherwise still refuses.
    if (errors.empty() && baselineCompiles)
        errors.push_back(log);
    return errors;
}

struct Walk
{
    UInt32 m_texts = 0;  // stage texts that declare one of their program's resources, compiled
    UInt32 m_blocks = 0; // storage block declarations among them
    std::set<std::string> m_programs;
    std::set<std::string> m_reported; // "program/resource", each failure once
};

// One variant of one kernel: each stage text that declares one of the program's resources
// compiled with every such resource re-declared by its access; a refusal that the text as it is
// does not have is a failure, found resource by resource, naming the program, kernel, variant and
// resource.
void CheckVariant(Program& program, const Kernel& kernel, bool compute, const std::vector<Resource>& resources,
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
        std::vector<const Resource*> declaredResources;
        for (const Resource& resource : resources)
        {
            UInt32 declared = 0;
            all = Redeclared(all, resource, declared);
            if (declared != 0)
                declaredResources.push_back(&resource);
            walk.m_blocks += (declared & DECLARED_BLOCK) != 0 ? 1 : 0;
        }
        if (declaredResources.empty())
            continue;
        ++walk.m_texts;
        walk.m_programs.insert(program.m_name);
        std::string log, baseline;
        if (Rendering::Internal::CompileStageText(stage, all.c_str(), log))
            continue;
        const bool compiles = Rendering::Internal::CompileStageText(stage, text.c_str(), baseline);
        if (NewErrors(log, baseline, compiles).empty())
            continue;
        for (const Resource* resource : declaredResources)
        {
            UInt32 declared = 0;
            const std::string one = Redeclared(text, *resource, declared);
            std::string oneLog;
            if (Rendering::Internal::CompileStageText(stage, one.c_str(), oneLog))
                continue;
            const std::vector<std::string> errors = NewErrors(oneLog, baseline, compiles);
            const bool image = (declared & DECLARED_IMAGE) != 0;
            if (!errors.empty() && walk.m_reported.insert(std::string(program.m_name) + "/" + resource->m_name).second)
                ADD_FAILURE() << "program `" << program.m_name << "', " << (image ? "image" : "storage block") << " `"
                              << resource->m_name << "' is "
                              << (image ? resource->m_access->m_imageDescription : resource->m_access->m_blockDescription)
                              << " (kernel `" << kernel.m_name << "', " << kStageNames[stage] << " stage, " << variant
                              << "):\n  " << errors[0];
        }
    }
    sources.destroy();
}

// The re-declaration refuses exactly what the access forbids: a read of a block declared written
// only (an atomic and an inout argument are reads), a write of one declared read only (an atomic,
// an out and an inout argument are writes), and nothing else; the block found also under an
// instance name and under a name that a macro pastes together.
TEST(ProgramImageAccess, ARedeclaredBlockRefusesExactlyWhatItsAccessForbids)
{
    struct Case
    {
        UInt32 access;
        const char* declaration;
        const char* use;
        bool refused;
    };
    constexpr const char* kPlain = "layout(std430) buffer Block { uint a[]; };\n";
    constexpr const char* kInstance = "layout(std430) coherent buffer Block\n{\n    uint a[];\n} block;\n";
    constexpr const char* kPasted =
        "#define NAME(name) name##_uint\nlayout(std430) readonly buffer NAME(Block) { uint a[]; };\n";
    constexpr UInt32 kRead = SHADER_PARAMETER_ACCESS_READ, kWrite = SHADER_PARAMETER_ACCESS_WRITE;
    const Case cases[] = {
        {kWrite, kPlain, "a[0] = 1u;", false},
        {kWrite, kPlain, "a[0] = uint(a.length());", false},
        {kWrite, kPlain, "Set(a[0]);", false},
        {kWrite, kPlain, "result[0] = a[1];", true},
        {kWrite, kPlain, "a[0] += 1u;", true},
        {kWrite, kPlain, "atomicAdd(a[0], 1u);", true},
        {kWrite, kPlain, "Increment(a[0]);", true},
        {kWrite, kInstance, "block.a[0] = 1u;", false},
        {kWrite, kInstance, "result[0] = block.a[1];", true},
        {kRead, kPlain, "result[0] = a[1] + uint(a.length());", false},
        {kRead, kPlain, "a[0] = 1u;", true},
        {kRead, kPlain, "a[0]++;", true},
        {kRead, kPlain, "atomicAdd(a[0], 1u);", true},
        {kRead, kPlain, "atomicCompSwap(a[0], 0u, 1u);", true},
        {kRead, kPlain, "Set(a[0]);", true},
        {kRead, kPlain, "Increment(a[0]);", true},
        {kRead, kInstance, "result[0] = block.a[1];", false},
        {kRead, kInstance, "block.a[0] = 1u;", true},
        {kRead, kPasted, "result[0] = a[1];", false},
        {kRead, kPasted, "atomicOr(a[0], 1u);", true},
    };
    for (const Case& c : cases)
    {
        const ResourceAccess& access = *std::find_if(std::begin(kAccesses), std::end(kAccesses),
                                                      [&](const ResourceAccess& a) { return a.m_access == c.access; });
        const std::string text = std::string("layout(local_size_x = 1) in;\n") + c.declaration +
                                 "layout(std430) buffer Output { uint result[]; };\n"
                                 "void Set(out uint v) { v = 1u; }\nvoid Increment(inout uint v) { v += 1u; }\n"
                                 "void main() { " +
                                 c.use + " }\n";
        SCOPED_TRACE(text);
        const std::string name = c.declaration == kPasted ? "Block_uint" : "Block";
        std::string log;
        ASSERT_TRUE(Rendering::Internal::CompileStageText(SHADER_STAGE_COMPUTE, text.c_str(), log)) << log;
        UInt32 declared = 0;
        const std::string redeclared = Redeclared(text, {name, &access}, declared);
        EXPECT_EQ(declared, UInt32(DECLARED_BLOCK));
        EXPECT_EQ(!Rendering::Internal::CompileStageText(SHADER_STAGE_COMPUTE, redeclared.c_str(), log), c.refused)
            << redeclared << log;
    }
}

// Every kernel of every program in the default variant and with each switch its texts test
// turned the other way: an image or storage block may only be used as its parameter is declared.
TEST(ProgramImageAccess, NoResourceIsUsedBeyondWhatItsParameterIsDeclaredFor)
{
    Walk walk;
    for (UInt32 p = 0; p < GetProgramCount(); ++p)
    {
        Program& program = *GetProgram(p);
        std::vector<Resource> resources;
        for (UInt32 i = 0; i < program.m_parameterCount; ++i)
            for (const ResourceAccess& access : kAccesses)
                if (program.m_parameters[i].m_access == access.m_access)
                    resources.push_back({program.m_parameters[i].m_name, &access});
        std::set<std::string> computeKernels, graphicsKernels, conditions;
        for (const Program::SourceEntry* entry : ZorvaTest::StageEntries(program))
        {
            const char* text = entry != nullptr ? entry->m_text : nullptr;
            for (const std::string& name : ZorvaTest::DirectiveNames(text, SHADER_DIRECTIVE_KERNEL))
                (entry == program.m_computeSource ? computeKernels : graphicsKernels).insert(name);
            conditions.merge(ZorvaTest::TestedSwitches(text));
        }
        for (const auto* kernels : {&computeKernels, &graphicsKernels})
            for (const std::string& name : *kernels)
            {
                Kernel kernel;
                kernel.m_name = name.c_str();
                const bool compute = kernels == &computeKernels;
                CheckVariant(program, kernel, compute, resources, "default switches", walk);
                for (const std::string& condition : conditions)
                {
                    const std::vector<ContextSwitch*> switches = ZorvaTest::SwitchesNamed(condition);
                    const bool enabled = !switches.front()->m_enabled;
                    std::list<ScopedContextSwitch> flipped;
                    for (ContextSwitch* s : switches)
                        flipped.emplace_back(*s, enabled);
                    CheckVariant(program, kernel, compute, resources, condition + (enabled ? " on" : " off"), walk);
                }
            }
    }
    // The walk reached the engine's programs: the denoisers' and the photon gather's among them,
    // and the scan's and the skinning's, which declare storage blocks only.
    for (const char* name :
         {"DenoiseDiffuse", "DenoiseSpecular", "GIDenoise", "PhotonMapping", "Pathtracing", "ScanExclusive", "Skinning"})
        EXPECT_EQ(walk.m_programs.count(name), 1u) << name;
    EXPECT_GT(walk.m_texts, 300u);
    EXPECT_GT(walk.m_blocks, 1000u);
}
} // namespace ProgramImageAccessGLTest
