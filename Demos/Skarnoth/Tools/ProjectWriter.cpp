/*
 * Collects a demo project in memory and turns it into the JSON text of a project file. Layers,
 * assets and nodes are added first, each call returning the index or node that later calls refer
 * to; properties, keyframes and links are then attached to the nodes, and Project::write() prints
 * everything in the order it was added. Numbers, flags and ids are all written as quoted strings.
 * The free functions at the end prepare input for this: keyframe tracks timed to the music, camera
 * key frames, color ramp nodes and view angles.
 */
#include "ProjectWriter.h"

#include "Framework/Hash.h"

#include <cstdio>

namespace Skarnoth
{
// Prints up to six significant digits, so 0.1234567 becomes 0.123457. Tiny values are set to zero
// first, which keeps rounding noise such as 1e-17 or a negative zero out of the file.
std::string Number(double value)
{
    if (std::fabs(value) < 5e-7)
        value = 0.0;
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// The text is copied without escaping, so it must contain no quotes or backslashes.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string VectorValue(Vec3 v)
{
    return "{ \"x\": " + Quoted(Number(v.x)) + ", \"y\": " + Quoted(Number(v.y)) + ", \"z\": " + Quoted(Number(v.z)) + " }";
}

// Takes one track for a scalar or three for x, y and z, none of them empty: the first value of
// each track also becomes the property's static data.
Node& Node::key(const std::string& key, std::vector<Track> tracks)
{
    std::string data;
    if (tracks.size() == 1)
        data = Quoted(Number(tracks[0].begin()->second));
    else
        data = VectorValue({tracks[0].begin()->second, tracks[1].begin()->second, tracks[2].begin()->second});
    m_properties.push_back({key, {data, std::move(tracks)}});
    return *this;
}

// Marks the property as driven by another node and links that node under the same key. Only a
// property already added gets the mark, so set or key it first; the link is made either way.
Node& Node::modify(const std::string& key, int modifierId)
{
    for (auto& [name, property] : m_properties)
        if (name == key)
            property.m_isModified = true;
    return link(key, modifierId);
}

// The returned index is the layer's id in the written file, and add() expects it for its nodes.
int Project::layer(const std::string& name, int start, int end)
{
    m_layers.push_back({name, start, end});
    return int(m_layers.size()) - 1;
}

int Project::asset(const std::string& name, const std::string& filename)
{
    m_assets.push_back({name, filename});
    return int(m_assets.size()) - 1;
}

Node& Project::add(const std::string& name, const std::string& className, int layer, int start, int end)
{
    Node node;
    // The id is the node's position in the list, so ids stay unique as long as nodes are only
    // appended.
    node.m_id = int(m_nodes.size());
    node.m_name = name;
    node.m_className = className;
    node.m_layer = layer;
    node.m_start = start;
    node.m_end = end;
    m_nodes.push_back(node);
    // Refers to the stored node, not the local copy, so calls chained on it end up in the output.
    return m_nodes.back();
}

std::string Project::write() const
{
    std::string out = "{\n    \"Assets\": {\n";
    for (size_t i = 0; i < m_assets.size(); ++i)
        out += "        " + Quoted(std::to_string(i)) + ": { \"m_name\": " + Quoted(m_assets[i].first) +
               ", \"m_filename\": " + Quoted(m_assets[i].second) + " }" + (i + 1 < m_assets.size() ? ",\n" : "\n");
    out += "    },\n";
    out += "    \"Layers\": {\n";
    for (size_t i = 0; i < m_layers.size(); ++i)
    {
        const auto& [name, start, end] = m_layers[i];
        out += "        " + Quoted(std::to_string(i)) + ": { \"m_name\": " + Quoted(name) +
               ", \"m_isEnabled\": \"true\", \"m_ranges\": { \"0\": { \"m_start\": " + Quoted(std::to_string(start)) +
               ", \"m_end\": " + Quoted(std::to_string(end)) + " } } }" + (i + 1 < m_layers.size() ? ",\n" : "\n");
    }
    out += "    },\n    \"Nodes\": {\n";
    for (size_t n = 0; n < m_nodes.size(); ++n)
    {
        const Node& node = m_nodes[n];
        out += "        " + Quoted(std::to_string(node.m_id)) + ": {\n";
        out += "            \"m_name\": " + Quoted(node.m_name) + ",\n";
        out += "            \"m_layerId\": " + Quoted(std::to_string(node.m_layer)) + ",\n";
        // The node type is stored as a hash of its class name, so the spelling must match the
        // class exactly.
        out += "            \"m_nodeTypeId\": " + Quoted(std::to_string(Framework::HashName(node.m_className.c_str()))) + ",\n";
        out += "            \"m_isEnabled\": \"true\",\n";
        if (node.m_priority != 0.0)
            out += "            \"m_priority\": " + Quoted(Number(node.m_priority)) + ",\n";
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
                // Bit 4 says the property has keyframes and bit 8 that another node modifies it;
                // both together give 12.
                const int flags = (keyed ? 4 : 0) | (property.m_isModified ? 8 : 0);
                out += "                " + Quoted(key) + ": { \"m_data\": " + property.m_data + ", \"m_flags\": " +
                       Quoted(std::to_string(flags));
                if (keyed)
                {
                    out += ", \"m_keyframes\": {";
                    bool firstTrack = true;
                    for (size_t t = 0; t < property.m_keys.size(); ++t)
                    {
                        // Empty tracks are left out but the others keep their index: if only y is
                        // keyed, the single entry is "1". That is why commas depend on firstTrack
                        // and not on t.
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
        if (!node.m_assets.empty())
        {
            out += ",\n            \"m_assetRefs\": {";
            for (size_t i = 0; i < node.m_assets.size(); ++i)
                out += std::string(i ? ", " : " ") + Quoted(node.m_assets[i].first) + ": " +
                       Quoted(std::to_string(node.m_assets[i].second));
            out += " }";
        }
        if (!node.m_references.empty())
        {
            // Links through one property are listed together, in the order they were made.
            std::vector<std::string> keys;
            for (const auto& reference : node.m_references)
                if (std::find(keys.begin(), keys.end(), reference.first) == keys.end())
                    keys.push_back(reference.first);
            out += ",\n            \"m_nodeRefs\": {";
            for (size_t k = 0; k < keys.size(); ++k)
            {
                out += std::string(k ? ", " : " ") + Quoted(keys[k]) + ": [";
                bool firstId = true;
                for (const auto& [key, id] : node.m_references)
                    if (key == keys[k])
                    {
                        out += std::string(firstId ? " " : ", ") + Quoted(std::to_string(id));
                        firstId = false;
                    }
                out += " ]";
            }
            out += " }";
        }
        out += std::string("\n        }") + (n + 1 < m_nodes.size() ? ",\n" : "\n");
    }
    out += "    },\n    \"PlaybackInfo\": { \"m_start\": \"1\", \"m_end\": " + Quoted(std::to_string(kDemoEnd)) + ", \"m_track\": \"0\" }\n}\n";
    return out;
}

// Adds three keys per beat to the given track: rest one frame before, the peak on the beat and
// rest again after decay frames. A beat at frame 100 with decay 6 gets keys at 99, 100 and 106.
// The offset is in beats, every fourth beat is scaled by accent, and existing keys on the same
// frames are overwritten.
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
        // The clamp keeps the closing key from landing after the end of the range.
        track[std::min(frame + decay, to)] = rest;
    }
    return track;
}

// Returns sorted, unique frames: every third one, the last one, and a pair around each cut. From
// 10 to 20 with a cut at 15 and no bar cuts this gives 10, 13, 14, 15, 16, 19, 20.
std::vector<int> CameraKeyFrames(int first, int last, const std::vector<int>& cuts, int barCutsFrom)
{
    std::vector<int> frames;
    for (int frame = first; frame <= last; frame += 3)
        frames.push_back(frame);
    // Keys on both sides of a cut confine the change of shot to a single frame, instead of letting
    // it blend across the three-frame spacing.
    for (int cut : cuts)
        frames.push_back(cut), frames.push_back(cut - 1);
    // From barCutsFrom on there is a cut every eight beats; passing last or more turns these off.
    // The position stays fractional and is rounded up per cut, so rounding does not accumulate.
    for (double cut = barCutsFrom; cut < last; cut += 8.0 * kFramesPerBeat)
    {
        const int frame = int(std::ceil(cut));
        frames.push_back(frame);
        frames.push_back(frame - 1);
    }
    frames.push_back(last);
    std::sort(frames.begin(), frames.end());
    // unique() removes only neighbouring duplicates, so the sort has to come first.
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

// Returns the node's id so that other nodes can link to the ramp. The colors become m_color0,
// m_color1 and so on, in the order given.
int AddColorRamp(Project& project, const std::string& name, int layer, int start, int end, const std::vector<Vec3>& colors)
{
    Node& ramp = project.add(name, "Runtime::ColorRampGeneratorNode", layer, start, end);
    ramp.integer("m_colorCount", int(colors.size()));
    for (size_t i = 0; i < colors.size(); ++i)
        ramp.set("m_color" + std::to_string(i), colors[i]);
    return ramp.m_id;
}

// Converts a direction to angles in degrees. Looking along -z gives yaw 0 and along +x gives -90;
// a positive y gives a positive pitch. The vector may have any length except zero, since it is
// divided by it.
void Aim(Vec3 direction, double& pitch, double& yaw)
{
    const double length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    pitch = std::asin(direction.y / length) * 180.0 / kPi;
    yaw = std::atan2(-direction.x, -direction.z) * 180.0 / kPi;
}
} // namespace Skarnoth
