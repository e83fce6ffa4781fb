// The ray-traced GI node and the path tracer node follow a light that changes during play about as
// fast as they settle from the first frame: the closed room of Tests/SceneRunner/Data/RaytracedGIRoom.zorva
// (lit by one spot, black without it), played at 160 x 90 with the spot's intensity or the white
// walls' emission keyed at frame 60, its mean level held against the room with the spot steady.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A node added to the room, connected to the root.
std::string AddNode(std::string text, const std::string& id, const std::string& node)
{
    text = ReplaceOnce(text, "\"Nodes\": {", "\"Nodes\": { \"" + id + "\": " + node + ",");
    return ReplaceOnce(text, R"("m_nodeRef": ["1", )", "\"m_nodeRef\": [\"" + id + "\", \"1\", ");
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

// The frames of a run from kFirst to `last`, and their mean levels.
struct Frames
{
    std::vector<ZorvaTest::Image> m_images;
    std::vector<double> m_levels; // by frame - kFirst

    double level(int frame) const { return m_levels.at(size_t(frame - kFirst)); }
    const ZorvaTest::Image& image(int frame) const { return m_images.at(size_t(frame - kFirst)); }
};

Frames Play(const std::string& text, int last)
{
    std::vector<int> frames;
    for (int f = kFirst; f <= last; ++f)
        frames.push_back(f);
    Frames run;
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
// interpolated between theirs, and with the spot at 0 it is black.
const double kSteadyIntensities[] = {15.0, 30.0, 45.0, 60.0, 75.0, 90.0, 105.0, 120.0};
constexpr int kSteadyLast = 200;
constexpr int kSteadyReach = 4; // frames either side

struct SteadyRooms
{
    std::vector<Frames> m_runs; // by intensity, frames kFirst to kSteadyLast
    double m_linear[256] = {};

    SteadyRooms()
    {
        for (int v = 0; v < 256; ++v)
            m_linear[v] = ToLinear(v / 255.0);
    }

    // Each pixel channel's light around `frame` in run k.
    std::vector<double> light(size_t k, int frame) const
    {
        const int first = std::max(kFirst, frame - kSteadyReach), last = std::min(kSteadyLast, frame + kSteadyReach);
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
        const std::vector<double> below = upper == 0 ? std::vector<double>(above.size(), 0.0) : light(upper - 1, frame);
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
// beat, a sine, a fade and a spot that slides are followed frame by frame without the room
// breaking up; a change nobody tells (a panel moved out of the spot's way) about as fast as a
// switch; and a change that changes nothing to speak of (a directional light's position, a faint
// light that moves) leaves the room as it was. Without the mend every told change threw the
// histories away wherever the light reached, however little it added there, and untold ones
// waited on the cache's samples.
TEST_P(ChangingLight, IsFollowedInProportionToTheChange)
{
    const std::string node = GetParam();
    std::string room = Room(node, "", "");
    for (size_t at = room.find(R"("m_end": "200")"); at != std::string::npos; at = room.find(R"("m_end": "200")", at))
        room.replace(at, 14, R"("m_end": "400")");
    const bool gi = node == "Raytraced GI";
    SteadyRooms rooms;
    for (const double intensity : kSteadyIntensities)
    {
        rooms.m_runs.push_back(Play(intensity == 60.0 ? room : KeySpotIntensity(room, [&](int) { return intensity; }, kChange), kSteadyLast));
        ASSERT_EQ(rooms.m_runs.back().image(kSteadyLast).m_width, 160);
    }
    const Frames& steady = rooms.m_runs[3];
    const auto steadyAt = [&](double intensity, int frame) { return rooms.level(intensity, frame); };
    const double at60 = steadyAt(60.0, kSteadyLast - kSteadyReach), at120 = steadyAt(120.0, kSteadyLast - kSteadyReach);
    ASSERT_GT(at60, 60.0) << "the lit room";
    std::printf("%s: the steady room %.1f at 60, %.1f at 120 (frames %d to %d; %.1f and %.1f at frame %d)\n", node.c_str(), at60,
                at120, kSteadyLast - 2 * kSteadyReach, kSteadyLast, steadyAt(60.0, kChange + 24), steadyAt(120.0, kChange + 24),
                kChange + 24);

    {
        // Noise at rest: the mean change between consecutive frames of the steady room.
        double noise = 0.0;
        for (int f = 180; f < 200; ++f)
            noise += PixelChange(steady.image(f), steady.image(f + 1)) / 20.0;
        EXPECT_LE(noise, gi ? 0.25 : 1.85) << node << ": noise at rest";
        std::printf("%s, at rest: frame-to-frame change %.3f\n", node.c_str(), noise);
    }
    {
        SCOPED_TRACE("a beat");
        // Doubled for 3 of every 12 frames from kChange on.
        const auto pulse = [](int f) { return f >= kChange && (f - kChange) % 12 < 3; };
        const Frames run = Play(KeySpotIntensity(room, [&](int f) { return pulse(f) ? 120.0 : 60.0; }, 180), 180);
        // The least of a frame over the steady room at 60, the most over the one at 120.
        double low = 1e9, high = 0.0, offSum = 0.0, pulseLow = 1e9, stepSum = 0.0;
        int offCount = 0, count = 0;
        for (int f = kChange + 24; f <= 180; ++f, ++count)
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
        std::printf("%s, a beat: every frame from %.3f times the steady room at 60 to %.3f times the one at 120; the pulses at "
                    "least %.1f over %.1f (a quarter step: %.1f)\n",
                    node.c_str(), low, high, pulseLow, off, 0.25 * step);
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
        const Frames run = Play(KeySpotPlace(room, [&](int f) { return -2.0 + 4.0 * std::clamp(double(f - kChange) / 120.0, 0.0, 1.0); }, stop), late);
        const Frames there = Play(PlaceSpot(room, 2.0), late);
        double step = 0.0;
        for (int f = kChange; f <= late; ++f)
            step = std::max(step, std::abs(run.level(f) - run.level(f - 1)));
        EXPECT_LE(step, 3.0) << node;
        EXPECT_NEAR(run.level(late) / there.level(late), 1.0, 0.1) << node;
        std::printf("%s, a sliding spot: largest step %.1f; %.1f 40 frames after it stops, %.1f standing there\n", node.c_str(), step,
                    run.level(late), there.level(late));
    }
    {
        SCOPED_TRACE("a panel moved aside");
        const int late = kChange + 40;
        const Frames run = Play(AddPanel(room, Moving(2.3, 0.0, [](int f) { return f < kChange ? 0.0 : 2.0; }, kChange)), late);
        const Frames aside = Play(AddPanel(room, Still(2.0, 2.3, 0.0)), late);
        const double before = run.level(kChange - 1), after = run.level(late), target = aside.level(late);
        ASSERT_GT(std::abs(target - before), 10.0) << "the panel's shadow";
        EXPECT_GE((after - before) / (target - before), 0.85) << node;
        std::printf("%s, a panel moved aside: %.1f before, %.1f 40 frames after, %.1f with it aside: %.0f%% of the way\n", node.c_str(),
                    before, after, target, 100.0 * (after - before) / (target - before));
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
