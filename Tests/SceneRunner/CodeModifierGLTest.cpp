// Code modifiers in the lit sphere, played by the scene runner: what their scripts give reaches
// the frame only as finite numbers.

#include "RenderProjectText.h"
#include "Support/ImageCompare.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string kLitSphere = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/LitSphere.zorva";

// The lit sphere with temporal anti-aliasing, which keeps what a frame draws in its history.
std::string LitSphereWithTAA()
{
    return ZorvaTest::ReplaceOnce(ZorvaTest::ReadText(kLitSphere), R"("m_useTAA": { "m_data": "false")",
                                  R"("m_useTAA": { "m_data": "true")");
}

// The lamp's intensity driven by a code modifier "Flare" that runs `source`.
std::string WithFlare(const std::string& text, const std::string& source)
{
    std::string edited = ZorvaTest::ReplaceOnce(text, R"("m_lightIntensity": { "m_data": "10", "m_flags": "0" })",
                                                R"("m_lightIntensity": { "m_data": "10", "m_flags": "8" })");
    edited = ZorvaTest::ReplaceOnce(edited, R"("m_translate": { "m_data": { "x": "-2", "y": "2", "z": "3" }, "m_flags": "0" } },
               "m_nodeRef": [ "0" ] },)",
                                    R"("m_translate": { "m_data": { "x": "-2", "y": "2", "z": "3" }, "m_flags": "0" } },
               "m_nodeRef": [ "0" ], "m_nodeRefs": { "m_lightIntensity": [ "7" ] } },
        "7": { "m_name": "Flare", "m_layerId": "0", "m_nodeTypeId": "15854489887691301246",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeProperties": { "m_source": { "m_data": ")" + source + R"(", "m_flags": "0" } } },)");
    return edited;
}
} // namespace

// A flare that adds 5 to the lamp's 10 on odd frames and Infinity on the even ones: the lamp keeps
// its last finite 15 on those, so every frame is drawn as with a lamp of 15 (its history and all),
// and the refusal is told once.
TEST(CodeModifiers, AnOutputNotFiniteOnAlternateFramesKeepsTheLastFiniteValueAndIsToldOnce)
{
    const std::string text = LitSphereWithTAA();
    const ZorvaTest::PlayedProject plain = ZorvaTest::PlayProjectText(
        ZorvaTest::ReplaceOnce(text, R"("m_lightIntensity": { "m_data": "10", "m_flags": "0" })",
                               R"("m_lightIntensity": { "m_data": "15", "m_flags": "0" })"),
        "code-modifier-plain", 6);
    ASSERT_EQ(plain.m_output, "");
    const ZorvaTest::PlayedProject flare =
        ZorvaTest::PlayProjectText(WithFlare(text, "V = $V([T % 2 ? 5 : Infinity, 0, 0]);"), "code-modifier-infinity", 6);
    EXPECT_EQ(flare.m_exitCode, 0);
    EXPECT_EQ(ZorvaTest::Occurrences(flare.m_output, "warning: "), 1u) << flare.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(flare.m_output, "Code modifier `Flare': its script's V is not a vector of finite "
                                                     "numbers"),
              1u)
        << flare.m_output;
    ASSERT_EQ(flare.m_image.m_width, 160);
    EXPECT_EQ(ZorvaTest::LargestDifference(plain.m_image, flare.m_image), 0);
}
