// The texts of the snippets that particle shaders and renderers generate from their generator
// lists. Binding them into the programs is in ParticleProgramsGLTest.cpp.

#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Procedurals/Internal/MergedGenerators.h"

#include "Shading/ShadingTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Particles;
using Framework::Procedurals::Internal::MergedGenerators;
using ZorvaTest::TestGenerator;

namespace
{
// Merges the generator list and returns the text written around it with the given main and
// closing. `constants` receives the packed parameter values, so a test can check the text together
// with the values it indexes.
std::string Build(const Vector<GeneratorSnippet>& generators, const char* constantBufferName, const char* mainText,
                  const char* closingText, std::vector<glm::vec4>& constants)
{
    MergedGenerators merged(generators);
    // Sized before merge, which gets only a raw pointer to write through and would overrun a
    // shorter vector. The assign also drops what an earlier Build left in the same vector.
    constants.assign(merged.countConstants(), glm::vec4(0.0f));
    merged.merge(constants.data(), constantBufferName);
    // Leftover text that would show up in the result if the writer appended to the string instead
    // of replacing it.
    std::string source = "stale";
    Particles::Internal::WriteGeneratedSnippet(merged, mainText, closingText, source);
    return source;
}

// The function text expected for one TestGenerator. The comparison is exact, so the \r\n line ends
// and the blank line after the brace count too.
std::string Generator(unsigned number, const std::string& parameter)
{
    return "void _gen_" + std::to_string(number) + "(in vec3 uvw, inout vec4 color)\r\n{\r\n    color.x += " + parameter +
           ";\r\n}\r\n\r\n";
}

TEST(GeneratedParticleSnippets, LiveGeneratorsAreNumberedWithoutGapsAndCalledInOrder)
{
    TestGenerator first("Scale", 0.25f), last("Gain", 0.5f);
    Rendering::Shader dead; // never created: not live
    Vector<GeneratorSnippet> generators;
    generators.pushBack(first.slot());
    // Placed between the two live ones so that a gap would show: `last` has to become _gen_1, not
    // _gen_2, and its parameter has to follow directly in .y.
    generators.pushBack({&dead, nullptr});
    generators.pushBack(last.slot());

    std::vector<glm::vec4> constants;
    EXPECT_EQ(Build(generators, "colorConstantBuffer", Particles::Internal::kColorShaderMain, Particles::Internal::kShaderClosing, constants),
              Generator(0, "colorConstantBuffer[0].x") + Generator(1, "colorConstantBuffer[0].y") +
                  "void main(in float s, inout vec4 color)\r\n{\r\n    vec3 uvw = vec3(s, 0.5f, 0.5f);\r\n"
                  "    _gen_0(uvw, color);\r\n    _gen_1(uvw, color);\r\n}\r\n");
    // Both floats share one vec4: 0.25 lands in x, 0.5 in y, and the unused z and w are zero.
    EXPECT_EQ(constants, (std::vector<glm::vec4>{{0.25f, 0.5f, 0.0f, 0.0f}}));

    // The colour build's array name stays with it: the next build reads "constantBuffer".
    EXPECT_EQ(Build(generators, "constantBuffer", Particles::Internal::kPositionShaderMain, Particles::Internal::kShaderClosing, constants),
              Generator(0, "constantBuffer[0].x") + Generator(1, "constantBuffer[0].y") +
                  "void main(in vec3 uvw, inout vec4 color)\r\n{\r\n    _gen_0(uvw, color);\r\n    _gen_1(uvw, color);\r\n}\r\n");
}

TEST(GeneratedParticleSnippets, ASizeSnippetWithoutGeneratorsIsItsMainAlone)
{
    std::vector<glm::vec4> constants;
    EXPECT_EQ(Build(Vector<GeneratorSnippet>(), "constantBuffer", Particles::Internal::kSizeShaderMain, Particles::Internal::kSizeShaderClosing,
                    constants),
              "void main(in vec3 uvw, inout float d)\r\n{\r\n    vec4 color = vec4(vec3(d), 1.0f);\r\n"
              "    d = GetLuminance(color.xyz * color.w);\r\n}\r\n");
    // Without generators there is nothing to count, so merge ran on an empty vector.
    EXPECT_TRUE(constants.empty());
}
} // namespace
