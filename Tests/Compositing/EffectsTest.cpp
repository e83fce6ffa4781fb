// What the effects compute without a GPU: the pixel-shader text of the background and the overlay
// from their generators, and the glare's level chain and threshold.

#include "Framework/Compositing/BackgroundPass.h"
#include "Framework/Compositing/Glare.h"
#include "Framework/Compositing/MergedGenerators.h"
#include "Framework/Compositing/Overlay.h"

#include "Shading/ShadingTestSupport.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Compositing;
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

// The pixel shader the component builds from `generators` (also fills `constants`).
std::string Build(CompositingComponentBase& component, const std::vector<const char*>& generators,
                  std::vector<float>& constants)
{
    std::vector<std::unique_ptr<TestGenerator>> owned;
    Rendering::Shader dead;
    float value = 0.25f;
    component.m_generators.clear();
    for (const char* kind : generators)
    {
        const std::string k = kind;
        if (k == "dead")
            component.m_generators.pushBack({&dead, nullptr});
        else if (k == "null")
            component.m_generators.pushBack({nullptr, nullptr});
        else
        {
            // A parameter named like the entry point renames it in the merged copy, which then has
            // no entry point: the merger cannot make that copy.
            const char* parameter = k == "unmergeable" ? "main" : kind;
            const std::string body = "    color.x += " + std::string(parameter) + ";\r\n";
            owned.push_back(std::make_unique<TestGenerator>(parameter, value, body.c_str()));
            component.m_generators.pushBack(owned.back()->slot());
            value += 0.25f;
        }
    }
    Compositing::Internal::MergedGenerators merged(component);
    std::vector<glm::vec4> packed(merged.countConstants());
    merged.merge(packed.data());
    std::string source;
    component.writePixelShaderSource(source, merged);
    constants.clear();
    for (const glm::vec4& v : packed)
        constants.insert(constants.end(), {v.x, v.y, v.z, v.w});
    component.m_generators.clear();
    return source;
}
} // namespace

// Generators are numbered after the merge: dead, absent and unmergeable ones take no number and
// leave no definition and no call behind, so the text never calls a function it lacks.
TEST(PixelShaderSource, DefinesAndCallsTheMergedGeneratorsInListOrder)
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
    BackgroundPass background(nullptr);
    Overlay overlay(ObjectRef<Camera>(), nullptr);
    CompositingComponentBase* const components[] = {&background, &overlay};
    for (const SourceCase& c : cases)
        for (CompositingComponentBase* component : components)
        {
            SCOPED_TRACE(std::string(c.name) + " in " + component->m_typeRecord->m_name);
            ZorvaTest::LogCapture log;
            std::vector<float> constants;
            EXPECT_EQ(Build(*component, c.generators, constants), c.expected);
            EXPECT_EQ(constants, c.constants);
            EXPECT_EQ(log.contains("Failed to create mergeable shader"), std::string(c.name).find("unmergeable") != std::string::npos);
        }
}

TEST(GlareChain, LevelCountFollowsTheLargerSideUpToSix)
{
    struct Case
    {
        UInt32 width, height, levels;
    };
    const Case cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {1, 3, 2}, {4, 4, 3}, {33, 7, 6}, {1920, 1080, 6}, {1, 40, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(Glare::GetLevelCount(c.width, c.height), c.levels) << c.width << "x" << c.height;
}

TEST(GlareChain, LevelsHalveAndKeepASideOfOne)
{
    const glm::uvec2 hd[] = {{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}};
    for (UInt32 level = 0; level < 6; ++level)
        EXPECT_EQ(Glare::GetLevelDimensions(1920, 1080, level), hd[level]) << level;
    EXPECT_EQ(Glare::GetLevelDimensions(2, 40, 3), glm::uvec2(1, 5)) << "a tall image's width stays 1";
    EXPECT_EQ(Glare::GetLevelDimensions(40, 3, 5), glm::uvec2(1, 1));
}

TEST(GlareChain, ThresholdVectorUsesTheClampedValues)
{
    struct Case
    {
        float value, curve;
        glm::vec4 expected;
    };
    const Case cases[] = {
        {0.5f, 0.1f, {0.5f, 0.4f, 0.2f, 0.025f}},
        {-1.0f, 0.1f, {0.0f, -0.1f, 0.2f, 0.025f}}, // a negative threshold counts as 0
        {2.0f, 1.5f, {2.0f, 1.0f, 2.0f, 0.25f}},    // the knee is at most 1
        {0.5f, -0.5f, {0.5f, 0.5f, 0.0f, 0.0f}},    // and at least 0: a hard cut
    };
    Glare glare(ObjectRef<Camera>(), nullptr);
    for (const Case& c : cases)
    {
        glare.m_thresholdValue = c.value;
        glare.m_thresholdCurve = c.curve;
        const glm::vec4 t = glare.getThreshold();
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(t[i], c.expected[i]) << c.value << ", " << c.curve << " [" << i << "]";
    }
}
