// The tide (timeline frames 784-2077): a dark sea under a low sun. A line of light is drawn
// over the water towards the sun while the camera glides along it, basalt pillars rise from the
// sea on the beats, and the drive cuts between angles on the pillars, whose glowing bands and the
// tide line throb with the music. Stones cloned about the pillars break the water, and a ring of
// them lights stone by stone as the pillars rise. The haze scatters the sun towards the camera.

#include "Scenes.h"

namespace Skarnoth
{
namespace
{
// Where the scene's sections begin and where it ends.
constexpr int kTideStart = 784;
constexpr int kGlideStart = 818;
constexpr int kRiseStart = 946;
constexpr int kBreakStart = 1135;
constexpr int kBuildStart = 1155;
constexpr int kSwellStart = 1252;
constexpr int kTideEnd = 2077; // the foundry starts on the next section, 2078

// The sky's default sun stands low in -x (about 9 degrees up): the sunlight travels along this.
const Vec3 kSunlight{0.988, -0.156, 0.0};

// The tide line's points on the water, from the camera's start out towards the sun.
const Vec3 kLinePoints[] = {{26.0, 0.0, 6.0}, {14.0, 0.0, -2.0}, {2.0, 0.0, 3.0}, {-10.0, 0.0, -3.0}, {-24.0, 0.0, 1.0},
                            {-44.0, 0.0, 0.0}};
constexpr double kLineLength = 75.0; // about the curve's length through those points

// The pillars: where they stand, how tall they are and the beat (from the rise's start) they rise on.
struct Pillar
{
    double x, z, height, width;
    int beat;
};
const Pillar kPillars[] = {{-6.0, -4.5, 3.2, 0.55, 0}, {-9.0, 2.5, 4.4, 0.6, 2}, {-14.0, -1.5, 5.6, 0.7, 4},
                           {-3.5, 4.0, 2.4, 0.45, 6}, {-18.0, 5.0, 3.8, 0.6, 8},  {-11.0, -7.0, 3.0, 0.5, 10}};

int FirstBeatAtOrAfter(int frame) { return int(std::ceil((frame - kFirstBeatFrame) / kFramesPerBeat)); }

// A point along the line's polyline at fraction t in [0, 1] (the camera follows it; the drawn
// curve runs through the same points).
Vec3 AlongLine(double t)
{
    const size_t segments = std::size(kLinePoints) - 1;
    const double at = std::clamp(t, 0.0, 1.0) * double(segments);
    const size_t i = std::min(size_t(at), segments - 1);
    return Lerp(kLinePoints[i], kLinePoints[i + 1], Smooth(at - double(i)) * 0.5 + (at - double(i)) * 0.5);
}

Shot CameraShot(double frame)
{
    const Vec3 sun = Vec3{0.0, 0.0, 0.0} - kSunlight * 60.0;
    if (frame < kGlideStart)
    {
        // First light: low over the water, still, the sun ahead.
        const double t = (frame - kTideStart) / double(kGlideStart - kTideStart);
        return {Vec3{32.0, 1.1, 9.0} + Vec3{-1.5, 0.1, 0.0} * t, Lerp(sun, {0.0, 1.0, 0.0}, 0.2)};
    }
    if (frame < kRiseStart)
    {
        // Glide: skimming along the tide line as it is drawn, towards the sun.
        const double t = Smooth((frame - kGlideStart) / double(kRiseStart - kGlideStart));
        const Vec3 on = AlongLine(0.05 + 0.4 * t);
        const Vec3 ahead = AlongLine(0.25 + 0.4 * t);
        return {on + Vec3{1.5, 0.9 + 0.6 * t, 2.5}, Lerp(ahead + Vec3{0.0, 0.6, 0.0}, sun, 0.15)};
    }
    if (frame < kBreakStart)
    {
        // Rise: a slow arc round the place where the pillars come up.
        const double t = (frame - kRiseStart) / double(kBreakStart - kRiseStart);
        const double angle = 0.35 + 0.9 * t;
        const Vec3 centre{-10.0, 1.8, 0.0};
        return {centre + Vec3{15.0 * std::cos(angle), 1.2 + 1.5 * t, 15.0 * std::sin(angle)}, centre};
    }
    if (frame < kBuildStart)
    {
        // Break: close on the tallest pillar's face, the sun behind it.
        const double t = (frame - kBreakStart) / double(kBuildStart - kBreakStart);
        return {{-6.5, 1.2 + 0.3 * t, -0.5}, {-14.0, 3.5, -1.5}};
    }
    if (frame < kSwellStart)
    {
        // Build: the crane up and back over the pillars.
        const double t = Smooth((frame - kBuildStart) / double(kSwellStart - kBuildStart));
        return {Lerp(Vec3{-2.0, 1.5, -9.0}, Vec3{6.0, 11.0, -14.0}, t), {-11.0, 1.0, 0.0}};
    }
    // Swell: a new angle every two bars, each drifting on.
    static const Shot kAngles[] = {
        {{4.0, 1.3, 5.0}, {-14.0, 2.5, -1.0}},   {{-12.0, 0.8, 14.0}, {-10.0, 2.0, -2.0}},
        {{-26.0, 6.0, -8.0}, {-8.0, 0.5, 1.0}},  {{-9.0, 14.0, 0.5}, {-10.5, 0.0, -0.5}},
        {{-2.0, 0.6, -10.0}, {-16.0, 3.0, 3.0}}, {{10.0, 3.0, 12.0}, {-30.0, 4.0, -4.0}},
    };
    const double span = 8.0 * kFramesPerBeat;
    const double into = (frame - kSwellStart) / span;
    const int index = int(std::floor(into));
    const double t = into - index;
    const Shot& shot = kAngles[size_t(index) % std::size(kAngles)];
    const Vec3 drift = Vec3{shot.eye.z - shot.target.z, 0.0, shot.target.x - shot.eye.x} * 0.06;
    return {shot.eye + drift * t, shot.target};
}

// The sea: water drawn by the water pass, its colour and gloss from an ocean generator through
// a ramp (dark, glossy troughs; paler, rougher crests), and the tide line drawn on it by a
// spline shader as a glowing band that grows along the curve and throbs on the beats.
void AddSea(Project& project, int layer, int rootId)
{
    const int start = kTideStart, end = kTideEnd;
    const int water = project.add("Sea", "Runtime::WaterMaterialNode", layer, start, end)
                          .set("m_albedo", Vec3{0.02, 0.05, 0.06})
                          .set("m_roughness", 0.08)
                          .m_id;
    project.attach(rootId, water);
    const int sea = project.add("Sea plane", "Runtime::ShapeNode", layer, start, end)
                        .integer("m_shape", 2)
                        .integer("m_planeTessellationFactor", 8)
                        .set("m_scale", Vec3{300.0, 1.0, 300.0})
                        .link("m_material", water)
                        .m_id;
    project.attach(rootId, sea);

    constexpr int kModeUV = 4;
    constexpr int kBlendReplace = 4;
    constexpr int kAlbedo = 1, kEmissivity = 2, kRoughness = 8;
    const int ocean = project.add("Swell", "Runtime::OceanGeneratorNode", layer, start, end)
                          .set("m_seaScale", 45.0)
                          .set("m_seaChoppiness", 3.0)
                          .set("m_seaSpeed", 0.6)
                          .integer("m_seaOctaves", 4)
                          .m_id;
    // The swell's height lies about in [0, 2]; the ramp reads it as its coordinate.
    const int crests = AddColorRamp(project, "Crest ramp", layer, kTideStart, kTideEnd, {{0.015, 0.04, 0.05}, {0.2, 0.26, 0.28}});
    project.node(crests).integer("m_mode", 1);
    // A clamped gradient of the plane's texture coordinates leaves them as they are: the
    // generators see the plane's [0, 1] square.
    project.add("Sea surface", "Runtime::GradientShadingNode", layer, start, end)
        .integer("m_mode", kModeUV)
        .integer("m_blendMode", kBlendReplace)
        .integer("m_outputChannels", kAlbedo | kRoughness)
        .link("m_colorRamp", ocean)
        .link("m_colorRamp", crests)
        .m_links.push_back(water);

    // The tide line: a spline through the line's points, tangents along the line.
    const int line = project.add("Tide line", "Runtime::SplineNode", layer, start, end)
                         .set("m_splineLength", kLineLength)
                         .m_id;
    project.attach(rootId, line);
    const size_t count = std::size(kLinePoints);
    for (size_t i = 0; i < count; ++i)
    {
        const Vec3 before = kLinePoints[i == 0 ? 0 : i - 1];
        const Vec3 after = kLinePoints[std::min(i + 1, count - 1)];
        const Vec3 along = after - before;
        const double heading = std::atan2(-along.z, along.x) * 180.0 / kPi;
        const double length = std::sqrt(along.x * along.x + along.z * along.z) * (i == 0 || i + 1 == count ? 1.0 : 0.5);
        project.add("Tide line point " + std::to_string(i + 1), "Runtime::SplinePointNode", layer, start, end)
            .set("m_translate", kLinePoints[i])
            .set("m_rotate", Vec3{0.0, heading, 0.0})
            .set("m_scale", Vec3{1.0, 1.0, length})
            .m_links.push_back(line);
    }
    // Drawn out over the glide, whole from the rise on.
    const Track drawn = {{start, 0.0}, {kGlideStart, 0.0}, {kRiseStart - 10, kLineLength}, {end, kLineLength}};
    // Gold on the line, fading to nothing half a metre off it: lit as the glide begins, brighter
    // on the swell's beats.
    Track glowRed = BeatPulse({{start, 0.0}, {kGlideStart, 0.0}, {kGlideStart + 12, 2.0}, {kSwellStart - 1, 2.0}},
                              kSwellStart, end, 2.0, 6.0, 8, 1.5, 0.0);
    Track glowGreen, glowBlue;
    for (const auto& [frame, value] : glowRed)
    {
        glowGreen[frame] = value * 0.5;
        glowBlue[frame] = value * 0.16;
    }
    const int glow = project.add("Tide line ramp", "Runtime::ColorRampGeneratorNode", layer, start, end)
                         .integer("m_colorCount", 3)
                         .key("m_color0", {glowRed, glowGreen, glowBlue})
                         .set("m_color1", Vec3{0.0, 0.0, 0.0})
                         .set("m_color2", Vec3{0.0, 0.0, 0.0})
                         .m_id;
    project.add("Tide line glow", "Runtime::SplineShaderShadingNode", layer, start, end)
        .integer("m_blendMode", kBlendReplace)
        .integer("m_outputChannels", kEmissivity)
        .link("m_spline", line)
        .key("m_splineOffset", {drawn})
        .integer("m_maxIterations", 4)
        .set("m_strength", 1.0)
        .set("m_falloff", 1.0)
        .link("m_colorRamp", glow)
        .m_links.push_back(water);
}

// The pillars: wet basalt boxes that rise out of the sea on the beats of the rise, banded with
// slices of a glowing stone whose light throbs from the build on.
void AddPillars(Project& project, int layer, int rootId)
{
    const int start = kTideStart, end = kTideEnd;
    const int basalt = project.add("Wet basalt", "Runtime::MaterialNode", layer, start, end)
                           .set("m_albedo", Vec3{0.07, 0.07, 0.08})
                           .set("m_roughness", 0.3)
                           .m_id;
    Track ember = BeatPulse({{start, 0.0}, {kBuildStart - 1, 0.0}, {kBuildStart, 0.6}}, kBuildStart, end, 0.6, 5.0, 9,
                            1.6, 0.0);
    const int glowing = project.add("Glowing basalt", "Runtime::MaterialNode", layer, start, end)
                            .set("m_albedo", Vec3{0.3, 0.12, 0.05})
                            .set("m_roughness", 0.5)
                            .set("m_emissivityColor", Vec3{1.0, 0.45, 0.15})
                            .key("m_emissivityIntensity", {ember})
                            .m_id;
    for (int material : {basalt, glowing})
        project.attach(rootId, material);
    // Horizontal bands: slices of the local height, an eighth of each period.
    project.add("Pillar bands", "Runtime::SliceCombinerShadingNode", layer, start, end)
        .set("m_blendAmount", 0.14)
        .set("m_scale", Vec3{0.0, 2.5, 0.0})
        .link("m_material", glowing)
        .m_links.push_back(basalt);

    const int firstBeat = FirstBeatAtOrAfter(kRiseStart);
    for (size_t i = 0; i < std::size(kPillars); ++i)
    {
        const Pillar& p = kPillars[i];
        const int rise = int(std::lround(BeatFrame(firstBeat + p.beat)));
        // Under the water until its beat, up in half a beat with a small overshoot, then settled.
        const double up = p.height - 0.2;
        const Track height = {{start, -p.height - 1.0},       {rise - 1, -p.height - 1.0}, {rise + 4, up * 0.8},
                              {rise + 7, up + 0.25},           {rise + 12, up},             {end, up}};
        const int id = project.add("Pillar " + std::to_string(i + 1), "Runtime::ShapeNode", layer, start, end)
                           .integer("m_shape", 0)
                           .key("m_translate", {{{start, p.x}}, height, {{start, p.z}}})
                           .set("m_rotate", Vec3{0.0, 17.0 * double(i), 0.0})
                           .set("m_scale", Vec3{p.width, p.height, p.width})
                           .link("m_material", basalt)
                           .m_id;
        project.attach(rootId, id);
    }
}

// Stones cloned round the pillars: a field of small wet stones breaking the water and a ring of
// glowing stones about them that light one by one on the beats of the rise and throb from the
// swell on. One shape each, multiplied by affectors run in priority order (clone, scatter, thin).
void AddStones(Project& project, int layer, int rootId)
{
    const int start = kTideStart, end = kTideEnd;
    constexpr int kPatternGrid = 1, kPatternRadial = 2, kPlaneXZ = 2;
    const Vec3 centre{-10.5, 0.0, -0.5};

    // Plain wet stone: the pillars' basalt would band the small stones too.
    const int stone = project.add("Sea stone", "Runtime::MaterialNode", layer, start, end)
                          .set("m_albedo", Vec3{0.06, 0.06, 0.07})
                          .set("m_roughness", 0.35)
                          .m_id;
    project.attach(rootId, stone);

    // The field: a 10 by 8 grid over the pillars' ground, jittered off its rows, turned and sized
    // at random, and thinned to about half.
    const int field = project.add("Stone field", "Runtime::TransformNode", layer, start, end)
                          .set("m_translate", centre + Vec3{0.0, -0.08, 0.0})
                          .m_id;
    project.attach(rootId, field);
    const int fieldStone = project.add("Field stone", "Runtime::ShapeNode", layer, start, end)
                               .integer("m_shape", 0)
                               .set("m_scale", Vec3{0.28, 0.22, 0.32})
                               .link("m_material", stone)
                               .link("m_transform", field)
                               .m_id;
    project.attach(rootId, fieldStone); // drawn as the transform's clones, hidden itself
    const int grid = project.add("Field cloner", "Runtime::CloneAffector", layer, start, end)
                         .integer("m_cloningPattern", kPatternGrid)
                         .set("m_gridCount", Vec3{10.0, 1.0, 8.0})
                         .set("m_gridSize", Vec3{27.0, 0.0, 21.0})
                         .m_id;
    const int scatter = project.add("Field scatter", "Runtime::RandomizeAffector", layer, start, end)
                            .set("m_seed", 11.0)
                            .set("m_positionVariance", Vec3{1.4, 0.06, 1.3})
                            .set("m_orientationVariance", Vec3{22.0, 180.0, 22.0})
                            .set("m_sizeVariance", Vec3{1.6, 1.2, 1.6})
                            .priority(1.0)
                            .m_id;
    const int thin = project.add("Field thinning", "Runtime::DecimateAffector", layer, start, end)
                         .set("m_seed", 5.0)
                         .set("m_decimateAmount", 0.45)
                         .priority(2.0)
                         .m_id;
    for (int affector : {grid, scatter, thin})
        project.connect(affector, field);

    // The ring: glowing stones on a circle round the pillars. Its decimation steps down a notch
    // on each beat of the rise, so one stone more is lit on every beat until all are.
    Track ember = BeatPulse({{start, 1.2}, {kSwellStart - 1, 1.2}}, kSwellStart, end, 1.2, 3.0, 8, 1.3, 0.0);
    const int glow = project.add("Ring stone glow", "Runtime::MaterialNode", layer, start, end)
                         .set("m_albedo", Vec3{0.2, 0.1, 0.05})
                         .set("m_roughness", 0.4)
                         .set("m_emissivityColor", Vec3{1.0, 0.5, 0.18})
                         .key("m_emissivityIntensity", {ember})
                         .m_id;
    project.attach(rootId, glow);
    const int ring = project.add("Stone ring", "Runtime::TransformNode", layer, start, end)
                         .set("m_translate", centre + Vec3{0.0, 0.05, 0.0})
                         .m_id;
    project.attach(rootId, ring);
    const int ringStone = project.add("Ring stone", "Runtime::ShapeNode", layer, start, end)
                              .integer("m_shape", 0)
                              .set("m_scale", Vec3{0.15, 0.14, 0.15})
                              .link("m_material", glow)
                              .link("m_transform", ring)
                              .m_id;
    project.attach(rootId, ringStone);
    constexpr int kRingStones = 30;
    const int cloner = project.add("Ring cloner", "Runtime::CloneAffector", layer, start, end)
                           .integer("m_cloningPattern", kPatternRadial)
                           .integer("m_cloningPlane", kPlaneXZ)
                           .set("m_cloneCount", kRingStones)
                           .set("m_radius", 9.5)
                           .m_id;
    const int jitter = project.add("Ring scatter", "Runtime::RandomizeAffector", layer, start, end)
                           .set("m_seed", 23.0)
                           .set("m_positionVariance", Vec3{0.5, 0.04, 0.5})
                           .set("m_orientationVariance", Vec3{25.0, 45.0, 25.0})
                           .set("m_sizeVariance", Vec3{0.5, 0.5, 0.5})
                           .priority(1.0)
                           .m_id;
    const int firstBeat = FirstBeatAtOrAfter(kRiseStart);
    const int lastBeat = FirstBeatAtOrAfter(kBreakStart) - 1;
    Track unlit = {{start, 1.0}};
    for (int beat = firstBeat; beat <= lastBeat; ++beat)
    {
        const int frame = int(std::lround(BeatFrame(beat)));
        unlit[frame - 1] = unlit.rbegin()->second;
        unlit[frame] = 1.0 - double(beat - firstBeat + 1) / double(lastBeat - firstBeat + 1);
    }
    unlit[end] = 0.0;
    const int lighting = project.add("Ring lighting", "Runtime::DecimateAffector", layer, start, end)
                             .set("m_seed", 3.0)
                             .key("m_decimateAmount", {unlit})
                             .priority(2.0)
                             .m_id;
    for (int affector : {cloner, jitter, lighting})
        project.connect(affector, ring);
}

// Spray where the tallest pillar breaks the water: sea water thrown up round its foot as the
// camera closes in on it, a fluid of at most 8000 particles (SPH) that falls back under gravity,
// drawn as faint additive points. It starts half a second before the break, so the spray is up
// when the break's shot opens, and ends with the build.
void AddPillarSpray(Project& project, int layer, int rootId)
{
    const int start = kBreakStart - 12, end = kSwellStart;
    const Pillar& pillar = kPillars[2];
    const Vec3 foot{pillar.x, 0.05, pillar.z};
    const int spray = project.add("Pillar spray", "Runtime::ParticleSystemNode", layer, start, end)
                          .integer("m_maxParticleCount", 8000)
                          .m_id;
    project.attach(rootId, spray);
    project.add("Spray source", "Runtime::ShapeParticleEmitter", layer, start, end)
        .integer("m_shape", 2)
        .set("m_emissionRate", 0.55)
        .set("m_life", 1.3)
        .set("m_lifeVariance", 0.4)
        .set("m_color", R"({ "x": "1.2", "y": "1.3", "z": "1.4", "w": "1" })")
        .set("m_colorVariance", R"({ "x": "0.1", "y": "0.1", "z": "0.1", "w": "0" })")
        .set("m_velocity", 7.0)
        .set("m_velocitySpread", 20.0)
        .set("m_translate", foot)
        .set("m_scale", Vec3{2.6, 0.2, 2.6})
        .m_links.push_back(spray);
    project.add("Spray water", "Runtime::SPHParticleAffector", layer, start, end)
        .set("m_smoothingRadius", 0.15)
        .set("m_restDensity", 2000.0)
        .set("m_pressureScale", 4.0)
        .set("m_viscosity", 0.2)
        .set("m_surfaceTension", 1.0)
        .set("m_forceClamp", 25.0)
        .set("m_affectorRadius", 20.0)
        .set("m_translate", foot)
        .m_links.push_back(spray);
    project.add("Spray points", "Runtime::PointParticleRenderer", layer, start, end)
        .integer("m_blendMode", 1)
        .set("m_particleSize", 8.0)
        .set("m_particleSizeVariance", 0.5)
        .m_links.push_back(spray);
}

// Shards: stone chips cloned onto the particles of a spray thrown up where the tallest pillar
// breaks the water. The spray rises from its foot once it is up, falls under a pull and skips
// off a box collider whose top is the water level; the chips ride the particles, one each.
void AddShards(Project& project, int layer, int rootId)
{
    const int start = kTideStart, end = kTideEnd;
    const Pillar& tallest = kPillars[2];
    const int rise = int(std::lround(BeatFrame(FirstBeatAtOrAfter(kRiseStart) + tallest.beat)));
    const Vec3 foot{tallest.x, 0.0, tallest.z};

    const int spray = project.add("Shard spray", "Runtime::ParticleSystemNode", layer, start, end)
                          .integer("m_maxParticleCount", 256)
                          .flag("m_sortParticles", false)
                          .m_id;
    project.attach(rootId, spray);
    // About five particles a frame from the rise on, up off a disk round the foot.
    project.add("Shard burst", "Runtime::ShapeParticleEmitter", layer, start, end)
        .integer("m_shape", 7)
        .key("m_emissionRate", {{{start, 0.0}, {rise - 1, 0.0}, {rise, 0.012}, {end, 0.012}}})
        .set("m_life", 2.5)
        .set("m_lifeVariance", 0.8)
        .set("m_velocity", 9.0)
        .set("m_velocitySpread", 30.0)
        .set("m_translate", foot + Vec3{0.0, 0.05, 0.0})
        .set("m_scale", Vec3{tallest.width * 1.6, 1.0, tallest.width * 1.6})
        .m_links.push_back(spray);
    project.add("Shard pull", "Runtime::ForceParticleAffector", layer, start, end)
        .set("m_velocityScale", -9.0)
        .set("m_affectorRadius", 40.0)
        .set("m_translate", foot)
        .m_links.push_back(spray);
    // The water: a flat box whose top is y = 0; the chips keep little of their fall.
    project.add("Water level", "Runtime::ShapeParticleCollider", layer, start, end)
        .set("m_dampeningFactor", 0.7)
        .set("m_colliderSpread", 25.0)
        .set("m_translate", foot + Vec3{0.0, -2.0, 0.0})
        .set("m_scale", Vec3{30.0, 2.0, 30.0})
        .m_links.push_back(spray);

    const int chips = project.add("Shard carrier", "Runtime::TransformNode", layer, start, end).m_id;
    project.attach(rootId, chips);
    const int stone = project.add("Shard stone", "Runtime::MaterialNode", layer, start, end)
                          .set("m_albedo", Vec3{0.2, 0.18, 0.17})
                          .set("m_roughness", 0.3)
                          .m_id;
    project.attach(rootId, stone);
    const int chip = project.add("Shard", "Runtime::ShapeNode", layer, start, end)
                         .integer("m_shape", 0)
                         .set("m_rotate", Vec3{30.0, 40.0, 10.0})
                         .set("m_scale", Vec3{0.2, 0.28, 0.16})
                         .link("m_material", stone)
                         .link("m_transform", chips)
                         .m_id;
    project.attach(rootId, chip); // drawn as the carrier's clones, hidden itself
    project.connect(project.add("Shards on the spray", "Runtime::CloneToParticlesAffector", layer, start, end)
                        .set("m_cloneCount", 256.0)
                        .link("m_emitters", spray)
                        .m_id,
                    chips);
}
} // namespace

void AddTide(Project& project, int rootId)
{
    const int start = kTideStart, end = kTideEnd;
    // Nodes see their layer's time: a layer from the demo's start keeps the nodes' ranges and
    // keys in timeline frames.
    const int layer = project.layer("Tide", 0, end);

    const int sky = project.add("Dusk sky", "Runtime::SkylightNode", layer, start, end).set("m_intensity", 0.25).m_id;
    project.attach(rootId, sky);

    // The sun: a low directional light along the sky's sun, sinking and reddening over the scene.
    double pitch = 0.0, yaw = 0.0;
    Aim(kSunlight, pitch, yaw);
    const Track sunIntensity = {{start, 2.2}, {kRiseStart, 3.0}, {kSwellStart, 3.0}, {end, 2.0}};
    const Track sunGreen = {{start, 0.62}, {kSwellStart, 0.55}, {end, 0.42}};
    const Track sunBlue = {{start, 0.42}, {kSwellStart, 0.32}, {end, 0.22}};
    // Four cascades of 512 texels: the low sun's soft shadows over the sea look as they do at 1024,
    // for a quarter of the shadow maps' rasterising.
    const int sun = project.add("Sun", "Runtime::LightNode", layer, start, end)
                        .integer("m_lightType", 2)
                        .key("m_lightColor", {{{start, 1.0}}, sunGreen, sunBlue})
                        .key("m_lightIntensity", {sunIntensity})
                        .flag("m_isShadowCaster", true)
                        .integer("m_shadowMapSize", 512)
                        .set("m_rotate", Vec3{pitch, yaw, 0.0})
                        .m_id;
    project.attach(rootId, sun);
    project.add("Sun shafts", "Runtime::LightShaftNode", layer, start, end).m_links.push_back(sun);

    AddSea(project, layer, rootId);
    AddPillars(project, layer, rootId);
    AddStones(project, layer, rootId);
    AddPillarSpray(project, layer, rootId);
    AddShards(project, layer, rootId);

    // Haze over the sea: thin near the camera, thicker out towards the horizon, scattering the
    // sun forward; it thickens a little for the break and the build.
    const Track density = {{start, 0.05}, {kBreakStart - 1, 0.05}, {kBreakStart, 0.08}, {kSwellStart - 1, 0.08},
                           {kSwellStart, 0.05}, {end, 0.06}};
    const int haze = project.add("Sea haze", "Runtime::FogScatteringNode", layer, start, end)
                         .set("m_fogColor", Vec3{0.22, 0.2, 0.26})
                         .set("m_fogIntensity", 1.0)
                         .key("m_fogDensity", {density})
                         .set("m_fogDistanceStart", 6.0)
                         .set("m_fogHeightStart", 0.0)
                         .set("m_fogHeightEnd", 8.0)
                         .set("m_sunColor", Vec3{1.0, 0.55, 0.25})
                         .set("m_sunIntensity", 0.35)
                         .set("m_sunElevation", 0.1) // the fog's sun turns by -90 degrees per unit...
                         .set("m_sunAzimuth", 0.5)   // ...and -180 per unit: towards -x, 9 degrees up
                         .m_id;
    // Two rays a quad of at most 48 steps, as the monoliths' reflections (see there).
    const int reflections = project.add("Sea reflections", "Runtime::SSRNode", layer, start, end)
                                .set("m_roughnessThreshold", 0.4)
                                .set("m_environmentColor", Vec3{0.3, 0.2, 0.18})
                                .set("m_environmentIntensity", 0.5)
                                .integer("m_samplesPerQuad", 2)
                                .integer("m_maxIterationCount", 48)
                                .m_id;
    for (int effect : {haze, reflections})
        project.connect(effect, rootId);

    Node& camera = project.add("Tide camera", "Runtime::CameraNode", layer, start, end);
    camera.integer("m_mode", 3).set("m_fovY", 45.0);
    KeyCameraPath(camera,
                  CameraKeyFrames(kTideStart, kTideEnd, {kGlideStart, kRiseStart, kBreakStart, kBuildStart, kSwellStart},
                                  kSwellStart),
                  CameraShot);
    project.attach(rootId, camera.m_id);
    const int cameraId = camera.m_id;

    // The finish: glare off the sun's path and the bands, a warm grade with teal shadows and a
    // vignette, and a fine film grain.
    project.add("Tide glare", "Runtime::GlareNode", layer, start, end)
        .set("m_intensity", 0.2)
        .set("m_thresholdValue", 1.6)
        .m_links.push_back(cameraId);
    project.add("Tide grade", "Runtime::ColorGradingNode", layer, start, end)
        .set("m_tint", Vec3{1.04, 0.99, 0.95})
        .set("m_shadowColor", Vec3{0.62, 0.72, 0.76})
        .set("m_highlightColor", Vec3{0.78, 0.7, 0.6})
        .set("m_contrast", 1.08)
        .set("m_vignetteBlend", 0.6)
        .m_links.push_back(cameraId);
    project.add("Tide grain", "Runtime::FilmGradingNode", layer, start, end)
        .set("m_noiseIntensity", 0.04)
        .set("m_noiseVariance", 0.5)
        .m_links.push_back(cameraId);
}
} // namespace Skarnoth
