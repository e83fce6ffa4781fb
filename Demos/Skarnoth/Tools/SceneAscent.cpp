// The ascent (timeline frames 3595-5350), the demo's finale: a twisted tower of stone slabs built
// up level by level on the beats under a night sky, crowned by a metal orb with two rings of
// satellites, lit by a moon and then by a rising sun; the camera climbs it, and the last sections
// fade to black under the title card.
//
// Its layer starts at the scene's first frame, so every key and every modifier's time here is
// counted from there (Local); the music's sections and beats are timeline frames.

#include "Scenes.h"

namespace Skarnoth
{
namespace
{
// The music's sections within the scene.
constexpr int kStart = 3595;     // night: the empty plinth
constexpr int kBuild = 3680;     // a level lands on every beat
constexpr int kBreak = 3915;     // a short break: the view from the foot
constexpr int kClimb = 3950;     // a level every other beat, cut every two bars
constexpr int kSummit = 4351;    // seen from above
constexpr int kCrown = 4400;     // the crown rises from the top
constexpr int kDawn = 4475;      // the sun comes up
constexpr int kStutter = 4690;   // three quick cuts
constexpr int kStutter2 = 4723;
constexpr int kStutter3 = 4725;
constexpr int kDay = 4727;       // the long climb round the tower
constexpr int kRetreat = 5126;   // pulling away
constexpr int kFade = 5200;      // the fade to black, then the title
constexpr int kTitleOut = 5319;  // the title fades
constexpr int kQuit = 5350;      // the player quits here

int Local(double frame) { return int(std::lround(frame)) - kStart; }

Track LocalTrack(const Track& global)
{
    Track local;
    for (const auto& [frame, value] : global)
        local[frame - kStart] = value;
    return local;
}

// A colour keyed at timeline frames: one track per channel.
std::vector<Track> ColorKeys(std::initializer_list<std::pair<int, Vec3>> keys)
{
    std::vector<Track> tracks(3);
    for (const auto& [frame, color] : keys)
    {
        tracks[0][Local(frame)] = color.x;
        tracks[1][Local(frame)] = color.y;
        tracks[2][Local(frame)] = color.z;
    }
    return tracks;
}

// The timeline frame of a beat, and the first beat at or after a frame.
int BeatAt(int beat) { return int(std::lround(BeatFrame(beat))); }
int FirstBeatFrom(int frame) { return int(std::ceil((frame - kFirstBeatFrame) / kFramesPerBeat - 1e-9)); }

// --- The tower -------------------------------------------------------------------------------

constexpr double kPlinthTop = 0.6;
constexpr int kLevelCount = 30;
constexpr int kFastLevels = 16; // one a beat from the build; the others one every other beat

struct Level
{
    double y;          // centre height
    double halfHeight;
    double halfWidth;
    double halfDepth;
    double angle;      // degrees about the tower's axis
    bool band;         // a thin gold band instead of a stone slab
    int lands;         // the timeline frame it comes to rest on
};

std::vector<Level> Levels()
{
    std::vector<Level> levels;
    double cursor = kPlinthTop;
    const int firstFast = FirstBeatFrom(kBuild);
    const int firstSlow = FirstBeatFrom(kClimb);
    for (int i = 0; i < kLevelCount; ++i)
    {
        const double u = i / double(kLevelCount - 1);
        Level level;
        level.band = i % 5 == 4;
        level.halfHeight = level.band ? 0.1 : 0.22;
        level.halfWidth = (2.3 - 1.35 * u) * (level.band ? 1.12 : 1.0);
        level.halfDepth = level.halfWidth * (level.band ? 0.92 : 0.72);
        level.angle = i * 6.5;
        level.y = cursor + level.halfHeight;
        cursor += 2.0 * level.halfHeight;
        level.lands = i < kFastLevels ? BeatAt(firstFast + i) : BeatAt(firstSlow + 2 * (i - kFastLevels));
        levels.push_back(level);
    }
    return levels;
}

const std::vector<Level>& TheLevels()
{
    static const std::vector<Level> levels = Levels();
    return levels;
}

double TowerTop() { return TheLevels().back().y + TheLevels().back().halfHeight; }

// The top of the landed levels at a frame, eased between landings so a camera can follow it.
double TopAt(double frame)
{
    double previousFrame = kStart, previousTop = kPlinthTop;
    for (const Level& level : TheLevels())
    {
        const double top = level.y + level.halfHeight;
        if (frame < level.lands)
            return previousTop + (top - previousTop) * Smooth((frame - previousFrame) / (level.lands - previousFrame));
        previousFrame = level.lands;
        previousTop = top;
    }
    return previousTop;
}

const double kCrownY = TowerTop() + 1.6;

// --- The camera ------------------------------------------------------------------------------

Vec3 Orbit(double angle, double radius, double height) { return {radius * std::sin(angle), height, radius * std::cos(angle)}; }

// A cut between shots at each of these frames (besides the sections').
std::vector<int> ClimbCuts()
{
    const int first = FirstBeatFrom(kClimb);
    return {BeatAt(first + 8), BeatAt(first + 16), BeatAt(first + 24)};
}

Shot CameraShot(double frame)
{
    const double top = TopAt(frame);
    if (frame < kBuild)
    {
        // Out of the night: a low push towards the empty plinth in its ring of steps.
        const double t = Smooth((frame - kStart) / double(kBuild - kStart));
        return {Lerp(Orbit(0.75, 19.0, 1.4), Orbit(0.62, 13.0, 1.9), t), {0.0, 1.6, 0.0}};
    }
    if (frame < kBreak)
    {
        // A slow turn round the tower, the eye rising with its top.
        const double t = (frame - kBuild) / double(kBreak - kBuild);
        return {Orbit(0.62 + t * 1.9, 12.0 - 2.0 * t, 1.4 + 0.75 * top), {0.0, 0.55 + 0.7 * top, 0.0}};
    }
    if (frame < kClimb)
    {
        // From the foot of the plinth, straight up its side.
        const double t = (frame - kBreak) / double(kClimb - kBreak);
        return {Orbit(2.5 + 0.08 * t, 4.6, 0.35), {0.0, top + 1.0, 0.3}};
    }
    if (frame < kSummit)
    {
        const std::vector<int> cuts = ClimbCuts();
        int shot = 0;
        while (shot < int(cuts.size()) && frame >= cuts[size_t(shot)])
            ++shot;
        const double from = shot == 0 ? kClimb : cuts[size_t(shot) - 1];
        const double to = shot < int(cuts.size()) ? cuts[size_t(shot)] : kSummit;
        const double t = (frame - from) / (to - from);
        switch (shot)
        {
        case 0: // low and close, the slabs' edges turning past
            return {Orbit(3.3 + 0.5 * t, 8.0, 0.8 + 0.55 * top), {0.0, 0.75 * top + 0.6, 0.0}};
        case 1: // high over the top as the levels land
            return {Orbit(4.4 + 0.35 * t, 7.0, top + 4.5), {0.0, top - 1.0, 0.0}};
        case 2: // far off: the tower against the sky
            return {Orbit(0.2 - 0.2 * t, 26.0, 2.0 + 0.2 * top), {0.0, 0.5 * top + 1.5, 0.0}};
        default: // close on the top
            return {Orbit(5.4 + 0.3 * t, 5.2, top + 0.8), {0.0, top - 0.4, 0.0}};
        }
    }
    if (frame < kCrown)
    {
        // From above: the spiral of slabs, turning.
        const double t = (frame - kSummit) / double(kCrown - kSummit);
        return {Orbit(1.0 + 0.6 * t, 1.4, top + 10.0), {0.0, top - 4.0, 0.0}};
    }
    if (frame < kDawn)
    {
        // The crown rising out of the top.
        const double t = Smooth((frame - kCrown) / double(kDawn - kCrown));
        return {Orbit(2.2 + 0.6 * t, 6.5, top + 0.4 + 1.2 * t), {0.0, top + 0.6 + 0.9 * t, 0.0}};
    }
    if (frame < kStutter)
    {
        // Sunrise behind the tower: a slow crane from the ground.
        const double t = Smooth((frame - kDawn) / double(kStutter - kDawn));
        return {Orbit(-1.95 + 0.25 * t, 22.0 - 4.0 * t, 0.9 + 5.0 * t), {0.0, 5.0 + 2.5 * t, 0.0}};
    }
    if (frame < kStutter2)
        return {Orbit(-0.6, 5.3, 0.9), {0.0, 6.5, 0.0}};
    if (frame < kStutter3)
        return {Orbit(-2.6, 6.0, kCrownY + 1.0), {0.0, kCrownY, 0.0}};
    if (frame < kDay)
        return {Orbit(0.9, 9.0, 9.0), {0.0, kCrownY - 2.0, 0.0}};
    if (frame < kRetreat)
    {
        // The ascent: a spiral round the tower from its foot to the crown.
        const double t = (frame - kDay) / double(kRetreat - kDay);
        const double s = Smooth(t);
        return {Orbit(-2.4 + 2.6 * kPi * t, 12.5 - 4.5 * s, 1.2 + (kCrownY + 1.0) * s),
                {0.0, 0.8 * (1.2 + (kCrownY + 1.0) * s) + 0.2 * kCrownY - 0.6, 0.0}};
    }
    // Away and up, while the picture fades.
    const double t = Smooth((frame - kRetreat) / double(kQuit - kRetreat));
    return {Orbit(-2.4 + 2.6 * kPi + 0.9 * t, 8.0 + 22.0 * t, kCrownY + 1.0 + 12.0 * t), {0.0, kCrownY - 1.5 - 3.0 * t, 0.0}};
}

void KeyCamera(Node& camera)
{
    std::vector<int> frames;
    for (int frame = kStart; frame <= kQuit; frame += 2)
        frames.push_back(frame);
    std::vector<int> cuts = {kBuild, kBreak, kClimb, kSummit, kCrown, kDawn, kStutter, kStutter2, kStutter3, kDay, kRetreat};
    for (int cut : ClimbCuts())
        cuts.push_back(cut);
    for (int cut : cuts)
        frames.push_back(cut), frames.push_back(cut - 1);
    frames.push_back(kQuit);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    std::vector<int> local;
    for (int frame : frames)
        local.push_back(frame - kStart);
    KeyCameraPath(camera, local, [](double frame) { return CameraShot(frame + kStart); });
}

// A value that jumps to `peak` on each of `frames` and falls back to `rest` over `decay` frames.
Track Spikes(const std::vector<int>& frames, double rest, double peak, int decay)
{
    Track track{{kStart, rest}};
    for (int frame : frames)
    {
        track[frame - 1] = rest;
        track[frame] = peak;
        track[frame + decay / 3] = rest + (peak - rest) * 0.45;
        track[frame + decay] = rest;
    }
    return track;
}
} // namespace

void AddAscent(Project& project, int rootId)
{
    const int start = 0;
    const int end = kDemoEnd - kStart;
    const int layer = project.layer("Ascent", kStart, kDemoEnd);
    const auto add = [&](const std::string& name, const std::string& className) -> Node& {
        return project.add(name, className, layer, start, end);
    };
    const auto attach = [&](int id) { project.attach(rootId, id); };

    // --- Sky: a night that turns to dawn ----------------------------------------------------
    Track skyIntensity{{Local(kStart), 0.05}, {Local(kSummit), 0.08}, {Local(kDawn), 0.16}, {Local(kDay), 0.4}, {Local(kRetreat), 0.55}};
    attach(add("Sky", "Runtime::SkylightNode").key("m_intensity", {skyIntensity}).m_id);

    // The background: the sky's colour, darker towards the zenith (a vertical gradient multiplied in).
    const std::vector<Track> skyColor = ColorKeys({{kStart, {0.02, 0.03, 0.075}}, {kSummit, {0.04, 0.045, 0.12}},
                                                   {kCrown, {0.09, 0.07, 0.17}}, {kDawn, {0.3, 0.15, 0.22}},
                                                   {kStutter, {0.8, 0.4, 0.25}}, {kDay, {0.9, 0.52, 0.32}},
                                                   {kRetreat, {0.95, 0.68, 0.48}}});
    const int horizon = add("Horizon", "Runtime::GradientGeneratorNode")
                            .integer("m_blendMode", 0)
                            .set("m_blendAmount", 0.8)
                            .flag("m_transpose", true)
                            .flag("m_invert", true)
                            .set("m_falloffPower", 1.4)
                            .m_id;
    attach(horizon);
    const int background = add("Dawn sky", "Runtime::BackgroundNode").key("m_backgroundColor", skyColor).link("m_generators", horizon).m_id;
    project.connect(background, rootId);

    // --- Materials ---------------------------------------------------------------------------
    const int slate = add("Slate", "Runtime::MaterialNode").set("m_albedo", Vec3{0.2, 0.19, 0.19}).set("m_roughness", 0.7).m_id;
    const int limestone = add("Limestone", "Runtime::MaterialNode").set("m_albedo", Vec3{0.6, 0.56, 0.5}).set("m_roughness", 0.6).m_id;
    const int basalt = add("Basalt", "Runtime::MaterialNode").set("m_albedo", Vec3{0.16, 0.15, 0.15}).set("m_roughness", 0.5).m_id;
    const int chrome = add("Crown metal", "Runtime::MaterialNode")
                           .set("m_albedo", Vec3{0.95, 0.93, 0.9})
                           .set("m_metallicity", 1.0)
                           .set("m_roughness", 0.12)
                           .m_id;
    for (int material : {slate, limestone, basalt, chrome})
        attach(material);

    // The gold bands glow on the beats: the beat's pulse mixed with a slow swell over four bars.
    // A pulse on the music's beats, falling over `decay` of half a beat; its offset turns the
    // layer's time into the timeline's.
    const auto beatModifier = [&](const std::string& name, double decay, double amplitude) {
        return add(name, "Runtime::BeatModifierNode")
            .set("m_bpm", 100.0)
            .set("m_offset", kStart - kFirstBeatFrame)
            .set("m_attack", 0.05)
            .set("m_decay", decay)
            .set("m_amplitude", amplitude)
            .m_id;
    };
    const int beat = beatModifier("Beat", 0.6, 1.0);
    const int swell = add("Swell", "Runtime::MathModifierNode")
                          .set("m_wavelength", 16.0 * kFramesPerBeat)
                          .set("m_amplitude", 0.5)
                          .set("m_verticalShift", 0.5)
                          .m_id;
    const int glow = add("Band glow", "Runtime::CombinerNode")
                         .integer("m_combineMode", 8)
                         .set("m_mixAmount", 0.35)
                         .integer("m_operation", 2)
                         .modify("m_value1", beat)
                         .modify("m_value2", swell)
                         .m_id;
    const int gold = add("Gold", "Runtime::MaterialNode")
                         .set("m_albedo", Vec3{1.0, 0.76, 0.36})
                         .set("m_metallicity", 1.0)
                         .set("m_roughness", 0.32)
                         .set("m_emissivityColor", Vec3{1.0, 0.55, 0.18})
                         .set("m_emissivityIntensity", 2.5)
                         .modify("m_emissivityIntensity", glow)
                         .m_id;
    attach(gold);

    // --- Ground, plinth and the ring of steps ------------------------------------------------
    // The ground: a terrain 800 units across, flat round the tower and rising into noise hills
    // further out (a radial ramp times fractal noise), its patches refined round the camera as
    // it climbs. Its normals come from the slope at its vertices: bending them per pixel would
    // run the noise three times more for every pixel of ground.
    const int hillRamp = add("Hill ramp", "Runtime::GradientGeneratorNode")
                             .priority(0.0)
                             .integer("m_gradientMode", 1)
                             .flag("m_center", true)
                             .flag("m_invert", true)
                             .set("m_innerRange", 0.06)
                             .set("m_outerRange", 0.45)
                             .m_id;
    const int hillNoise = add("Hill noise", "Runtime::NoiseGeneratorNode")
                              .priority(1.0)
                              .integer("m_blendMode", 0)
                              .set("m_noiseFrequency", 9.0)
                              .set("m_noiseSpeed", 0.0)
                              .integer("m_numOctaves", 4)
                              .m_id;
    for (int generator : {hillRamp, hillNoise})
        attach(generator);
    // Four levels of patches: the finest (about 1.6 units a quad) reach only the flat ground
    // round the camera, where finer quads show nothing, and every frame's brickmap is built from
    // the ground's triangles (two levels more would add three in five).
    attach(add("Ground", "Runtime::TerrainNode")
               .integer("m_maxLodCount", 4)
               .set("m_lodThreshold", 3.0)
               .set("m_heightScale", 60.0)
               .flag("m_useDetailedNormals", false)
               .set("m_scale", Vec3{4.0, 1.0, 4.0})
               .link("m_generators", hillRamp)
               .link("m_generators", hillNoise)
               .link("m_material", slate)
               .m_id);
    attach(add("Plinth", "Runtime::ShapeNode")
               .integer("m_shape", 0)
               .set("m_translate", Vec3{0.0, kPlinthTop * 0.5, 0.0})
               .set("m_scale", Vec3{3.2, kPlinthTop * 0.5, 3.2})
               .link("m_material", basalt)
               .m_id);
    // Twelve steps rising round the plinth: the ascent in miniature.
    for (int k = 0; k < 12; ++k)
    {
        const double angle = k * kPi / 6.0 + 0.3;
        const double halfHeight = 0.12 + 0.11 * k;
        attach(add("Step " + std::to_string(k + 1), "Runtime::ShapeNode")
                   .integer("m_shape", 0)
                   .set("m_translate", Vec3{6.8 * std::sin(angle), halfHeight, 6.8 * std::cos(angle)})
                   .set("m_rotate", Vec3{0.0, angle * 180.0 / kPi, 0.0})
                   .set("m_scale", Vec3{0.9, halfHeight, 0.5})
                   .link("m_material", k % 2 ? basalt : limestone)
                   .m_id);
    }

    // --- The tower: levels dropping into place on the beats ---------------------------------
    std::vector<int> levelIds;
    for (size_t i = 0; i < TheLevels().size(); ++i)
    {
        const Level& level = TheLevels()[i];
        const int lands = level.lands;
        constexpr double kHidden = 0.001; // inside the plinth until it drops in
        Track y{{Local(kStart), kPlinthTop * 0.5}, {Local(lands - 5), kPlinthTop * 0.5}, {Local(lands - 4), level.y + 2.6},
                {Local(lands), level.y}, {Local(lands + 2), level.y + 0.07}, {Local(lands + 4), level.y}};
        Track turn{{Local(kStart), level.angle + 40.0}, {Local(lands - 4), level.angle + 40.0}, {Local(lands), level.angle}};
        Track sx{{Local(kStart), kHidden}, {Local(lands - 5), kHidden}, {Local(lands - 4), level.halfWidth}};
        Track sy{{Local(kStart), kHidden}, {Local(lands - 5), kHidden}, {Local(lands - 4), level.halfHeight}};
        Track sz{{Local(kStart), kHidden}, {Local(lands - 5), kHidden}, {Local(lands - 4), level.halfDepth}};
        const int id = add("Level " + std::to_string(i + 1), "Runtime::ShapeNode")
                           .integer("m_shape", 0)
                           .key("m_translate", {{{start, 0.0}}, y, {{start, 0.0}}})
                           .key("m_rotate", {{{start, 0.0}}, turn, {{start, 0.0}}})
                           .key("m_scale", {sx, sy, sz})
                           .link("m_material", level.band ? gold : (i % 2 ? basalt : limestone))
                           .m_id;
        attach(id);
        levelIds.push_back(id);
    }

    // The tower's bounds: the beacon rides their top as the levels land.
    Node& boundsNode = add("Tower bounds", "Runtime::BoundingBoxNode");
    for (int id : levelIds)
        boundsNode.link("m_meshes", id);
    const int bounds = boundsNode.m_id;
    attach(bounds);

    // The beacon's colour goes from ice to gold with the dawn, a ramp through a colour modifier.
    const int dawnRamp = add("Dawn", "Runtime::RampModifierNode")
                             .set("m_startFrame", kCrown - kStart)
                             .set("m_endFrame", kDay - kStart)
                             .set("m_gain", 1.6)
                             .m_id;
    const int beaconTint = add("Beacon tint", "Runtime::ColorModifierNode")
                               .integer("m_operation", 3)
                               .integer("m_colorCount", 2)
                               .set("m_color0", "{ \"x\": \"0.45\", \"y\": \"0.62\", \"z\": \"1\", \"w\": \"1\" }")
                               .set("m_color1", "{ \"x\": \"1\", \"y\": \"0.62\", \"z\": \"0.25\", \"w\": \"1\" }")
                               .set("m_colorIndex", 0.0)
                               .modify("m_colorIndex", dawnRamp)
                               .m_id;
    const int pulse = beatModifier("Pulse", 0.45, 60.0);
    attach(add("Beacon", "Runtime::LightNode")
               .integer("m_lightType", 0)
               .set("m_lightColor", Vec3{0.45, 0.62, 1.0})
               .modify("m_lightColor", beaconTint)
               .set("m_lightIntensity", 3.0)
               .modify("m_lightIntensity", pulse)
               .set("m_innerRadius", 0.6)
               .set("m_outerRadius", 9.0)
               .set("m_translate", Vec3{0.0, 1.08, 0.0})
               .link("m_transform", bounds)
               .m_id);

    // --- The crown and its satellites -------------------------------------------------------
    const int crownRise = FirstBeatFrom(kCrown);
    const int bob = add("Bob", "Runtime::MathModifierNode")
                        .set("m_wavelength", 8.0 * kFramesPerBeat)
                        .set("m_amplitude", 0.18)
                        .integer("m_channels", 2)
                        .m_id;
    Track crownY{{Local(kStart), TowerTop() - 0.8}, {Local(BeatAt(crownRise)), TowerTop() - 0.8}, {Local(BeatAt(crownRise + 4)), kCrownY}};
    // Demo choices, for the path tracer's rays: the crown and its satellites exist from the frame
    // they appear, not before as specks scaled to a thousandth (a speck still goes into the ray
    // tracer's grid, all its triangles into one voxel that every ray crossing it tests in full),
    // and the crown is a sphere of 16 x 32 quads, not 32 x 64: the grid's voxels are sized for the
    // whole scene, so the ball fell into a few voxels of hundreds of triangles each; its outline
    // stays within a third of a pixel at 960 x 540. The depth of field keeps its focus on where
    // the crown is through a speck of a cube (12 triangles) that moves with it from the start.
    const int crownFocus = add("Crown focus", "Runtime::ShapeNode")
                               .integer("m_shape", 0)
                               .key("m_translate", {{{start, 0.0}}, crownY, {{start, 0.0}}})
                               .modify("m_translate", bob)
                               .set("m_scale", Vec3{0.001, 0.001, 0.001})
                               .link("m_material", chrome)
                               .m_id;
    attach(crownFocus);
    const double crownSize = 0.75;
    const int crown = project.add("Crown", "Runtime::ShapeNode", layer, Local(BeatAt(crownRise)), end)
                          .integer("m_shape", 1)
                          .integer("m_sphereRingCount", 16)
                          .integer("m_sphereSegmentCount", 32)
                          .key("m_translate", {{{start, 0.0}}, crownY, {{start, 0.0}}})
                          .modify("m_translate", bob)
                          .set("m_scale", Vec3{crownSize, crownSize, crownSize})
                          .link("m_material", chrome)
                          .m_id;
    attach(crown);

    // Two rings of satellites round the crown: one turning smoothly with time, the other
    // stepping an eighth of a turn on every beat (the same time, quantized).
    const double degreesPerFrame = 45.0 / kFramesPerBeat;
    const int spin = add("Spin", "Runtime::TimeModifierNode")
                         .integer("m_updateMode", 1)
                         .set("m_scale", 24.0 * degreesPerFrame * 0.25)
                         .integer("m_channels", 2)
                         .m_id;
    const int ticks = add("Ticks", "Runtime::TimeModifierNode")
                          .integer("m_updateMode", 1)
                          .set("m_scale", 24.0 * degreesPerFrame)
                          .set("m_offset", std::fmod((kStart - kFirstBeatFrame) * degreesPerFrame, 360.0))
                          .m_id;
    const int ratchet = add("Ratchet", "Runtime::QuantizeModifierNode")
                            .set("m_quantizeScale", 45.0)
                            .integer("m_channels", 2)
                            .modify("m_value", ticks)
                            .m_id;
    const struct
    {
        const char* name;
        int modifier;
        double radius, tilt, size;
        int count;
    } kRings[] = {{"Inner ring", spin, 1.7, 12.0, 0.16, 6}, {"Outer ring", ratchet, 2.6, -18.0, 0.22, 8}};
    for (const auto& ring : kRings)
    {
        const int pivot = add(ring.name, "Runtime::TransformNode")
                              .set("m_translate", Vec3{0.0, kCrownY, 0.0})
                              .set("m_rotate", Vec3{ring.tilt, 0.0, 0.0})
                              .modify("m_rotate", ring.modifier)
                              .m_id;
        attach(pivot);
        for (int k = 0; k < ring.count; ++k)
        {
            // Each satellite appears on a beat of its own after the crown is up.
            const int appears = BeatAt(crownRise + 4 + k + (ring.count == 8 ? 2 : 0));
            Track size{{Local(appears), ring.size * 1.6}, {Local(appears + 4), ring.size}};
            const double angle = 2.0 * kPi * k / ring.count;
            attach(project.add(std::string(ring.name) + " " + std::to_string(k + 1), "Runtime::ShapeNode", layer, Local(appears), end)
                       .integer("m_shape", 0)
                       .set("m_translate", Vec3{ring.radius * std::sin(angle), 0.0, ring.radius * std::cos(angle)})
                       .set("m_rotate", Vec3{45.0, angle * 180.0 / kPi, 45.0})
                       .key("m_scale", {size, size, size})
                       .link("m_transform", pivot)
                       .link("m_material", gold)
                       .m_id);
        }
    }

    // --- Moon and sun -----------------------------------------------------------------------
    // The moon: a cold spot from high up, casting the tower's shadow, gone once the sun is up.
    Track moonIntensity{{Local(kStart), 0.0}, {Local(kStart + 30), 18.0}, {Local(kDawn), 16.0}, {Local(kDay), 0.0}};
    const int moonPivot = add("Moon pivot", "Runtime::TransformNode")
                              .set("m_translate", Vec3{0.0, 5.0, 0.0})
                              .set("m_rotate", Vec3{-52.0, 145.0, 0.0})
                              .m_id;
    attach(moonPivot);
    // Dark from the day on, it ends there, its shadow map with it (see the sun below).
    attach(project.add("Moon", "Runtime::LightNode", layer, start, Local(kDay))
               .integer("m_lightType", 1)
               .set("m_lightColor", Vec3{0.55, 0.68, 1.0})
               .key("m_lightIntensity", {moonIntensity})
               .set("m_innerRadius", 30.0)
               .set("m_outerRadius", 60.0)
               .set("m_spotInnerAngle", 22.0)
               .set("m_spotOuterAngle", 42.0)
               .flag("m_isShadowCaster", true)
               .integer("m_shadowMapSize", 1024)
               .set("m_translate", Vec3{0.0, 0.0, 26.0})
               .link("m_transform", moonPivot)
               .m_id);

    // The sun: low and warm, rising; its strength follows the dawn's ramp.
    Track sunPitch{{Local(kStart), -4.0}, {Local(kDawn), -4.0}, {Local(kDay), -18.0}, {Local(kQuit), -30.0}};
    Track sunYaw{{Local(kStart), 62.0}, {Local(kQuit), 80.0}};
    std::vector<Track> sunColor = {{{Local(kDawn), 1.0}}, {{Local(kDawn), 0.42}, {Local(kDay), 0.62}, {Local(kQuit), 0.78}},
                                   {{Local(kDawn), 0.18}, {Local(kDay), 0.36}, {Local(kQuit), 0.55}}};
    // The daylight's strength, from the sunrise to the retreat.
    const auto daylight = [&](const std::string& name, double amplitude) {
        return add(name, "Runtime::RampModifierNode")
            .set("m_startFrame", kDawn - kStart)
            .set("m_endFrame", kRetreat - kStart)
            .set("m_amplitude", amplitude)
            .set("m_gain", 1.3)
            .m_id;
    };
    const int sunRamp = daylight("Sunrise", 7.0);
    // Dark until the sunrise, it is there only from then on: a light that casts shadows renders
    // its shadow maps however dim it is, and the sun's four cascades cost the night's frames more
    // than any other pass but the path tracer.
    attach(project.add("Sun", "Runtime::LightNode", layer, Local(kDawn), end)
               .integer("m_lightType", 2)
               .key("m_lightColor", sunColor)
               .set("m_lightIntensity", 0.0)
               .modify("m_lightIntensity", sunRamp)
               .key("m_rotate", {sunPitch, sunYaw, {{start, 0.0}}})
               .flag("m_isShadowCaster", true)
               .integer("m_shadowMapSize", 1024)
               .m_id);
    // A cool fill against the sun: the beacon's tint with red and blue swapped, so it stays the
    // complement of the warm light as the dawn comes.
    const int complement = add("Complement", "Runtime::SwizzleModifierNode")
                               .integer("m_operation", 3)
                               .set("m_channelIndices", "{ \"x\": \"2\", \"y\": \"1\", \"z\": \"0\", \"w\": \"3\" }")
                               .modify("m_value", beaconTint)
                               .m_id;
    const int fillRamp = daylight("Fill ramp", 1.2);
    attach(add("Fill", "Runtime::LightNode")
               .integer("m_lightType", 2)
               .set("m_lightColor", Vec3{1.0, 1.0, 1.0})
               .modify("m_lightColor", complement)
               .set("m_lightIntensity", 0.0)
               .modify("m_lightIntensity", fillRamp)
               .set("m_rotate", Vec3{-35.0, -120.0, 0.0})
               .m_id);

    // The moon and the sun themselves: glowing disks far off where their light comes from, the
    // sun rising on its light's own path.
    const int sunPivot = add("Sun pivot", "Runtime::TransformNode").key("m_rotate", {sunPitch, sunYaw, {{start, 0.0}}}).m_id;
    attach(sunPivot);
    Track moonGlow{{Local(kStart), 5.0}, {Local(kDawn), 5.0}, {Local(kDay), 0.0}};
    const struct
    {
        const char* name;
        int pivot;
        Vec3 color;
        Track glow;
        double distance, size;
    } kDisks[] = {{"Moon disk", moonPivot, {0.75, 0.82, 1.0}, moonGlow, 170.0, 4.0},
                  {"Sun disk", sunPivot, {1.0, 0.62, 0.32}, Track{{Local(kStart), 40.0}}, 190.0, 7.0}};
    for (const auto& disk : kDisks)
    {
        const int glowing = add(std::string(disk.name) + " glow", "Runtime::MaterialNode")
                                .set("m_albedo", Vec3{0.0, 0.0, 0.0})
                                .set("m_emissivityColor", disk.color)
                                .key("m_emissivityIntensity", {disk.glow})
                                .m_id;
        attach(glowing);
        attach(add(disk.name, "Runtime::ShapeNode")
                   .integer("m_shape", 1)
                   .flag("m_isShadowCaster", false)
                   .set("m_translate", Vec3{0.0, 0.0, disk.distance})
                   .set("m_scale", Vec3{disk.size, disk.size, disk.size})
                   .link("m_transform", disk.pivot)
                   .link("m_material", glowing)
                   .m_id);
    }

    // A low mist: cold and thin under the moon, warm and lit by the sun at dawn. Its sun turns
    // by -90 degrees per unit of elevation and -180 per unit of azimuth.
    Track fogElevation, fogAzimuth;
    for (const auto& [frame, pitch] : sunPitch)
        fogElevation[frame] = -pitch / 90.0;
    for (const auto& [frame, yaw] : sunYaw)
        fogAzimuth[frame] = -yaw / 180.0;
    const std::vector<Track> fogColor =
        ColorKeys({{kStart, {0.05, 0.07, 0.13}}, {kCrown, {0.08, 0.08, 0.14}}, {kDay, {0.55, 0.38, 0.3}}, {kQuit, {0.62, 0.5, 0.42}}});
    const int mist = add("Mist", "Runtime::FogScatteringNode")
                         .key("m_fogColor", fogColor)
                         .set("m_fogDensity", 0.35)
                         .set("m_fogDistanceStart", 4.0)
                         .set("m_fogHeightStart", 0.0)
                         .set("m_fogHeightEnd", 2.2)
                         .set("m_sunColor", Vec3{1.0, 0.6, 0.3})
                         .key("m_sunIntensity", {{{Local(kStart), 0.0}, {Local(kDawn), 0.0}, {Local(kDay), 0.8}}})
                         .key("m_sunElevation", {fogElevation})
                         .key("m_sunAzimuth", {fogAzimuth})
                         .m_id;
    project.connect(mist, rootId);

    // --- Path-traced light ---------------------------------------------------------------
    // Sunlight bounced off the ground into the tower's shaded faces, and the tower seen in the
    // metal crown: paths at a quarter of the pixels, through a coarse cache.
    project.connect(add("Path tracer", "Runtime::PathtracerNode").integer("m_samplingMode", 3).integer("m_cellSize", 100).m_id,
                    rootId);

    // --- Camera and its finish --------------------------------------------------------------
    Node& camera = add("Camera", "Runtime::CameraNode");
    camera.integer("m_mode", 3).set("m_fovY", 48.0);
    KeyCamera(camera);
    const int cameraId = camera.m_id;
    attach(cameraId);

    add("Glare", "Runtime::GlareNode").set("m_intensity", 0.4).set("m_thresholdValue", 1.0).m_links.push_back(cameraId);
    add("Depth of field", "Runtime::DepthOfFieldNode")
        .set("m_aperture", 24.0)
        .link("m_meshes", crownFocus)
        .m_links.push_back(cameraId);
    // The big cuts tear the picture for a moment.
    const std::vector<int> tears = {kBreak, kSummit, kStutter, kStutter2, kStutter3, kDay, kRetreat};
    add("Tear", "Runtime::GlitchNode").key("m_blendAmount", {LocalTrack(Spikes(tears, 0.0, 1.0, 9))}).m_links.push_back(cameraId);
    // Out of the dark at the start, and back into it at the end.
    Track exposure{{Local(kStart), -5.0}, {Local(kStart + 24), 0.0}, {Local(kFade), 0.0}, {Local(kFade + 84), -10.0}};
    add("Grade", "Runtime::ColorGradingNode")
        .priority(1.0)
        .key("m_exposure", {exposure})
        .set("m_saturation", 1.05)
        .set("m_contrast", 1.12)
        .set("m_vignetteBlend", 0.55)
        .m_links.push_back(cameraId);

    // The title card, over the darkened picture.
    const int titleAsset = project.asset("Title", "SkarnothTitle.png");
    const int titleTexture = add("Title image", "Runtime::TextureNode").asset("m_texture", titleAsset).m_id;
    attach(titleTexture);
    Track titleIntensity{{Local(kStart), 0.0}, {Local(kFade + 24), 0.0}, {Local(kFade + 66), 1.0}, {Local(kTitleOut), 1.0}, {Local(kQuit - 2), 0.0}};
    // The overlay is there from the frame the card starts to show: before that it would blend
    // nothing over every pixel of the climb.
    project.add("Title", "Runtime::OverlayNode", layer, Local(kFade + 24), end)
        .priority(2.0)
        .integer("m_blendMode", 2)
        .set("m_aspect", 16.0 / 9.0)
        .key("m_intensity", {titleIntensity})
        .link("m_texture", titleTexture)
        .m_links.push_back(cameraId);

    // --- Stars: the night sky's constellations ----------------------------------------------
    // A field of still stars high over the tower, joined to their neighbours by faint lines that
    // come and go. No star is born after dawn and the last die out through the morning; the system
    // ends with the day.
    {
        const int stars = project.add("Stars", "Runtime::ParticleSystemNode", layer, start, Local(kDay))
                              .integer("m_maxParticleCount", 2000)
                              .set("m_translate", Vec3{0.0, 26.0, 0.0})
                              .m_id;
        attach(stars);
        const auto addStar = [&](const std::string& name, const std::string& className) -> Node& {
            return project.add(name, className, layer, start, Local(kDay));
        };
        addStar("Star field", "Runtime::ShapeParticleEmitter")
            .integer("m_shape", 0)
            .key("m_emissionRate", {{{Local(kStart), 0.6}, {Local(kDawn - 1), 0.6}, {Local(kDawn), 0.0}}})
            .set("m_life", 40.0)
            .set("m_lifeVariance", 10.0)
            .set("m_color", R"({ "x": "0.8", "y": "0.86", "z": "1", "w": "1" })")
            .set("m_colorVariance", R"({ "x": "0.2", "y": "0.1", "z": "0", "w": "0" })")
            .set("m_velocity", 0.0)
            .set("m_scale", Vec3{60.0, 10.0, 60.0})
            .m_links.push_back(stars);
        addStar("Star points", "Runtime::PointParticleRenderer")
            .integer("m_blendMode", 1)
            .set("m_particleSize", 28.0)
            .set("m_particleSizeVariance", 0.6)
            .m_links.push_back(stars);
        addStar("Constellations", "Runtime::LineParticleRenderer")
            .integer("m_blendMode", 1)
            .set("m_cellSize", 7.0)
            .integer("m_linesPerParticle", 2)
            .set("m_lineConnectionAlpha", 0.3)
            .set("m_lineConnectionAlphaVariance", 0.25)
            .set("m_lineConnectionLife", 1.5)
            .set("m_lineConnectionLifeVariance", 0.75)
            .m_links.push_back(stars);
    }
}
} // namespace Skarnoth
