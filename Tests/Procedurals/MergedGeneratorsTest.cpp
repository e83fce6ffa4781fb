// The pixel shader merged from a list of generator snippets: the text the compositing background
// and overlay and the texture generators create their snippet from, and the packed constants.

#include "Framework/Procedurals/Internal/MergedGenerators.h"

#include "Shading/ShadingTestSupport.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Framework;
using Framework::Procedurals::Internal::GeneratorSlot;
using Framework::Procedurals::Internal::MergedGenerators;
using ZorvaTest::TestGenerator;

namespace
{
constexpr const char kHead[] = "vec4 main(in vec2 uv, inout vec4 color)\r\n{\r\n    vec3 uvw = vec3(uv, 0.5f);\r\n";
constexpr const char kTail[] = "    return color;\r\n}\r\n";

// A merged generator as it stands in the text: its body with the parameter's place for its name.
std::string Function(unsigned number, const std::string& body)
{
    return "void _gen_" + std::to_string(number) + "(in vec3 uvw, inout vec4 color)\r\n{\r\n" + body + "}\r\n\r\n";
}

std::string Call(unsigned number) { return "    _gen_" + std::to_string(number) + "(uvw, color);\r\n"; }

struct SourceCase
{
    const char* name;
    std::vector<const char*> generators; // "dead", "null", "unmergeable" or a parameter name
    std::string expected;
    std::vector<float> constants; // the packed values, in slot order
};

// The pixel shader built from `generators` (also fills `constants`).
std::string Build(const std::vector<const char*>& generators, std::vector<float>& constants)
{
    std::vector<std::unique_ptr<TestGenerator>> owned;
    Rendering::Shader dead;
    float value = 0.25f;
    Vector<GeneratorSlot> slots;
    for (const char* kind : generators)
    {
        const std::string k = kind;
        if (k == "dead")
            slots.pushBack({&dead, nullptr});
        else if (k == "null")
            slots.pushBack({nullptr, nullptr});
        else
        {
            // A parameter named like the entry point renames it in the merged copy, which then has
            // no entry point: the merger cannot make that copy.
            const char* parameter = k == "unmergeable" ? "main" : kind;
            const std::string body = "    color.x += " + std::string(parameter) + ";\r\n";
            owned.push_back(std::make_unique<TestGenerator>(parameter, value, body.c_str()));
            slots.pushBack(owned.back()->slot());
            value += 0.25f;
        }
    }
    MergedGenerators merged(slots);
    std::vector<glm::vec4> packed(merged.countConstants());
    merged.merge(packed.data());
    std::string source = "left over";
    merged.writePixelShader(source);
    constants.clear();
    for (const glm::vec4& v : packed)
        constants.insert(constants.end(), {v.x, v.y, v.z, v.w});
    return source;
}
} // namespace

// Generators are numbered after the merge: dead, absent and unmergeable ones take no number and
// leave no definition and no call behind, so the text never calls a function it lacks.
TEST(MergedGenerators, PixelShaderDefinesAndCallsTheMergedGeneratorsInListOrder)
{
    const std::string head = kHead, tail = kTail;
    const SourceCase cases[] = {
        {"no generators", {}, head + tail, {}},
        {"a dead first generator",
         {"dead", "Red"},
         Function(0, "    color.x += constantBuffer[0].x;\r\n") + head + Call(0) + tail,
         {0.25f, 0.0f, 0.0f, 0.0f}},
        {"an absent one between two",
         {"Red", "null", "Green"},
         Function(0, "    color.x += constantBuffer[0].x;\r\n") + Function(1, "    color.x += constantBuffer[0].y;\r\n") +
             head + Call(0) + Call(1) + tail,
         {0.25f, 0.5f, 0.0f, 0.0f}},
        // The failed copy keeps its parameter's place: the next generator reads the second slot.
        {"an unmergeable first generator",
         {"unmergeable", "Green"},
         Function(0, "    color.x += constantBuffer[0].y;\r\n") + head + Call(0) + tail,
         {0.25f, 0.5f, 0.0f, 0.0f}},
    };
    for (const SourceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZorvaTest::LogCapture log;
        std::vector<float> constants;
        EXPECT_EQ(Build(c.generators, constants), c.expected);
        EXPECT_EQ(constants, c.constants);
        EXPECT_EQ(log.contains("Failed to create mergeable shader"),
                  std::string(c.name).find("unmergeable") != std::string::npos);
    }
}

// What reports name of the user's code in a generator list: the live code generators only, in
// list order, the list plural once it holds two, and accumulated over several lists.
TEST(MergedGenerators, CodeGeneratorNamesListTheLiveCodeGeneratorsOnly)
{
    TestGenerator a("A", 1.0f), b("B", 1.0f), c("C", 1.0f), engine("E", 1.0f);
    Rendering::Shader dead;
    Vector<GeneratorSlot> slots;
    slots.pushBack(engine.slot());
    slots.pushBack({&dead, nullptr, "Dead"});
    slots.pushBack({&a.m_shader, &a.m_bindings, "Waves"});
    std::string names;
    EXPECT_EQ(Procedurals::Internal::AppendCodeGeneratorNames(names, slots), 1u);
    EXPECT_EQ(names, "code generator `Waves'");

    Vector<GeneratorSlot> more;
    more.pushBack({&b.m_shader, &b.m_bindings, "Rust"});
    more.pushBack({&c.m_shader, &c.m_bindings, "Cracks"});
    EXPECT_EQ(Procedurals::Internal::AppendCodeGeneratorNames(names, more), 2u);
    EXPECT_EQ(names, "code generators `Waves', `Rust', `Cracks'");

    Vector<GeneratorSlot> none;
    none.pushBack(engine.slot());
    std::string empty;
    EXPECT_EQ(Procedurals::Internal::AppendCodeGeneratorNames(empty, none), 0u);
    EXPECT_EQ(empty, "");
}
