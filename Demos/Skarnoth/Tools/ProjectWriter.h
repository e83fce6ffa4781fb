#pragma once

// The demo project's writer: nodes on layers with their properties, keys, links and assets,
// written as a project file, and the music's timing that the scenes key their properties to
// (100 beats per minute from timeline frame 1, 14.4 timeline frames a beat).

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace Skarnoth
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kFramesPerBeat = 24.0 * 60.0 / 100.0;
constexpr double kFirstBeatFrame = 1.0; // the music's first sample plays at timeline frame 1
constexpr int kDemoEnd = 5400;          // the demo layer's end; the player quits at 5350

struct Vec3
{
    double x, y, z;
};

inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 Lerp(Vec3 a, Vec3 b, double t) { return a + (b - a) * t; }

inline double Smooth(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

inline double BeatFrame(int beat) { return kFirstBeatFrame + beat * kFramesPerBeat; }

// Numbers as the project file stores them: short, and the same on every platform.
std::string Number(double value);
std::string Quoted(const std::string& text);
std::string VectorValue(Vec3 v);

// One keyed track of a property component: (timeline frame, value), any order.
using Track = std::map<int, double>;

struct Property
{
    std::string m_data;        // the stored value, as JSON
    std::vector<Track> m_keys; // one track per component; keyed when any is not empty
    bool m_isModified = false; // takes modifier nodes' outputs
};

struct Node
{
    int m_id = 0;
    std::string m_name;
    int m_layer = 0;
    std::string m_className; // the full class name, whose hash is the node type
    int m_start = 0;
    int m_end = 0;
    double m_priority = 0.0; // orders the components of one camera or entity: lower first
    std::vector<std::pair<std::string, Property>> m_properties;
    std::vector<int> m_links; // the node's own connector
    std::vector<std::pair<std::string, int>> m_references;
    std::vector<std::pair<std::string, int>> m_assets; // asset properties: key, asset id

    Node& set(const std::string& key, const std::string& json)
    {
        m_properties.push_back({key, {json, {}}});
        return *this;
    }
    Node& set(const std::string& key, double value) { return set(key, Quoted(Number(value))); }
    Node& set(const std::string& key, Vec3 value) { return set(key, VectorValue(value)); }
    Node& priority(double value)
    {
        m_priority = value;
        return *this;
    }
    Node& flag(const std::string& key, bool value) { return set(key, Quoted(value ? "true" : "false")); }
    Node& integer(const std::string& key, int value) { return set(key, Quoted(std::to_string(value))); }
    Node& text(const std::string& key, const std::string& value) { return set(key, Quoted(value)); }
    // A keyed property: the stored value is the first key's; frames are the layer's.
    Node& key(const std::string& key, std::vector<Track> tracks);
    // A link to another node through the named property.
    Node& link(const std::string& key, int id)
    {
        m_references.push_back({key, id});
        return *this;
    }
    // Blends the modifier node `modifierId` into a property set before; a modifier's own inputs
    // (a combiner's values, a clamp's value...) take modifiers as they are.
    Node& modify(const std::string& key, int modifierId);
    // An asset property naming the asset `assetId`.
    Node& asset(const std::string& key, int assetId)
    {
        m_assets.push_back({key, assetId});
        return *this;
    }
};

class Project
{
public:
    // A layer playing timeline frames [start, end]; returns its id.
    int layer(const std::string& name, int start, int end);
    // An asset file found beside the player or under the media root; returns its id.
    int asset(const std::string& name, const std::string& filename);
    // The returned reference lives until the next add: keep ids, not references.
    Node& add(const std::string& name, const std::string& className, int layer, int start, int end);
    Node& node(int id) { return m_nodes[size_t(id)]; }
    // Puts `child` into the graph under `parent` (both connectors hold the other).
    void attach(int parent, int child)
    {
        m_nodes[size_t(parent)].m_links.push_back(child);
        m_nodes[size_t(child)].m_links.push_back(parent);
    }
    // Links `component` to the entity `target` through the component's own connector only.
    void connect(int component, int target) { m_nodes[size_t(component)].m_links.push_back(target); }

    std::string write() const;

private:
    struct Layer
    {
        std::string m_name;
        int m_start, m_end;
    };
    std::vector<Layer> m_layers;
    std::vector<std::pair<std::string, std::string>> m_assets; // name, file name
    std::vector<Node> m_nodes;
};

// A light that flashes on the beats (shifted by `offset` beats) from `from` to `to`: `peak` on
// the beat, down to `rest` by `decay` frames later; `accent` multiplies the first beat of a bar.
Track BeatPulse(Track track, int from, int to, double rest, double peak, int decay, double accent, double offset);

// A colour ramp generator node through `colors` (one to eight), spread evenly over [0, 1];
// returns its id.
int AddColorRamp(Project& project, const std::string& name, int layer, int start, int end, const std::vector<Vec3>& colors);

// Degrees about X (pitch) and Y (yaw) that turn the camera's view (down -z) towards `direction`.
void Aim(Vec3 direction, double& pitch, double& yaw);

// The camera's path: where it is and what it looks at, at a timeline frame.
struct Shot
{
    Vec3 eye;
    Vec3 target;
};

// The frames to key a camera at over [first, last]: every third frame, and a cut (keys on
// neighbouring frames) at each of `cuts` and every two bars from `barCutsFrom` (none when it is
// beyond `last`). Sorted, without repeats.
std::vector<int> CameraKeyFrames(int first, int last, const std::vector<int>& cuts, int barCutsFrom);

// Keys the camera's translation and rotation at `frames` (sorted, any density) from `shot`; the
// yaw is kept continuous, since keys interpolate linearly.
template <typename ShotAt>
void KeyCameraPath(Node& camera, const std::vector<int>& frames, ShotAt shot)
{
    std::vector<Track> translate(3), rotate(3);
    double previousYaw = 0.0;
    bool first = true;
    for (int frame : frames)
    {
        const Shot s = shot(double(frame));
        double pitch = 0.0, yaw = 0.0;
        Aim(s.target - s.eye, pitch, yaw);
        if (!first)
            yaw = previousYaw + std::remainder(yaw - previousYaw, 360.0);
        previousYaw = yaw;
        first = false;
        translate[0][frame] = s.eye.x;
        translate[1][frame] = s.eye.y;
        translate[2][frame] = s.eye.z;
        rotate[0][frame] = pitch;
        rotate[1][frame] = yaw;
        rotate[2][frame] = 0.0;
    }
    camera.key("m_translate", translate).key("m_rotate", rotate);
}
} // namespace Skarnoth
