// The ray-traced GI node and the path tracer node follow a light that changes during play about as
// fast as they settle from the first frame: the closed room of Tests/SceneRunner/Data/RaytracedGIRoom.zorva
// (lit by one spot, black without it), played at 160 x 90 with the spot's intensity or the white
// walls' emission keyed at frame 60, its mean level held against the room with the spot steady.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using ZorvaTest::ReplaceOnce;

constexpr int kChange = 60;
// Forty frames after a switch; 85 frames after a five-frame flash or spike.
constexpr int kSwitched = kChange + 40, kAfterFlash = kChange + 4 + 85;

// The room with the named node connected to the root, every node and the play running on past the
// last frame looked at, and the spot's intensity keyed by `spotKeys`, the white material's
// emission by `emissionKeys` (lists of keyframes, none when empty).
std::string Room(const std::string& node, const std::string& spotKeys, const std::string& emissionKeys)
{
    std::string text = ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/RaytracedGIRoom.zorva");
    for (size_t at = text.find(R"("m_end": "100")"); at != std::string::npos; at = text.find(R"("m_end": "100")", at))
        text.replace(at, 14, R"("m_end": "200")");
    if (node == "Raytraced GI")
        text = ReplaceOnce(text, R"("m_name": "Raytraced GI",)", R"("m_name": "Raytraced GI", "m_nodeRef": ["0"],)");
    else
        text = ReplaceOnce(text, "\"Nodes\": {",
                           R"("Nodes": { "99": { "m_name": "Pathtracer", "m_layerId": "0", "m_nodeTypeId": "12528651067166191724", "m_ranges": {"0": {"m_start": "0", "m_end": "200"}}, "m_nodeRef": ["0"] },)");
    if (!spotKeys.empty())
        text = ReplaceOnce(text, R"("m_lightIntensity": {"m_data": "60", "m_flags": "0"})",
                           R"("m_lightIntensity": {"m_data": "60", "m_flags": "4", "m_keyframes": {"0": [)" + spotKeys + "]}}");
    if (!emissionKeys.empty())
        text = ReplaceOnce(text, R"("m_albedo": {"m_data": {"x": "0.8", "y": "0.8", "z": "0.8"}, "m_flags": "0"},)",
                           R"("m_albedo": {"m_data": {"x": "0.8", "y": "0.8", "z": "0.8"}, "m_flags": "0"}, "m_emissivityIntensity": {"m_data": "0", "m_flags": "4", "m_keyframes": {"0": [)" +
                               emissionKeys + "]}},");
    return text;
}

// Keyframes: `before` up to kChange - 1, then `during` from kChange, back to `after` at kChange +
// length (held for good when length is 0).
std::string Keys(const char* before, const char* during, int length, const char* after)
{
    const auto key = [](int frame, const char* value) {
        return R"({"m_frameIndex": ")" + std::to_string(frame) + R"(", "m_value": ")" + value + "\"}";
    };
    std::string keys = key(kChange - 1, before) + ", " + key(kChange, during);
    if (length > 0)
        keys += ", " + key(kChange + length - 1, during) + ", " + key(kChange + length, after);
    return keys;
}

double MeanLevel(const ZorvaTest::Image& image)
{
    double sum = 0.0;
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
            sum += image.at(x, y)[0] + image.at(x, y)[1] + image.at(x, y)[2];
    return sum / (3.0 * image.m_width * image.m_height);
}

struct LightChangeCase
{
    const char* m_name;
    std::string m_spotKeys, m_emissionKeys;
    int m_frame;    // looked at
    bool m_toDark;  // the new level is the dark room's, 0; else the steady room's
    double m_within; // 0: gone at least 85% of the way from the level before the change to the new one
                     // (or past it); else within this share of the steady room
};

const LightChangeCase kLightChanges[] = {
    {"light off", Keys("60", "0", 0, ""), "", kSwitched, true, 0.0},
    {"light on", Keys("0", "60", 0, ""), "", kSwitched, false, 0.0},
    {"a flash", Keys("60", "1000", 5, "60"), "", kAfterFlash, false, 0.1},
    {"an emission spike", "", Keys("0", "10000", 5, "0"), kAfterFlash, false, 0.1},
};

class LightChanges : public ::testing::TestWithParam<const char*>
{
};
} // namespace

// Without the mend the GI's bounced light held a change for hundreds of frames (the surface
// cache averaged it over 32 samples a bounce, the probes over 20 traces, and the probe filter fed
// its neighbours' old light back), the path tracer's reservoirs kept the radiance their samples
// were found with, and a spike left both white for good.
TEST_P(LightChanges, AreFollowedAsFastAsTheRoomSettles)
{
    const std::string node = GetParam();
    const std::vector<ZorvaTest::Image> steady = ZorvaTest::RenderProjectFrames(Room(node, "", ""), "light-steady", {kSwitched, kAfterFlash}, "160x90");
    ASSERT_EQ(steady.size(), 2u);
    ASSERT_EQ(steady[0].m_width, 160);
    for (const LightChangeCase& c : kLightChanges)
    {
        SCOPED_TRACE(c.m_name);
        const std::vector<ZorvaTest::Image> run =
            ZorvaTest::RenderProjectFrames(Room(node, c.m_spotKeys, c.m_emissionKeys), "light-change", {kChange - 1, c.m_frame}, "160x90");
        ASSERT_EQ(run.size(), 2u);
        ASSERT_EQ(run[1].m_width, 160);
        const double before = MeanLevel(run[0]), after = MeanLevel(run[1]);
        const double target = c.m_toDark ? 0.0 : MeanLevel(steady[c.m_frame == kSwitched ? 0 : 1]);
        ASSERT_GT(c.m_toDark ? before : target, 50.0) << "the lit room";
        if (c.m_within > 0.0)
            EXPECT_NEAR(after / target, 1.0, c.m_within) << node << ": " << after << " at frame " << c.m_frame << ", the steady room " << target;
        else
            EXPECT_GE((after - before) / (target - before), 0.85)
                << node << ": " << before << " before the change, " << after << " at frame " << c.m_frame << ", to go to " << target;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, LightChanges, ::testing::Values("Raytraced GI", "Pathtracer"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Pathtracer" ? std::string("Pathtracer") : std::string("RaytracedGI");
                         });
