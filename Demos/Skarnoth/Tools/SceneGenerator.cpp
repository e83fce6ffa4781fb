// Writes the Skarnoth demo's project: the demo's layer with its root node and the music track,
// and its scenes as layers of nodes whose properties are keyed to the music (100 beats per
// minute from timeline frame 1, 14.4 timeline frames a beat) and cut where its sections change.
// The build runs it and puts the project beside the player; nothing of it is committed but this
// source. Deterministic: the same text on every run.
//
//   SceneGenerator <output.zorva>

#include "Framework/Hash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kFramesPerBeat = 24.0 * 60.0 / 100.0;
constexpr double kFirstBeatFrame = 1.0; // the music's first sample plays at timeline frame 1

// Where the scenes' sections begin and the scenes end (the section frames the player warms up at).
constexpr int kIntroStart = 1;
constexpr int kPulseStart = 80;
constexpr int kRiseStart = 186;
constexpr int kDriveStart = 387;
constexpr int kMonolithsEnd = 783;

struct Vec3
{
    double x, y, z;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Lerp(Vec3 a, Vec3 b, double t) { return a + (b - a) * t; }

double Smooth(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double BeatFrame(int beat) { return kFirstBeatFrame + beat * kFramesPerBeat; }

// Numbers as the project file stores them: short, and the same on every platform.
std::string Number(double value)
{
    if (std::fabs(value) < 5e-7)
        value = 0.0;
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string VectorValue(Vec3 v)
{
    return "{ \"x\": " + Quoted(Number(v.x)) + ", \"y\": " + Quoted(Number(v.y)) + ", \"z\": " + Quoted(Number(v.z)) + " }";
}

// One keyed track of a property component: (timeline frame, value), any order.
using Track = std::map<int, double>;

struct Property
{
    std::string m_data;        // the stored value, as JSON
    std::vector<Track> m_keys; // one track per component; keyed when any is not empty
};

struct Node
{
    int m_id = 0;
    std::string m_name;
    int m_layer = 0;
    std::string m_className; // the full class name, whose hash is the node type
    int m_start = 0;
    int m_end = 0;
    std::vector<std::pair<std::string, Property>> m_properties;
    std::vector<int> m_links; // the node's own connector
    std::vector<std::pair<std::string, int>> m_references;

    Node& set(const std::string& key, const std::string& json)
    {
        m_properties.push_back({key, {json, {}}});
        return *this;
    }
    Node& set(const std::string& key, double value) { return set(key, Quoted(Number(value))); }
    Node& set(const std::string& key, Vec3 value) { return set(key, VectorValue(value)); }
    Node& flag(const std::string& key, bool value) { return set(key, Quoted(value ? "true" : "false")); }
    Node& integer(const std::string& key, int value) { return set(key, Quoted(std::to_string(value))); }
    // A keyed property: the stored value is the first key's; frames are the layer's.
    Node& key(const std::string& key, std::vector<Track> tracks)
    {
        std::string data;
        if (tracks.size() == 1)
            data = Quoted(Number(tracks[0].begin()->second));
        else
            data = VectorValue({tracks[0].begin()->second, tracks[1].begin()->second, tracks[2].begin()->second});
        m_properties.push_back({key, {data, std::move(tracks)}});
        return *this;
    }
    Node& link(const std::string& key, int id)
    {
        m_references.push_back({key, id});
        return *this;
    }
};

class Project
{
public:
    Node& add(const std::string& name, const std::string& className, int layer, int start, int end)
    {
        Node node;
        node.m_id = int(m_nodes.size());
        node.m_name = name;
        node.m_className = className;
        node.m_layer = layer;
        node.m_start = start;
        node.m_end = end;
        m_nodes.push_back(node);
        return m_nodes.back();
    }
    Node& node(int id) { return m_nodes[size_t(id)]; }
    // Puts `child` into the graph under `parent` (both connectors hold the other).
    void attach(int parent, int child)
    {
        m_nodes[size_t(parent)].m_links.push_back(child);
        m_nodes[size_t(child)].m_links.push_back(parent);
    }

    std::string write(const std::vector<std::tuple<std::string, int, int>>& layers) const;

private:
    std::vector<Node> m_nodes;
};

std::string Project::write(const std::vector<std::tuple<std::string, int, int>>& layers) const
{
    std::string out = "{\n    \"Assets\": {\n        \"0\": { \"m_name\": \"Music\", \"m_filename\": \"SkarnothMusic.mp3\" }\n    },\n";
    out += "    \"Layers\": {\n";
    for (size_t i = 0; i < layers.size(); ++i)
    {
        const auto& [name, start, end] = layers[i];
        out += "        " + Quoted(std::to_string(i)) + ": { \"m_name\": " + Quoted(name) +
               ", \"m_isEnabled\": \"true\", \"m_ranges\": { \"0\": { \"m_start\": " + Quoted(std::to_string(start)) +
               ", \"m_end\": " + Quoted(std::to_string(end)) + " } } }" + (i + 1 < layers.size() ? ",\n" : "\n");
    }
    out += "    },\n    \"Nodes\": {\n";
    for (size_t n = 0; n < m_nodes.size(); ++n)
    {
        const Node& node = m_nodes[n];
        out += "        " + Quoted(std::to_string(node.m_id)) + ": {\n";
        out += "            \"m_name\": " + Quoted(node.m_name) + ",\n";
        out += "            \"m_layerId\": " + Quoted(std::to_string(node.m_layer)) + ",\n";
        out += "            \"m_nodeTypeId\": " + Quoted(std::to_string(Framework::HashName(node.m_className.c_str()))) + ",\n";
        out += "            \"m_isEnabled\": \"true\",\n";
        out += "            \"m_ranges\": { \"0\": { \"m_start\": " + Quoted(std::to_string(node.m_start)) +
               ", \"m_end\": " + Quoted(std::to_string(node.m_end)) + " } }";
        if (!node.m_properties.empty())
        {
            out += ",\n            \"m_nodeProperties\": {\n";
            for (size_t p = 0; p < node.m_properties.size(); ++p)
            {
                const auto& [key, property] = node.m_properties[p];
                bool keyed = false;
                for (const Track& track : property.m_keys)
                    keyed |= !track.empty();
                out += "                " + Quoted(key) + ": { \"m_data\": " + property.m_data + ", \"m_flags\": " +
                       Quoted(keyed ? "4" : "0");
                if (keyed)
                {
                    out += ", \"m_keyframes\": {";
                    bool firstTrack = true;
                    for (size_t t = 0; t < property.m_keys.size(); ++t)
                    {
                        if (property.m_keys[t].empty())
                            continue;
                        out += std::string(firstTrack ? "" : ",") + "\n                    " + Quoted(std::to_string(t)) + ": [";
                        firstTrack = false;
                        bool firstKey = true;
                        for (const auto& [frame, value] : property.m_keys[t])
                        {
                            out += std::string(firstKey ? " " : ", ") + "{ \"m_frameIndex\": " + Quoted(std::to_string(frame)) +
                                   ", \"m_value\": " + Quoted(Number(value)) + " }";
                            firstKey = false;
                        }
                        out += " ]";
                    }
                    out += " }";
                }
                out += std::string(" }") + (p + 1 < node.m_properties.size() ? ",\n" : "\n");
            }
            out += "            }";
        }
        if (!node.m_links.empty())
        {
            out += ",\n            \"m_nodeRef\": [";
            for (size_t i = 0; i < node.m_links.size(); ++i)
                out += std::string(i ? ", " : " ") + Quoted(std::to_string(node.m_links[i]));
            out += " ]";
        }
        if (!node.m_references.empty())
        {
            out += ",\n            \"m_nodeRefs\": {";
            for (size_t i = 0; i < node.m_references.size(); ++i)
                out += std::string(i ? ", " : " ") + Quoted(node.m_references[i].first) + ": [ " +
                       Quoted(std::to_string(node.m_references[i].second)) + " ]";
            out += " }";
        }
        out += std::string("\n        }") + (n + 1 < m_nodes.size() ? ",\n" : "\n");
    }
    out += "    },\n    \"PlaybackInfo\": { \"m_start\": \"1\", \"m_end\": \"5400\", \"m_track\": \"0\" }\n}\n";
    return out;
}

// The camera's path: where it is and what it looks at, at a timeline frame.
struct Shot
{
    Vec3 eye;
    Vec3 target;
};

Shot CameraShot(double frame)
{
    const Vec3 centre{0.0, 1.2, 0.0};
    if (frame < kPulseStart)
    {
        // Out of the dark: a low dolly towards the ring of stones.
        const double t = Smooth((frame - kIntroStart) / double(kPulseStart - kIntroStart));
        return {Lerp({2.0, 0.6, 22.0}, {1.0, 1.0, 11.0}, t), Lerp({0.0, 1.5, 0.0}, centre, t)};
    }
    if (frame < kRiseStart)
    {
        // A quarter turn round the ring, rising a little.
        const double t = (frame - kPulseStart) / double(kRiseStart - kPulseStart);
        const double angle = 0.09 + t * 0.5 * kPi;
        return {{11.0 * std::sin(angle), 1.6 + 0.8 * t, 11.0 * std::cos(angle)}, centre};
    }
    if (frame < kDriveStart)
    {
        // Up and over: the stones' shadows swing below.
        const double t = Smooth((frame - kRiseStart) / double(kDriveStart - kRiseStart));
        const double angle = 0.09 + 0.5 * kPi + t * 0.6 * kPi;
        return {{(12.0 - 3.0 * t) * std::sin(angle), 2.4 + 7.0 * t, (12.0 - 3.0 * t) * std::cos(angle)},
                Lerp(centre, {0.0, 1.8, 0.0}, t)};
    }
    // Drive: a new angle every two bars, each drifting on.
    static const Shot kAngles[] = {
        {{7.6, 1.4, 8.0}, {0.0, 2.4, 0.0}},
        {{6.2, 7.5, -10.0}, {0.0, 1.2, 0.0}},
        {{-10.5, 0.7, -3.8}, {0.0, 2.8, 0.0}},
        {{-9.8, 4.0, 5.5}, {0.0, 1.6, 0.0}},
    };
    const double span = 8.0 * kFramesPerBeat;
    const double into = (frame - kDriveStart) / span;
    const int index = int(std::floor(into));
    const double t = into - index;
    const Shot& shot = kAngles[size_t(index) % std::size(kAngles)];
    const Vec3 drift = Vec3{shot.eye.z, 0.0, -shot.eye.x} * 0.08;
    return {shot.eye + drift * t, shot.target};
}

// Degrees about X (pitch) and Y (yaw) that turn the camera's view (down -z) towards `direction`.
void Aim(Vec3 direction, double& pitch, double& yaw)
{
    const double length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    pitch = std::asin(direction.y / length) * 180.0 / kPi;
    yaw = std::atan2(-direction.x, -direction.z) * 180.0 / kPi;
}

// Keys for the camera's translation and rotation: every few frames within a section, and a cut
// (keys on neighbouring frames) where the drive changes angle.
void KeyCamera(Node& camera)
{
    std::vector<Track> translate(3), rotate(3);
    std::vector<int> frames;
    for (int frame = kIntroStart; frame <= kMonolithsEnd; frame += 3)
        frames.push_back(frame);
    for (int cut : {kPulseStart, kRiseStart, kDriveStart})
        frames.push_back(cut), frames.push_back(cut - 1);
    for (double cut = kDriveStart; cut < kMonolithsEnd; cut += 8.0 * kFramesPerBeat)
    {
        const int frame = int(std::ceil(cut));
        frames.push_back(frame);
        frames.push_back(frame - 1);
    }
    frames.push_back(kMonolithsEnd);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());

    double previousYaw = 0.0;
    bool first = true;
    for (int frame : frames)
    {
        const Shot shot = CameraShot(frame);
        double pitch = 0.0, yaw = 0.0;
        Aim(shot.target - shot.eye, pitch, yaw);
        // Keys interpolate linearly: keep the yaw continuous, never the long way round.
        if (!first)
            yaw = previousYaw + std::remainder(yaw - previousYaw, 360.0);
        previousYaw = yaw;
        first = false;
        translate[0][frame] = shot.eye.x;
        translate[1][frame] = shot.eye.y;
        translate[2][frame] = shot.eye.z;
        rotate[0][frame] = pitch;
        rotate[1][frame] = yaw;
        rotate[2][frame] = 0.0;
    }
    camera.key("m_translate", translate).key("m_rotate", rotate);
}

// A light that flashes on the beats (shifted by `offset` beats) from `from` to `to`: `peak` on
// the beat, down to `rest` by `decay` frames later; `accent` multiplies the first beat of a bar.
Track BeatPulse(Track track, int from, int to, double rest, double peak, int decay, double accent, double offset)
{
    for (int beat = 0; BeatFrame(beat) < to; ++beat)
    {
        const double onset = BeatFrame(beat) + offset * kFramesPerBeat;
        if (onset < from || onset >= to)
            continue;
        const int frame = int(std::lround(onset));
        track[frame - 1] = rest;
        track[frame] = peak * (beat % 4 == 0 ? accent : 1.0);
        track[std::min(frame + decay, to)] = rest;
    }
    return track;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: SceneGenerator <output.zorva>\n");
        return 2;
    }

    Project project;
    const int kDemoLayer = 0;
    const int kMonolithsLayer = 1;
    Node& root = project.add("Root", "Runtime::RootNode", kDemoLayer, 0, 5400);
    root.flag("m_useTAA", true).flag("m_useFXAA", false).flag("m_useColorDither", true);
    const int rootId = root.m_id;

    // The monoliths: a ring of dark stones round a metal orb on a basalt floor, under a dusk sky.
    const int start = 0;
    const int end = kMonolithsEnd;
    const int sky = project.add("Dusk", "Runtime::SkylightNode", kMonolithsLayer, start, end).set("m_intensity", 0.06).m_id;
    project.attach(rootId, sky);

    const int basalt = project.add("Basalt", "Runtime::MaterialNode", kMonolithsLayer, start, end)
                           .set("m_albedo", Vec3{0.1, 0.095, 0.1})
                           .set("m_roughness", 0.8)
                           .m_id;
    const int stone = project.add("Stone", "Runtime::MaterialNode", kMonolithsLayer, start, end)
                          .set("m_albedo", Vec3{0.16, 0.15, 0.14})
                          .set("m_roughness", 0.55)
                          .m_id;
    const int metal = project.add("Orb metal", "Runtime::MaterialNode", kMonolithsLayer, start, end)
                          .set("m_albedo", Vec3{0.85, 0.8, 0.75})
                          .set("m_metallicity", 1.0)
                          .set("m_roughness", 0.22)
                          .m_id;
    for (int material : {basalt, stone, metal})
        project.attach(rootId, material);

    const int floor = project.add("Floor", "Runtime::ShapeNode", kMonolithsLayer, start, end)
                          .integer("m_shape", 2)
                          .integer("m_planeTessellationFactor", 8)
                          .set("m_scale", Vec3{40.0, 1.0, 40.0})
                          .link("m_material", basalt)
                          .m_id;
    project.attach(rootId, floor);

    // Seven stones, uneven, leaning a little.
    struct Stone
    {
        double angle, radius, height, width, lean;
    };
    const Stone kStones[] = {{0.3, 6.0, 2.2, 0.45, 4.0},  {1.2, 6.6, 1.6, 0.55, -6.0}, {2.1, 5.8, 2.6, 0.4, 2.0},
                             {3.0, 6.4, 1.9, 0.5, -3.0}, {3.9, 6.1, 2.4, 0.4, 7.0},  {4.8, 6.8, 1.5, 0.6, -5.0},
                             {5.6, 5.9, 2.0, 0.5, 3.0}};
    for (size_t i = 0; i < std::size(kStones); ++i)
    {
        const Stone& s = kStones[i];
        const double facing = -s.angle * 180.0 / kPi;
        const int id = project.add("Stone " + std::to_string(i + 1), "Runtime::ShapeNode", kMonolithsLayer, start, end)
                           .integer("m_shape", 0)
                           .set("m_translate", Vec3{s.radius * std::sin(s.angle), s.height - 0.3, s.radius * std::cos(s.angle)})
                           .set("m_rotate", Vec3{0.0, facing, s.lean})
                           .set("m_scale", Vec3{s.width, s.height, s.width * 0.45})
                           .link("m_material", stone)
                           .m_id;
        project.attach(rootId, id);
    }

    // The orb rests in the intro, rises with the second pulse and rides the drive's bars.
    Track orbHeight;
    orbHeight[start] = 1.3;
    for (int frame = kRiseStart; frame <= end; frame += 4)
    {
        const double rise = Smooth((frame - kRiseStart) / (8.0 * kFramesPerBeat));
        const double bob = std::sin((frame - kRiseStart) / (4.0 * kFramesPerBeat) * 2.0 * kPi);
        orbHeight[frame] = 1.3 + rise * (1.4 + 0.3 * bob);
    }
    const int orb = project.add("Orb", "Runtime::ShapeNode", kMonolithsLayer, start, end)
                        .integer("m_shape", 1)
                        .integer("m_sphereRingCount", 24)
                        .integer("m_sphereSegmentCount", 48)
                        .key("m_translate", {{{start, 0.0}}, orbHeight, {{start, 0.0}}})
                        .set("m_scale", Vec3{1.3, 1.3, 1.3})
                        .link("m_material", metal)
                        .m_id;
    project.attach(rootId, orb);

    // The ember: a red light under the orb, dark in the intro, flashing on every beat after it.
    const Track ember = BeatPulse({{start, 0.0}, {kPulseStart - 1, 0.0}}, kPulseStart, end, 2.0, 14.0, 7, 1.6, 0.0);
    const int emberLight = project.add("Ember", "Runtime::LightNode", kMonolithsLayer, start, end)
                               .integer("m_lightType", 0)
                               .set("m_lightColor", Vec3{1.0, 0.16, 0.05})
                               .key("m_lightIntensity", {ember})
                               .set("m_innerRadius", 0.5)
                               .set("m_outerRadius", 9.0)
                               .set("m_translate", Vec3{0.0, 0.35, 0.0})
                               .m_id;
    project.attach(rootId, emberLight);

    // The moon: a cold spot light from high above, casting the stones' shadows. It hangs from a
    // pivot over the ring, so turning the pivot swings it round: still through the intro (while
    // it fades in), then swaying with the bars from the rise on.
    Track moonIntensity;
    moonIntensity[start] = 0.0;
    moonIntensity[kPulseStart] = 14.0;
    Track moonTilt, moonTurn;
    moonTilt[start] = -62.0;
    moonTurn[start] = 20.0;
    for (int frame = kRiseStart; frame <= end; frame += 6)
    {
        const double phase = (frame - kRiseStart) / (16.0 * kFramesPerBeat) * 2.0 * kPi;
        moonTilt[frame] = -62.0 + 10.0 * std::sin(phase);
        moonTurn[frame] = 20.0 + 70.0 * std::sin(phase * 0.5);
    }
    const int pivot = project.add("Moon pivot", "Runtime::TransformNode", kMonolithsLayer, start, end)
                          .key("m_rotate", {moonTilt, moonTurn, {{start, 0.0}}})
                          .m_id;
    project.attach(rootId, pivot);
    const int moon = project.add("Moon", "Runtime::LightNode", kMonolithsLayer, start, end)
                         .integer("m_lightType", 1)
                         .set("m_lightColor", Vec3{0.62, 0.72, 1.0})
                         .key("m_lightIntensity", {moonIntensity})
                         .set("m_innerRadius", 18.0)
                         .set("m_outerRadius", 40.0)
                         .set("m_spotInnerAngle", 30.0)
                         .set("m_spotOuterAngle", 55.0)
                         .flag("m_isShadowCaster", true)
                         .integer("m_shadowMapSize", 1024)
                         .set("m_translate", Vec3{0.0, 0.0, 16.0})
                         .link("m_transform", pivot)
                         .m_id;
    project.attach(rootId, moon);

    // Drive: a second, cold light answering the ember on the off-beats.
    const Track frost = BeatPulse({{start, 0.0}, {kDriveStart - 1, 0.0}}, kDriveStart, end, 0.0, 10.0, 5, 1.0, 0.5);
    const int frostLight = project.add("Frost", "Runtime::LightNode", kMonolithsLayer, start, end)
                               .integer("m_lightType", 0)
                               .set("m_lightColor", Vec3{0.2, 0.45, 1.0})
                               .key("m_lightIntensity", {frost})
                               .set("m_innerRadius", 1.0)
                               .set("m_outerRadius", 11.0)
                               .set("m_translate", Vec3{-3.5, 4.5, -2.0})
                               .m_id;
    project.attach(rootId, frostLight);

    Node& camera = project.add("Camera", "Runtime::CameraNode", kMonolithsLayer, start, end);
    camera.integer("m_mode", 3).set("m_fovY", 50.0);
    KeyCamera(camera);
    project.attach(rootId, camera.m_id);

    // The camera's finish: glare off the ember and the orb's highlights, a cool, slightly muted
    // grade with a vignette, and a depth of field held on the orb. (Adding nodes may move the
    // node list, so the camera is named by its id from here on.)
    const int cameraId = camera.m_id;
    project.add("Glare", "Runtime::GlareNode", kMonolithsLayer, start, end)
        .set("m_intensity", 0.35)
        .set("m_thresholdValue", 1.0)
        .m_links.push_back(cameraId);
    project.add("Grade", "Runtime::ColorGradingNode", kMonolithsLayer, start, end)
        .set("m_tint", Vec3{0.96, 0.98, 1.04})
        .set("m_saturation", 0.85)
        .set("m_contrast", 1.1)
        .set("m_vignetteBlend", 0.5)
        .m_links.push_back(cameraId);
    project.add("Depth of field", "Runtime::DepthOfFieldNode", kMonolithsLayer, start, end)
        .set("m_aperture", 30.0)
        .link("m_meshes", orb)
        .m_links.push_back(cameraId);

    const std::string text = project.write({{"Skarnoth", 0, 5400}, {"Monoliths", start, end}});
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file)
    {
        std::fprintf(stderr, "SceneGenerator: cannot write `%s'\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written)
    {
        std::fprintf(stderr, "SceneGenerator: cannot write `%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
