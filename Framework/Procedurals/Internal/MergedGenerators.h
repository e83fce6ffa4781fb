#pragma once

#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Procedurals/Internal/SnippetSlots.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Vector.h"

#include <glm/vec4.hpp>

#include <string>

namespace Framework::Rendering
{
class Kernel;
class Program;
} // namespace Framework::Rendering

namespace Framework::Procedurals::Internal
{
// The live generators of a slot list (snippet created), in list order, merged for one program's
// pixel shader: each merged copy reads its parameters from the packed constant array instead of by
// name. A copy the merger cannot make stays empty, and the pixel shader leaves that generator out
// of its definitions and of its calls alike, so it never calls a function it lacks. Used by the
// compositing background and overlay and by the texture generators.
class MergedGenerators
{
public:
    explicit MergedGenerators(const Vector<GeneratorSlot>& generators);
    MergedGenerators(const MergedGenerators&) = delete;
    MergedGenerators& operator=(const MergedGenerators&) = delete;

    // False when the lists could not be allocated (reported); nothing is merged then.
    bool isValid() const { return m_isValid; }
    UInt32 getCount() const { return m_count; }

    // The vec4 constants that merge writes.
    UInt32 countConstants() const;
    // Makes the merged copies; `constants` receives countConstants() values (may be null when 0).
    // The copies read them from the array named `constantBufferName`.
    void merge(glm::vec4* constants, const char* constantBufferName = "constantBuffer");

    // True when live generator i has a merged copy to splice.
    bool isMerged(UInt32 i) const;
    const Rendering::Shader& getMerged(UInt32 i) const { return m_slots.m_mergedShaders[i]; }

    // The pixel-shader snippet "vec4 main(in vec2 uv, inout vec4 color)" into `source` (emptied
    // first): each merged generator under the name "_gen_" and its number, then main calling them
    // in list order on uvw = (uv, 0.5) and the running colour. Without generators main returns
    // the colour it was given.
    void writePixelShader(std::string& source) const;
    // Each merged generator's text with its entry point named "_gen_" and its number, and "\r\n"
    // after it, appended to `source`.
    void writeGeneratorDefinitions(std::string& source) const;
    // One line "    _gen_%u(uvw, color);\r\n" per merged generator, numbered from 0 without gaps:
    // the same generators and numbers as the definitions.
    void writeGeneratorCalls(std::string& source) const;

    // writePixelShader into `source`, and `shader` made from it (an unchanged text keeps the
    // snippet). When code generators take part, the variant of `program` for `kernel` (a compute
    // kernel or not) with the snippet bound at `slot` must compile: otherwise every generator is
    // left out, which `check` says once (`report` without its culprit), and main returns the
    // colour it was given. The code of a snippet that could not be made (reported), else 0.
    ErrorCode createPixelShader(Rendering::Shader& shader, std::string& source, Rendering::Program& program, UInt32 slot,
                                const Rendering::Kernel* kernel, bool compute, Rendering::SnippetCheck& check,
                                Rendering::LeftOutReport report);

private:
    SnippetSlots m_slots;
    UInt32 m_count = 0;
    bool m_isValid = true;
    // "code generator `A'" for the live generators that hold a user's code; empty without any.
    std::string m_codeNames;
};
} // namespace Framework::Procedurals::Internal
