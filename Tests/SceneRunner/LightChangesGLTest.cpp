// The ray-traced GI node and the path tracer node follow a light that changes during play about as
// fast as they settle from the first frame: the closed room of Tests/SceneRunner/Data/RaytracedGIRoom.zorva
// (lit by one spot, black without it), played at 160 x 90 with the spot's intensity or the white
// walls' emission keyed at frame 60, its mean level held against the room with the spot steady. Also
// two rooms side by side (Tests/SceneRunner/Data/TwoRooms.zorva), each lit by its own spot, and the
// open sky of Tests/SceneRunner/Data/SkyLit.zorva.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
using ZorvaTest::ReplaceOnce;

constexpr int kChange = 60;
// Forty frames after a switch; 85 frames after a five-frame flash or spike.
constexpr int kSwitched = kChange + 40, kAfterFlash = kChange + 4 + 85;

// A fixture of Tests/SceneRunner/Data with the named node connected to the root (the GI node added
// where the fixture has none), every node and the play running on past the last frame looked at.
std::string Scene(const char* file, const std::string& node)
{
    std::string text = ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/" + file);
    for (size_t at = text.find(R"("m_end": "100")"); at != std::string::npos; at = text.find(R"("m_end": "100")", at))
        text.replace(at, 14, R"("m_end": "400")");
    const bool gi = node == "Raytraced GI";
    if (gi && text.find(R"("m_name": "Raytraced GI",)") != std::string::npos)
        return ReplaceOnce(text, R"("m_name": "Raytraced GI",)", R"("m_name": "Raytraced GI", "m_nodeRef": ["0"],)");
    return ReplaceOnce(text, "\"Nodes\": {",
                       std::string(R"("Nodes": { )") +
                           (gi ? R"("98": { "m_name": "Raytraced GI", "m_layerId": "0", "m_nodeTypeId": "18034211465886856917")"
                               : R"("99": { "m_name": "Pathtracer", "m_layerId": "0", "m_nodeTypeId": "12528651067166191724")") +
                           R"(, "m_ranges": {"0": {"m_start": "0", "m_end": "400"}}, "m_nodeRef": ["0"] },)");
}

// The room with the spot's intensity keyed by `spotKeys`, the white material's emission by
// `emissionKeys` (lists of keyframes, none when empty).
std::string Room(const std::string& node, const std::string& spotKeys, const std::string& emissionKeys)
{
    std::string text = Scene("RaytracedGIRoom.zorva", node);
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

// Each channel's mean level over columns x0 to x1 and rows y0 to y1 (the last excluded).
std::array<double, 3> ChannelLevels(const ZorvaTest::Image& image, int x0, int y0, int x1, int y1)
{
    std::array<double, 3> sum = {};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.at(x, y)[c];
    for (double& channel : sum)
        channel /= double((x1 - x0) * (y1 - y0));
    return sum;
}

double MeanLevel(const ZorvaTest::Image& image, int x0, int y0, int x1, int y1)
{
    const std::array<double, 3> levels = ChannelLevels(image, x0, y0, x1, y1);
    return (levels[0] + levels[1] + levels[2]) / 3.0;
}

double MeanLevel(const ZorvaTest::Image& image) { return MeanLevel(image, 0, 0, image.m_width, image.m_height); }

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

// How far the path tracer has gone 40 frames after light that came from none or from the shade:
// its cells start again and build their bounced light up a bounce a frame, and it stands 82-86% of
// the way there where the GI stands at 95% or more.
constexpr double kPathtracerRelit = 0.8;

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
            EXPECT_GE((after - before) / (target - before), node == "Raytraced GI" ? 0.85 : kPathtracerRelit)
                << node << ": " << before << " before the change, " << after << " at frame " << c.m_frame << ", to go to " << target;
        std::printf("%s, %s: %.1f before, %.1f at frame %d, the steady room %.1f\n", node.c_str(), c.m_name, before, after, c.m_frame, target);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, LightChanges, ::testing::Values("Raytraced GI", "Pathtracer"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Pathtracer" ? std::string("Pathtracer") : std::string("RaytracedGI");
                         });

namespace
{
// Light that keeps changing, each case against runs of the room with the light standing still.
// Every frame of a run from kFirst on is looked at, so what it followed frame by frame shows.

// A keyframe track of one channel: `value` at every frame from `first` to `last`.
std::string Track(int first, int last, const std::function<double(int)>& value)
{
    std::string keys;
    for (int f = first; f <= last; ++f)
    {
        char key[96];
        std::snprintf(key, sizeof(key), R"(%s{"m_frameIndex": "%d", "m_value": "%.4f"})", keys.empty() ? "" : ", ", f, value(f));
        keys += key;
    }
    return keys;
}

const char* const kSpotIntensity = R"("m_lightIntensity": {"m_data": "60", "m_flags": "0"})";
const char* const kSpotPlace = R"("m_translate": {"m_data": {"x": "0", "y": "2.9", "z": "0"}, "m_flags": "0"})";

std::string KeySpotIntensity(const std::string& text, const std::function<double(int)>& intensity, int last)
{
    return ReplaceOnce(text, kSpotIntensity,
                       R"("m_lightIntensity": {"m_data": "60", "m_flags": "4", "m_keyframes": {"0": [)" + Track(kChange - 1, last, intensity) + "]}}");
}

// The spot at x, or keyed along x.
std::string PlaceSpot(const std::string& text, double x)
{
    return ReplaceOnce(text, kSpotPlace, R"("m_translate": {"m_data": {"x": ")" + std::to_string(x) + R"(", "y": "2.9", "z": "0"}, "m_flags": "0"})");
}

std::string KeySpotPlace(const std::string& text, const std::function<double(int)>& x, int last)
{
    return ReplaceOnce(text, kSpotPlace,
                       R"("m_translate": {"m_data": {"x": "0", "y": "2.9", "z": "0"}, "m_flags": "4", "m_keyframes": {"0": [)" + Track(kChange - 1, last, x) +
                           "]}}");
}

// A node added to the room, connected to the root (listed there ahead of the camera, "1", and of
// those added before).
std::string AddNode(std::string text, const std::string& id, const std::string& node)
{
    text = ReplaceOnce(text, "\"Nodes\": {", "\"Nodes\": { \"" + id + "\": " + node + ",");
    return ReplaceOnce(text, R"("1", "2", "3")", "\"" + id + R"(", "1", "2", "3")");
}

std::string LightNode(const std::string& properties)
{
    return R"({"m_name": "Added light", "m_layerId": "0", "m_nodeTypeId": "1135337257819141120", "m_ranges": {"0": {"m_start": "0", "m_end": "400"}}, "m_nodeProperties": {)" +
           properties + R"(}, "m_nodeRef": ["0"]})";
}

// A directional light without shadows, turned down and aside, its position at x (or keyed).
std::string AddDirectional(const std::string& text, const std::string& translate)
{
    return AddNode(text, "40",
                   LightNode(R"("m_lightType": {"m_data": "2", "m_flags": "0"}, "m_lightIntensity": {"m_data": "0.6", "m_flags": "0"}, "m_rotate": {"m_data": {"x": "-60", "y": "30", "z": "0"}, "m_flags": "0"}, "m_translate": )" +
                             translate));
}

// A point light of 0.01, a six-thousandth of the spot, low by the red wall.
std::string AddFaint(const std::string& text, const std::string& translate)
{
    return AddNode(text, "41",
                   LightNode(R"("m_lightType": {"m_data": "0", "m_flags": "0"}, "m_lightIntensity": {"m_data": "0.01", "m_flags": "0"}, "m_innerRadius": {"m_data": "2", "m_flags": "0"}, "m_outerRadius": {"m_data": "6", "m_flags": "0"}, "m_translate": )" +
                             translate));
}

std::string Still(double x, double y, double z)
{
    return R"({"m_data": {"x": ")" + std::to_string(x) + R"(", "y": ")" + std::to_string(y) + R"(", "z": ")" + std::to_string(z) +
           R"("}, "m_flags": "0"})";
}

std::string Moving(double y, double z, const std::function<double(int)>& x, int last)
{
    return R"({"m_data": {"x": "0", "y": ")" + std::to_string(y) + R"(", "z": ")" + std::to_string(z) +
           R"("}, "m_flags": "4", "m_keyframes": {"0": [)" + Track(kChange - 1, last, x) + "]}}";
}

// A white panel under the spot, which casts shadows, at x.
std::string AddPanel(std::string text, const std::string& translate)
{
    text = ReplaceOnce(text, kSpotIntensity, std::string(kSpotIntensity) + R"(, "m_isShadowCaster": {"m_data": "true", "m_flags": "0"})");
    return AddNode(text, "42",
                   R"({"m_name": "Panel", "m_layerId": "0", "m_nodeTypeId": "14210849566046934571", "m_ranges": {"0": {"m_start": "0", "m_end": "400"}}, "m_nodeProperties": {"m_shape": {"m_data": "0", "m_flags": "0"}, "m_scale": {"m_data": {"x": "0.45", "y": "0.02", "z": "0.45"}, "m_flags": "0"}, "m_translate": )" +
                       translate + R"(}, "m_nodeRef": ["0"], "m_nodeRefs": {"m_material": ["2"]}})");
}

const double kPi = 3.14159265358979;
constexpr int kFirst = 40;

// The frames of a run from `m_first` (kFirst unless told) to its last, and their mean levels.
struct Frames
{
    int m_first = kFirst;
    std::vector<ZorvaTest::Image> m_images;
    std::vector<double> m_levels; // by frame - m_first

    int last() const { return m_first + int(m_levels.size()) - 1; }
    double level(int frame) const { return m_levels.at(size_t(frame - m_first)); }
    const ZorvaTest::Image& image(int frame) const { return m_images.at(size_t(frame - m_first)); }
};

Frames Play(const std::string& text, int last, int first = kFirst)
{
    std::vector<int> frames;
    for (int f = first; f <= last; ++f)
        frames.push_back(f);
    Frames run;
    run.m_first = first;
    run.m_images = ZorvaTest::RenderProjectFrames(text, "changing-light", frames, "160x90");
    for (const ZorvaTest::Image& image : run.m_images)
    {
        EXPECT_EQ(image.m_width, 160);
        run.m_levels.push_back(image.m_width == 160 ? MeanLevel(image) : 0.0);
    }
    return run;
}

double ToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double ToEncoded(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// The steady rooms: the room played with the spot held at each of kSteadyIntensities. The room
// has not settled yet where the changes are looked at: held still, it goes on darkening by a few
// percent until about frame 150 (the cache's bounced light settling, from the start of play as
// before these changes), so each frame is held against the steady rooms at the same frame, each
// pixel's light the mean of the 9 frames around it (so that the noise averages out). The room's
// light does not scale with the spot's (with the spot at 30 it holds three tenths of its light at
// 60, not half), so the room at an intensity between two of them is each pixel's light
// interpolated between theirs, and with the spot at 0 it is black. The runs go to kSteadyLast;
// those at 60 and 120 on to kLongLast for the long beat, and the one at 75 to kDriftLast for the
// drift that ends between 60 and 75.
const double kSteadyIntensities[] = {15.0, 30.0, 45.0, 60.0, 75.0, 90.0, 105.0, 120.0};
constexpr int kSteadyLast = 200, kDriftLast = 300, kLongLast = 400;
constexpr int kSteadyReach = 4; // frames either side

struct SteadyRooms
{
    std::vector<Frames> m_runs; // by intensity
    double m_linear[256] = {};

    SteadyRooms()
    {
        for (int v = 0; v < 256; ++v)
            m_linear[v] = ToLinear(v / 255.0);
    }

    // Each pixel channel's light around `frame` in run k.
    std::vector<double> light(size_t k, int frame) const
    {
        const int first = std::max(m_runs[k].m_first, frame - kSteadyReach), last = std::min(m_runs[k].last(), frame + kSteadyReach);
        const ZorvaTest::Image& image = m_runs[k].image(first);
        std::vector<double> light(size_t(3 * image.m_width * image.m_height), 0.0);
        for (int f = first; f <= last; ++f)
        {
            const ZorvaTest::Image& at = m_runs[k].image(f);
            for (int y = 0; y < at.m_height; ++y)
                for (int x = 0; x < at.m_width; ++x)
                    for (int c = 0; c < 3; ++c)
                        light[size_t(3 * (y * at.m_width + x) + c)] += m_linear[at.at(x, y)[c]] / double(last - first + 1);
        }
        return light;
    }

    // The mean level of the steady room at `frame` with the spot at `intensity` (0 to 120).
    double level(double intensity, int frame) const
    {
        size_t upper = 0;
        while (upper + 1 < std::size(kSteadyIntensities) && kSteadyIntensities[upper] < intensity)
            ++upper;
        const double high = kSteadyIntensities[upper], low = upper == 0 ? 0.0 : kSteadyIntensities[upper - 1];
        const double t = std::clamp((intensity - low) / (high - low), 0.0, 1.0);
        const std::vector<double> above = light(upper, frame);
        // At one of the intensities the run below need not reach the frame.
        const std::vector<double> below = upper == 0 || t == 1.0 ? std::vector<double>(above.size(), 0.0) : light(upper - 1, frame);
        double sum = 0.0;
        for (size_t i = 0; i < above.size(); ++i)
            sum += 255.0 * std::min(ToEncoded(below[i] + (above[i] - below[i]) * t), 1.0);
        return sum / double(above.size());
    }
};

// How far two frames stand apart: the mean change of a pixel's channels over the first's mean level.
double PixelChange(const ZorvaTest::Image& a, const ZorvaTest::Image& b)
{
    double sum = 0.0;
    for (int y = 0; y < a.m_height; ++y)
        for (int x = 0; x < a.m_width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(double(a.at(x, y)[c]) - double(b.at(x, y)[c]));
    return sum / (3.0 * a.m_width * a.m_height);
}

class ChangingLight : public ::testing::TestWithParam<const char*>
{
};
} // namespace

// Light that keeps changing is followed in proportion to how much it changed where it changed: a
// beat (for 340 frames, in which what each beat leaves behind would pile up), a sine, a fade and a
// spot that slides are followed frame by frame without the room breaking up, and a drift of 1% a
// second is kept up with; a change nobody tells (a panel moved out of the spot's way) about as fast as a
// switch; and a change that changes nothing to speak of (a directional light's position, a faint
// light that moves) leaves the room as it was. Without the mend every told change threw the
// histories away wherever the light reached, however little it added there, and untold ones
// waited on the cache's samples.
TEST_P(ChangingLight, IsFollowedInProportionToTheChange)
{
    const std::string node = GetParam();
    const std::string room = Room(node, "", "");
    const bool gi = node == "Raytraced GI";
    SteadyRooms rooms;
    for (const double intensity : kSteadyIntensities)
    {
        const int last = intensity == 60.0 || intensity == 120.0 ? kLongLast : intensity == 75.0 ? kDriftLast : kSteadyLast;
        rooms.m_runs.push_back(Play(intensity == 60.0 ? room : KeySpotIntensity(room, [&](int) { return intensity; }, kChange), last));
        ASSERT_EQ(rooms.m_runs.back().image(last).m_width, 160);
    }
    const Frames& steady = rooms.m_runs[3];
    const auto steadyAt = [&](double intensity, int frame) { return rooms.level(intensity, frame); };
    const double at60 = steadyAt(60.0, kSteadyLast - kSteadyReach), at120 = steadyAt(120.0, kSteadyLast - kSteadyReach);
    ASSERT_GT(at60, 60.0) << "the lit room";
    std::printf("%s: the steady room %.1f at 60, %.1f at 120 (frames %d to %d; %.1f and %.1f at frame %d)\n", node.c_str(), at60,
                at120, kSteadyLast - 2 * kSteadyReach, kSteadyLast, steadyAt(60.0, kChange + 24), steadyAt(120.0, kChange + 24),
                kChange + 24);

    {
        // Noise at rest: the mean change between consecutive frames of the steady room. The path
        // tracer's cells that let go of a few samples take their bounced part from one frame's rays
        // until they fill again (1.75 before they did, 1.87 since). Over four random sequences of
        // the cache's rays it spans 1.59 to 1.94, the test's own the highest (1.58 to 1.87 before
        // filling cells took a second bounce a resolve).
        double noise = 0.0;
        for (int f = 180; f < 200; ++f)
            noise += PixelChange(steady.image(f), steady.image(f + 1)) / 20.0;
        EXPECT_LE(noise, gi ? 0.25 : 2.0) << node << ": noise at rest";
        std::printf("%s, at rest: frame-to-frame change %.3f\n", node.c_str(), noise);
    }
    {
        SCOPED_TRACE("a beat");
        // Doubled for 3 of every 12 frames from kChange on.
        const auto pulse = [](int f) { return f >= kChange && (f - kChange) % 12 < 3; };
        const Frames run = Play(KeySpotIntensity(room, [&](int f) { return pulse(f) ? 120.0 : 60.0; }, kLongLast), kLongLast);
        // The least of a frame over the steady room at 60, the most over the one at 120.
        double low = 1e9, high = 0.0, offSum = 0.0, pulseLow = 1e9, stepSum = 0.0;
        int offCount = 0, count = 0;
        for (int f = kChange + 24; f <= kLongLast; ++f, ++count)
        {
            const double level = run.level(f), steady60 = steadyAt(60.0, f), steady120 = steadyAt(120.0, f);
            low = std::min(low, level / steady60);
            high = std::max(high, level / steady120);
            stepSum += steady120 - steady60;
            if (pulse(f))
                pulseLow = std::min(pulseLow, level);
            else
            {
                offSum += level;
                ++offCount;
            }
        }
        const double off = offSum / offCount, step = stepSum / count;
        EXPECT_GE(low, 0.95) << node;
        EXPECT_LE(high, 1.05) << node;
        EXPECT_GE(pulseLow - off, 0.25 * step) << node << ": the pulses over the frames between";
        std::printf("%s, a beat to frame %d: every frame from %.3f times the steady room at 60 to %.3f times the one at 120; the "
                    "pulses at least %.1f over %.1f (a quarter step: %.1f)\n",
                    node.c_str(), kLongLast, low, high, pulseLow, off, 0.25 * step);
    }
    {
        SCOPED_TRACE("a drift");
        // 1% more a second of play (24 frames) from kChange on, a tenth more by kDriftLast. The
        // room held at 60 stands 6% below the one at the drift's end there.
        const auto intensity = [](int f) { return 60.0 * std::pow(1.01, std::max(f - kChange, 0) / 24.0); };
        const Frames run = Play(KeySpotIntensity(room, intensity, kDriftLast), kDriftLast, kDriftLast);
        const double level = run.level(kDriftLast), target = steadyAt(intensity(kDriftLast), kDriftLast);
        EXPECT_NEAR(level / target, 1.0, 0.03) << node;
        std::printf("%s, a drift: %.1f at frame %d, the steady room at %.1f %.1f\n", node.c_str(), level, kDriftLast,
                    intensity(kDriftLast), target);
    }
    {
        SCOPED_TRACE("a sine");
        const auto intensity = [](int f) { return f < kChange ? 90.0 : 90.0 + 30.0 * std::sin(2.0 * kPi * (f - kChange) / 24.0); };
        const Frames run = Play(KeySpotIntensity(room, intensity, 180), 180);
        double error = 0.0, amplitude = 0.0;
        int count = 0;
        for (int f = kChange + 24; f <= 180; ++f, ++count)
        {
            error += std::abs(run.level(f) - steadyAt(intensity(f), f));
            amplitude += 0.5 * (steadyAt(120.0, f) - steadyAt(60.0, f));
        }
        error /= count;
        amplitude /= count;
        EXPECT_LE(error, 0.25 * amplitude) << node;
        std::printf("%s, a sine: mean error %.1f on an amplitude of %.1f\n", node.c_str(), error, amplitude);
    }
    {
        SCOPED_TRACE("a fade");
        const auto intensity = [](int f) { return std::clamp(60.0 * (1.0 - (f - kChange + 1) / 60.0), 0.0, 60.0); };
        const Frames run = Play(KeySpotIntensity(room, intensity, kChange + 60), kChange + 80);
        double error = 0.0, step = 0.0, steadyStep = 0.0;
        int count = 0;
        for (int f = kChange; f <= kChange + 80; ++f, ++count)
        {
            error += std::abs(run.level(f) - steadyAt(intensity(f), f));
            step = std::max(step, std::abs(run.level(f) - run.level(f - 1)));
            steadyStep = std::max(steadyStep, std::abs(steadyAt(intensity(f), f) - steadyAt(intensity(f - 1), f - 1)));
        }
        error /= count;
        EXPECT_LE(error, 5.0) << node;
        EXPECT_LE(step, 3.0 * steadyStep + 1.0) << node;
        std::printf("%s, a fade: mean error %.1f, largest step %.1f (the steady rooms' %.1f)\n", node.c_str(), error, step, steadyStep);
    }
    {
        SCOPED_TRACE("a sliding spot");
        // From x -2 at kChange to x 2 at kChange + 120; looked at 40 frames after it stops.
        const int stop = kChange + 120, late = stop + 40;
        const std::string sliding = KeySpotPlace(room, [&](int f) { return -2.0 + 4.0 * std::clamp(double(f - kChange) / 120.0, 0.0, 1.0); }, stop);
        const Frames run = Play(sliding, late);
        const Frames there = Play(PlaceSpot(room, 2.0), late);
        const auto largestStep = [&](const Frames& frames) {
            double step = 0.0;
            for (int f = kChange; f <= late; ++f)
                step = std::max(step, std::abs(frames.level(f) - frames.level(f - 1)));
            return step;
        };
        // The path tracer's room steps by 1.0 to 2.0 a frame over nineteen of twenty-one
        // random sequences of the cache's rays, and 3.1 and 3.2 in the other two, where
        // a cell's reference moving into the light reads as light from none and the
        // cells' lettings go pass from cell to cell. It rose by up to 5.0 within a few
        // frames (here from a start of play two frames later, whose cache rays line up
        // otherwise with the slide) while the histories holding a cell's light took its
        // reference's rises and falls under the spot's falloff as the whole cell's.
        const double step = largestStep(run);
        const double laterStep = gi ? 0.0 : largestStep(Play(ReplaceOnce(sliding, R"("PlaybackInfo": {"m_start": "1")", R"("PlaybackInfo": {"m_start": "3")"), late));
        EXPECT_LE(step, gi ? 3.0 : 2.6) << node;
        EXPECT_LE(laterStep, 2.6) << node << ": played from frame 3";
        EXPECT_NEAR(run.level(late) / there.level(late), 1.0, 0.1) << node;
        char later[48] = "";
        if (!gi)
            std::snprintf(later, sizeof later, " (%.1f played from frame 3)", laterStep);
        std::printf("%s, a sliding spot: largest step %.1f%s; %.1f 40 frames after it stops, %.1f standing there\n", node.c_str(), step,
                    later, run.level(late), there.level(late));
    }
    {
        SCOPED_TRACE("a panel moved aside");
        const int late = kChange + 40;
        const Frames run = Play(AddPanel(room, Moving(2.3, 0.0, [](int f) { return f < kChange ? 0.0 : 2.0; }, kChange)), late);
        const Frames aside = Play(AddPanel(room, Still(2.0, 2.3, 0.0)), late);
        const double before = run.level(kChange - 1), after = run.level(late), target = aside.level(late);
        ASSERT_GT(std::abs(target - before), 10.0) << "the panel's shadow";
        EXPECT_GE((after - before) / (target - before), gi ? 0.85 : kPathtracerRelit) << node;
        std::printf("%s, a panel moved aside: %.1f before, %.1f 40 frames after, %.1f with it aside: %.0f%% of the way\n", node.c_str(),
                    before, after, target, 100.0 * (after - before) / (target - before));
    }
    {
        SCOPED_TRACE("a panel moved into the light");
        // Nothing tells of it either: the cells under its shadow let go of the light they lost
        // (GI 53-68%, path tracer 96-98% over six random sequences of the cache's rays; 24-31% and
        // 41-48% while their callers scaled it by their reference's fall and their rays' light
        // replaced the rest a sample at a time).
        const int late = kChange + 40;
        const Frames run = Play(AddPanel(room, Moving(2.3, 0.0, [](int f) { return f < kChange ? 2.0 : 0.0; }, kChange)), late);
        const Frames under = Play(AddPanel(room, Still(0.0, 2.3, 0.0)), late, late);
        const double before = run.level(kChange - 1), after = run.level(late), target = under.level(late);
        ASSERT_GT(std::abs(target - before), 10.0) << "the panel's shadow";
        EXPECT_GE((after - before) / (target - before), gi ? 0.45 : 0.85) << node;
        std::printf("%s, a panel moved into the light: %.1f before, %.1f 40 frames after, %.1f with it there: %.0f%% of the way\n",
                    node.c_str(), before, after, target, 100.0 * (after - before) / (target - before));
    }
    for (const bool directional : {true, false})
    {
        // Moving from kChange on, looked at 80 frames later, against the same light standing where
        // the moving one is then.
        SCOPED_TRACE(directional ? "a directional light's position moving" : "a faint light moving");
        const int late = kChange + 80;
        const auto x = [&](int f) { return std::clamp((f - kChange) / 80.0, 0.0, 1.0) * (directional ? 4.0 : 2.0) - (directional ? 2.0 : 1.0); };
        const std::string moving = directional ? AddDirectional(room, Moving(1.5, 1.0, x, late)) : AddFaint(room, Moving(0.5, -2.0, x, late));
        const std::string still = directional ? AddDirectional(room, Still(x(late), 1.5, 1.0)) : AddFaint(room, Still(x(late), 0.5, -2.0));
        const Frames run = Play(moving, late), standing = Play(still, late);
        const double change = PixelChange(run.image(late), standing.image(late)) / standing.level(late);
        EXPECT_NEAR(run.level(late) / standing.level(late), 1.0, 0.03) << node;
        EXPECT_LE(change, 0.03) << node << ": the pixels' change";
        std::printf("%s, %s: %.1f against %.1f standing still; the pixels' mean change %.1f%%\n", node.c_str(),
                    directional ? "a directional light's position moving" : "a faint light moving", run.level(late), standing.level(late),
                    100.0 * change);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangingLight, ::testing::Values("Raytraced GI", "Pathtracer"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Pathtracer" ? std::string("Pathtracer") : std::string("RaytracedGI");
                         });

namespace
{
// Light that changes in one place or in one colour, each case against the same scene with the light
// held as it is then, frame for frame.

using Colour = std::array<double, 3>;

// The spot at `intensity`, its colour keyed by `colour` from kChange - 1 to `last` (held before).
std::string KeySpotColour(const std::string& text, double intensity, const std::function<Colour(int)>& colour, int last)
{
    std::string tracks;
    for (int c = 0; c < 3; ++c)
        tracks += (c == 0 ? "\"" : ", \"") + std::to_string(c) + "\": [" + Track(kChange - 1, last, [&](int f) { return colour(f)[c]; }) + "]";
    return ReplaceOnce(text, kSpotIntensity,
                       R"("m_lightIntensity": {"m_data": ")" + std::to_string(intensity) +
                           R"(", "m_flags": "0"}, "m_lightColor": {"m_data": {"x": "1", "y": "1", "z": "1"}, "m_flags": "4", "m_keyframes": {)" +
                           tracks + "}}");
}

// How far a frame's channels stand from the steady room's: the largest difference of a channel's
// mean level over the steady room's brightest channel's, so that a channel the steady room hardly
// has (the red of a blue room) may not come back as more than that share of the light there is.
double ChannelError(const ZorvaTest::Image& image, const ZorvaTest::Image& steady)
{
    const Colour run = ChannelLevels(image, 0, 0, image.m_width, image.m_height);
    const Colour held = ChannelLevels(steady, 0, 0, steady.m_width, steady.m_height);
    const double brightest = std::max({held[0], held[1], held[2]});
    double error = 0.0;
    for (int c = 0; c < 3; ++c)
        error = std::max(error, std::abs(run[c] - held[c]) / brightest);
    return error;
}

// The mean level of the left or the right half of a frame of the two rooms: the room on that side.
double HalfLevel(const ZorvaTest::Image& image, bool right)
{
    return MeanLevel(image, right ? image.m_width / 2 : 0, 0, right ? image.m_width : image.m_width / 2, image.m_height);
}

std::string Levels(const ZorvaTest::Image& image)
{
    const Colour levels = ChannelLevels(image, 0, 0, image.m_width, image.m_height);
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f %.1f %.1f", levels[0], levels[1], levels[2]);
    return text;
}

// A panel of a glowing material of its own on the +X wall, out of sight, its glow keyed by `glow`,
// and the spot off: the panel's glow, most of it bounced, is all the room's light.
std::string GlowingPanel(const std::string& text, const std::function<double(int)>& glow, int last)
{
    std::string glowing = AddNode(ReplaceOnce(text, kSpotIntensity, R"("m_lightIntensity": {"m_data": "0", "m_flags": "0"})"), "43",
                                  R"({"m_name": "Glow", "m_layerId": "0", "m_nodeTypeId": "7630962274584023393", "m_ranges": {"0": {"m_start": "0", "m_end": "400"}}, "m_nodeProperties": {"m_albedo": {"m_data": {"x": "0.8", "y": "0.8", "z": "0.8"}, "m_flags": "0"}, "m_roughness": {"m_data": "0.9", "m_flags": "0"}, "m_emissivityIntensity": {"m_data": "0", "m_flags": "4", "m_keyframes": {"0": [)" +
                                      Track(kChange - 1, last, glow) + R"(]}}}, "m_nodeRef": ["0"]})");
    return AddNode(glowing, "42",
                   R"({"m_name": "Glowing panel", "m_layerId": "0", "m_nodeTypeId": "14210849566046934571", "m_ranges": {"0": {"m_start": "0", "m_end": "400"}}, "m_nodeProperties": {"m_shape": {"m_data": "0", "m_flags": "0"}, "m_scale": {"m_data": {"x": "0.02", "y": "0.5", "z": "0.8"}, "m_flags": "0"}, "m_translate": {"m_data": {"x": "2.98", "y": "1.5", "z": "-1"}, "m_flags": "0"}}, "m_nodeRef": ["0"], "m_nodeRefs": {"m_material": ["43"]}})");
}

class LocalLight : public ::testing::TestWithParam<const char*>
{
};
} // namespace

// A change is followed where it happened and in the colour it happened in, and nothing else moves:
// the room next door to a spot that changes keeps its light, a room under an open sky holds still,
// a spot's colour that goes from red to blue or steps through the hues leaves no light of the old
// colour behind, a glowing panel's beat and the two rooms' spots beating in turn are followed frame
// by frame, and a panel that slides out of the spot's way is followed though nothing tells of it.
// Without the mend a change anywhere threw every history away (the next room went 12% brighter at
// once), and the light was followed as one grey level, not per channel.
TEST_P(LocalLight, IsFollowedWhereAndInTheColourItChanged)
{
    const std::string node = GetParam();
    const bool gi = node == "Raytraced GI";
    const std::string room = Room(node, "", "");
    {
        // The rooms stand open to the camera, outside them, and closed to each other: the left half
        // of the picture is the left room, whose spot (the first in the fixture) is keyed; the right
        // room's spot stays at 60.
        const std::string rooms = Scene("TwoRooms.zorva", node);
        const Frames steady = Play(rooms, kSwitched, kChange);
        ASSERT_EQ(steady.image(kSwitched).m_width, 160);
        for (const double to : {90.0, 40.0})
        {
            SCOPED_TRACE(to);
            const Frames run = Play(KeySpotIntensity(rooms, [&](int f) { return f < kChange ? 60.0 : to; }, kChange), kSwitched, kChange);
            const Frames held = Play(KeySpotIntensity(rooms, [&](int) { return to; }, kChange), kSwitched, kSwitched);
            double worst = 0.0;
            for (int f = kChange; f <= kSwitched; ++f)
                worst = std::max(worst, std::abs(HalfLevel(run.image(f), true) / HalfLevel(steady.image(f), true) - 1.0));
            const double left = HalfLevel(run.image(kSwitched), false), target = HalfLevel(held.image(kSwitched), false);
            ASSERT_GT(std::abs(target / HalfLevel(steady.image(kSwitched), false) - 1.0), 0.1) << "the left spot's change";
            EXPECT_LE(worst, 0.02) << node << ": the right room";
            EXPECT_NEAR(left / target, 1.0, 0.05) << node << ": the left room";
            std::printf("%s, two rooms, the left spot 60 to %.0f: the right room at most %.1f%% off its steady run from frame %d to "
                        "%d; the left %.1f at frame %d, %.1f held at %.0f\n",
                        node.c_str(), to, 100.0 * worst, kChange, kSwitched, left, kSwitched, target, to);
        }
    }
    {
        // Nothing changes: how far consecutive frames stand apart late in play, and the ground's level
        // (the lower half of the picture). Where a ray that missed read the sky's rounding bits as a
        // change, the path tracer's reservoirs let the sky's light go by and the ground stood at 83.
        const Frames sky = Play(Scene("SkyLit.zorva", node), 100, 80);
        ASSERT_EQ(sky.image(100).m_width, 160);
        double noise = 0.0, ground = 0.0;
        for (int f = 80; f < 100; ++f)
        {
            noise += PixelChange(sky.image(f), sky.image(f + 1)) / 20.0;
            ground += MeanLevel(sky.image(f + 1), 0, 45, 160, 90) / 20.0;
        }
        EXPECT_LE(noise, gi ? 0.21 : 2.08) << node << ": the open sky at rest";
        if (!gi)
        {
            EXPECT_NEAR(ground / 89.0, 1.0, 0.02) << node << ": the ground";
        }
        std::printf("%s, the open sky: frame-to-frame change %.3f, the ground %.1f\n", node.c_str(), noise, ground);
    }
    {
        // Red to blue over frames kChange to kChange + 60, and the hues stepped every 24 frames from
        // kChange, each of the same luminance (Rec. 709: a blue of 1 is a red of 0.0722 / 0.2126 and
        // a green of 0.0722 / 0.7152), against the rooms held in each colour at the frames looked at.
        constexpr double kIntensity = 120.0;
        const Colour red = {0.0722 / 0.2126, 0.0, 0.0}, green = {0.0, 0.0722 / 0.7152, 0.0}, blue = {0.0, 0.0, 1.0};
        const int rampEnd = kChange + 60, rampLate = rampEnd + 40;
        const int stepped[] = {kChange + 19, kChange + 24 + 19, kChange + 48 + 19}; // the 20th frame of each
        const auto held = [&](const Colour& colour, std::vector<int> frames) {
            return ZorvaTest::RenderProjectFrames(KeySpotColour(room, kIntensity, [&](int) { return colour; }, kChange), "colour-held", frames,
                                                  "160x90");
        };
        const std::vector<ZorvaTest::Image> heldBlue = held(blue, {stepped[2], rampLate}), heldRed = held(red, {stepped[0]}),
                                            heldGreen = held(green, {stepped[1]});
        ASSERT_EQ(heldBlue.size(), 2u);
        ASSERT_EQ(heldBlue[1].m_width, 160);
        const Colour blueLevels = ChannelLevels(heldBlue[1], 0, 0, 160, 90);
        ASSERT_GT(blueLevels[2], 4.0 * std::max(blueLevels[0], blueLevels[1])) << "the blue room";

        const auto ramp = [&](int f) {
            const double t = std::clamp(double(f - kChange + 1) / 60.0, 0.0, 1.0);
            return Colour{1.0 - t, 0.0, t};
        };
        const std::vector<ZorvaTest::Image> ramped =
            ZorvaTest::RenderProjectFrames(KeySpotColour(room, kIntensity, ramp, rampEnd), "colour-ramp", {rampLate}, "160x90");
        ASSERT_EQ(ramped.size(), 1u);
        ASSERT_EQ(ramped[0].m_width, 160);
        const double rampError = ChannelError(ramped[0], heldBlue[1]);
        EXPECT_LE(rampError, 0.1) << node << ": red to blue";
        std::printf("%s, red to blue: channels %s at frame %d, the blue room %s: %.1f%% off\n", node.c_str(), Levels(ramped[0]).c_str(),
                    rampLate, Levels(heldBlue[1]).c_str(), 100.0 * rampError);

        const Colour hues[] = {red, green, blue};
        const auto step = [&](int f) { return f < kChange ? blue : hues[(f - kChange) / 24 % 3]; };
        const std::vector<ZorvaTest::Image> steps = ZorvaTest::RenderProjectFrames(
            KeySpotColour(room, kIntensity, step, stepped[2]), "colour-steps", {stepped[0], stepped[1], stepped[2]}, "160x90");
        ASSERT_EQ(steps.size(), 3u);
        const ZorvaTest::Image* const steady[] = {&heldRed[0], &heldGreen[0], &heldBlue[0]};
        const char* const names[] = {"red", "green", "blue"};
        for (int h = 0; h < 3; ++h)
        {
            ASSERT_EQ(steps[h].m_width, 160);
            const double error = ChannelError(steps[h], *steady[h]);
            // The path tracer's cells, started again in the new hue from four rays each, stand within
            // 8% by then (over four random sequences of the cache's rays; up to 42% with one ray a
            // cell, whose first sample was that of the ray that saw the change). The GI's probes
            // follow the cells as they fill, and a cell filling after a change builds its bounced
            // light two bounces a resolve, about two in three of them a frame: 10% off the red room
            // (1% to 32% over ten sequences; 15% to 32% over four at a bounce a resolve, and 3% to
            // 49% with one ray a cell), within 3% of it a hundred frames after the step. Over twenty
            // other sequences the worst channel is 2% to 29% off, within 15% in twelve; the red
            // room stands under the held one in eighteen, by 9% on average: a restart of every
            // cell with the light unchanged ends over it, and neither a low-discrepancy sequence
            // of the cells' rays nor tracing every probe each frame brings it closer.
            EXPECT_LE(error, 0.15) << node << ": the step to " << names[h];
            std::printf("%s, hue steps, %s: channels %s at frame %d, the %s room %s: %.1f%% off\n", node.c_str(), names[h],
                        Levels(steps[h]).c_str(), stepped[h], names[h], Levels(*steady[h]).c_str(), 100.0 * error);
        }
    }
    {
        SCOPED_TRACE("a glowing panel's beat");
        // The glow 5, doubled for 3 of every 12 frames from kChange on.
        const int last = kChange + 96;
        const auto pulse = [](int f) { return f >= kChange && (f - kChange) % 12 < 3; };
        const Frames run = Play(GlowingPanel(room, [&](int f) { return pulse(f) ? 10.0 : 5.0; }, last), last, kChange);
        const Frames at5 = Play(GlowingPanel(room, [](int) { return 5.0; }, kChange), last, kChange + 24);
        const Frames at10 = Play(GlowingPanel(room, [](int) { return 10.0; }, kChange), last, kChange + 24);
        ASSERT_GT(at10.level(last), 1.2 * at5.level(last)) << "the glow's step";
        double low = 1e9, high = 0.0, pulseLow = 1e9, offSum = 0.0;
        int offCount = 0;
        for (int f = kChange + 24; f <= last; ++f)
        {
            low = std::min(low, run.level(f) / at5.level(f));
            high = std::max(high, run.level(f) / at10.level(f));
            if (pulse(f))
                pulseLow = std::min(pulseLow, run.level(f));
            else
            {
                offSum += run.level(f);
                ++offCount;
            }
        }
        EXPECT_GE(low, 0.95) << node;
        EXPECT_LE(high, 1.05) << node;
        std::printf("%s, a glowing panel's beat: every frame from %.3f times the steady room at 5 to %.3f times the one at 10 (%.1f "
                    "and %.1f at frame %d); the pulses at least %.1f over %.1f\n",
                    node.c_str(), low, high, at5.level(last), at10.level(last), last, pulseLow, offSum / offCount);
    }
    {
        SCOPED_TRACE("alternate beats");
        // In the two rooms, each half of the picture lit by one spot: in one room a second spot's
        // light, bounced about, evens the two out (there the beat's two phases stood only 4% apart,
        // pixel by pixel). The left spot doubled for the first 12 frames of every 24 from kChange on,
        // the right one for the other 12; each half against the same half of the steady pair of
        // the same phase.
        const int last = 240;
        const auto leftHigh = [](int f) { return f >= kChange && (f - kChange) % 24 < 12; };
        const auto pair = [&](const std::function<double(int)>& left, const std::function<double(int)>& right, int keyed) {
            // The left spot is the first in the fixture, so keyed first.
            return KeySpotIntensity(KeySpotIntensity(Scene("TwoRooms.zorva", node), left, keyed), right, keyed);
        };
        const Frames run = Play(pair([&](int f) { return leftHigh(f) ? 120.0 : 60.0; },
                                     [&](int f) { return f >= kChange && !leftHigh(f) ? 120.0 : 60.0; }, last),
                                last, kChange + 24);
        const Frames highLeft = Play(pair([](int) { return 120.0; }, [](int) { return 60.0; }, kChange), last, kChange + 24);
        const Frames highRight = Play(pair([](int) { return 60.0; }, [](int) { return 120.0; }, kChange), last, kChange + 24);
        ASSERT_GT(HalfLevel(highRight.image(last), true), 1.2 * HalfLevel(highLeft.image(last), true)) << "the right spot's step";
        double sum = 0.0, worst = 0.0;
        int count = 0;
        for (int f = kChange + 24; f <= last; ++f, ++count)
        {
            const Frames& steady = leftHigh(f) ? highLeft : highRight;
            double error = 0.0;
            for (const bool right : {false, true})
                error = std::max(error, std::abs(HalfLevel(run.image(f), right) / HalfLevel(steady.image(f), right) - 1.0));
            sum += error;
            worst = std::max(worst, error);
        }
        // The GI's probe texels whose last trace left the room through its open side hold light
        // their earlier traces and the probes' filter brought from the room, and follow its change:
        // 2.2-3.4% off on average and 6.6-9.9% at most over four random sequences of the cache's
        // rays (7.6-8.8% and 14.5-15.7% while they held that light unrelit).
        EXPECT_LE(sum / count, 0.05) << node;
        EXPECT_LE(worst, 0.15) << node;
        std::printf("%s, alternate beats: each room %.1f%% off the steady pair on average, at most %.1f%%\n", node.c_str(),
                    100.0 * sum / count, 100.0 * worst);
    }
    {
        SCOPED_TRACE("a panel sliding out of the light");
        // The spot by the red wall, the panel under it sliding 2 aside over 60 frames from kChange;
        // looked at 40 frames after it stops, against it standing there.
        const std::string lit = PlaceSpot(room, -1.5);
        const int stop = kChange + 60, late = stop + 40;
        const auto x = [](int f) { return -1.5 + 2.0 * std::clamp((f - kChange) / 60.0, 0.0, 1.0); };
        const Frames run = Play(AddPanel(lit, Moving(2.3, 0.0, x, stop)), late, kChange - 1);
        const Frames aside = Play(AddPanel(lit, Still(x(stop), 2.3, 0.0)), late, late);
        const double before = run.level(kChange - 1), after = run.level(late), target = aside.level(late);
        ASSERT_GT(std::abs(target - before), 10.0) << "the panel's shadow";
        // Nothing tells of it: each cell its shadow's edge crosses starts again and builds its
        // bounced light up anew, which takes longer than the slide (GI 75%, path tracer 82%).
        EXPECT_GE((after - before) / (target - before), gi ? 0.7 : 0.78) << node;
        std::printf("%s, a panel sliding out of the light: %.1f before, %.1f 40 frames after it stops, %.1f with it there: %.0f%% "
                    "of the way\n",
                    node.c_str(), before, after, target, 100.0 * (after - before) / (target - before));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, LocalLight, ::testing::Values("Raytraced GI", "Pathtracer"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Pathtracer" ? std::string("Pathtracer") : std::string("RaytracedGI");
                         });
