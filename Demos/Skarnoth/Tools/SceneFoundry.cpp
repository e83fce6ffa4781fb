// The foundry (timeline frames 2078-3594): a dark hall of plinths, its exhibits lit by ceiling
// panels and spot lights. On the left the sample models (a textured box, a skinned
// bar and a morphing cube, turning and animating on the timeline); on the right cast work (an orb
// of molten Voronoi seams, a gold and enamel orb of combined slices, a copper ingot); a generated
// and filtered painting on the far wall, a screen playing the demo's clip on the left wall near
// it, and a molten runnel down the floor drawn by a spline shader. The hall wakes panel by panel
// through the break, cuts with a glitch on every hit, a script pulses the spot lights on the
// beats once the drums are in, and a lens and a colour table finish the picture.

#include "Scenes.h"

namespace Skarnoth
{
namespace
{
// Where the scene's sections begin and where it ends (the last frame is its own).
constexpr int kBreakStart = 2078;
constexpr int kStabStart = 2461;
constexpr int kStabCut = 2466;
constexpr int kTensionStart = 2489;
constexpr int kHeavyStart = 2603;
constexpr int kPulseStart = 2746;
constexpr int kFloatStart = 2833;
constexpr int kDriveStart = 3215;
constexpr int kDriveCut = 3224;
constexpr int kFoundryEnd = 3594;

// The hard cuts: each starts a shot and a burst of glitch.
constexpr int kCuts[] = {kBreakStart, 2079, 2088, kStabStart, kStabCut, kTensionStart, kHeavyStart,
                         kPulseStart, kFloatStart, kDriveStart, kDriveCut};

// The hall: x across, y up, z from the entrance (0) to the far wall.
constexpr double kHalfWidth = 7.0;
constexpr double kHeight = 7.5;
constexpr double kFarWall = -36.0;
constexpr double kPlinthX = 3.6;
constexpr double kPlinthHeight = 1.1;
constexpr double kRows[] = {-8.0, -16.0, -24.0}; // the plinths' z, nearest first

// The shadow maps of the plinths' and the pieces' spot lights, redrawn every frame: at 256 texels
// the exhibits' shadows on the plinths and the floor keep their shape under the filter, and each
// map rasterises a quarter of the texels it did at 512. The painting's lamp keeps 512: the frame's
// thin shadow on the wall below it is lost to the depth offset at 256.
constexpr int kSpotShadowMapSize = 256;
constexpr int kPaintingShadowMapSize = 512;

std::string Color4(double r, double g, double b, double a = 1.0)
{
    return "{ \"x\": " + Quoted(Number(r)) + ", \"y\": " + Quoted(Number(g)) + ", \"z\": " + Quoted(Number(b)) +
           ", \"w\": " + Quoted(Number(a)) + " }";
}

// Nodes see their layer's time: their ranges and keys count from its start. The scene is keyed in
// timeline frames and moved onto the layer's time as it is written.
std::vector<Track> Local(std::vector<Track> tracks)
{
    for (Track& track : tracks)
    {
        Track moved;
        for (const auto& [frame, value] : track)
            moved[frame - kBreakStart] = value;
        track = std::move(moved);
    }
    return tracks;
}

Vec3 Exhibit(int side, int row) { return {side * kPlinthX, kPlinthHeight, kRows[row]}; }

// Shots: a slow walk in through the break; close-ups on the hits and through the tension;
// a low wide angle through the heavy bars; a crane over the hall on the pulse; a slow float
// round the far wall's painting; and a new exhibit every two bars of the drive.
Shot CameraShot(double frame)
{
    const Vec3 hallEye{0.0, 1.7, 4.0};
    if (frame < kStabStart)
    {
        const double t = Smooth((frame - kBreakStart) / double(kStabStart - kBreakStart));
        const double sway = 0.6 * std::sin(t * kPi);
        return {Lerp(hallEye, {sway, 2.1, -9.0}, t), Lerp({0.0, 2.0, -20.0}, {0.0, 1.8, kFarWall}, t)};
    }
    if (frame < kStabCut)
        return {Exhibit(1, 0) + Vec3{-1.6, 0.9, 1.9}, Exhibit(1, 0) + Vec3{0.0, 0.6, 0.0}};
    if (frame < kTensionStart)
        return {Exhibit(-1, 1) + Vec3{1.8, 1.2, 1.6}, Exhibit(-1, 1) + Vec3{0.0, 0.9, 0.0}};
    if (frame < kHeavyStart)
    {
        // Two close-ups, each pushing in over its two bars.
        const double bar = 4.0 * kFramesPerBeat;
        const double into = (frame - kTensionStart) / bar;
        const bool second = into >= 1.0;
        const double t = into - (second ? 1.0 : 0.0);
        const Vec3 piece = second ? Exhibit(1, 1) : Exhibit(-1, 2);
        const Vec3 from = second ? Vec3{-2.6, 1.0, 1.8} : Vec3{2.4, 0.6, 2.2};
        return {piece + from * (1.0 - 0.25 * t), piece + Vec3{0.0, 0.7, 0.0}};
    }
    if (frame < kPulseStart)
    {
        // Low and wide from the far end, drifting across.
        const double t = (frame - kHeavyStart) / double(kPulseStart - kHeavyStart);
        return {{-4.5 + 9.0 * t, 0.5, kFarWall + 5.0}, {0.0, 2.2, -4.0}};
    }
    if (frame < kFloatStart)
    {
        // Up over the hall, looking down its length.
        const double t = Smooth((frame - kPulseStart) / double(kFloatStart - kPulseStart));
        return {{0.0, 3.0 + 3.2 * t, -2.0 - 6.0 * t}, {0.0, 0.0, -20.0 - 4.0 * t}};
    }
    if (frame < kDriveStart)
    {
        // A slow arc in front of the painting, from one side of the hall to the other.
        const double t = Smooth((frame - kFloatStart) / double(kDriveStart - kFloatStart));
        const double angle = -0.8 + 1.6 * t;
        const Vec3 centre{0.0, 2.6, kFarWall};
        return {centre + Vec3{9.5 * std::sin(angle), -0.9, 9.5 * std::cos(angle) + 1.0}, centre};
    }
    // Drive: an exhibit every two bars, each angle drifting sideways.
    static const Shot kAngles[] = {
        {Exhibit(1, 0) + Vec3{-2.2, 0.8, 2.0}, Exhibit(1, 0) + Vec3{0.0, 0.6, 0.0}},
        {Exhibit(-1, 0) + Vec3{2.2, 1.0, 1.6}, Exhibit(-1, 0) + Vec3{0.0, 0.5, 0.0}},
        {Exhibit(1, 2) + Vec3{-2.0, 1.2, -1.8}, Exhibit(1, 2) + Vec3{0.0, 0.5, 0.0}},
        {{0.0, 0.8, -14.0}, {0.0, 2.5, kFarWall}},
        {Exhibit(-1, 1) + Vec3{2.2, 0.9, -1.6}, Exhibit(-1, 1) + Vec3{0.0, 0.8, 0.0}},
        {Exhibit(1, 1) + Vec3{-2.0, 1.4, 1.4}, Exhibit(1, 1) + Vec3{0.0, 0.6, 0.0}},
        {Exhibit(-1, 2) + Vec3{2.0, 0.9, 2.0}, Exhibit(-1, 2) + Vec3{0.0, 0.7, 0.0}},
    };
    const double span = 8.0 * kFramesPerBeat;
    const double into = (frame - kDriveStart) / span;
    const int index = int(std::floor(into));
    const double t = into - index;
    const Shot& shot = kAngles[size_t(index) % std::size(kAngles)];
    const Vec3 aim = shot.target - shot.eye;
    const Vec3 side = Vec3{-aim.z, 0.0, aim.x} * 0.12;
    return {shot.eye + side * (t - 0.5), shot.target};
}

void KeyCamera(Node& camera)
{
    std::vector<int> frames;
    for (int frame = kBreakStart; frame <= kFoundryEnd; frame += 3)
        frames.push_back(frame);
    for (int cut : kCuts)
        frames.push_back(cut), frames.push_back(std::max(cut - 1, kBreakStart));
    for (double cut = kTensionStart; cut < kHeavyStart; cut += 4.0 * kFramesPerBeat)
        frames.push_back(int(std::ceil(cut))), frames.push_back(int(std::ceil(cut)) - 1);
    for (double cut = kDriveStart; cut < kFoundryEnd; cut += 8.0 * kFramesPerBeat)
        frames.push_back(int(std::ceil(cut))), frames.push_back(int(std::ceil(cut)) - 1);
    frames.push_back(kFoundryEnd);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    for (int& frame : frames)
        frame -= kBreakStart;
    KeyCameraPath(camera, frames, [](double frame) { return CameraShot(frame + kBreakStart); });
}

// A burst on every hard cut: `peak` on the cut, gone `decay` frames later; the stab between
// them is one long, flickering tear.
Track CutBursts(double peak, int decay)
{
    Track track{{kBreakStart, 0.0}};
    for (int cut : kCuts)
    {
        if (cut >= kStabStart && cut < kTensionStart)
            continue;
        track.emplace(cut - 1, 0.0);
        track[cut] = peak;
        track.emplace(cut + decay, 0.0);
    }
    track[kStabStart - 1] = 0.0;
    for (int frame = kStabStart; frame < kTensionStart; frame += 3)
        track[frame] = peak * (0.6 + 0.4 * std::sin(frame * 1.7));
    return track;
}
} // namespace

void AddFoundry(Project& project, int rootId)
{
    const int start = kBreakStart;
    const int end = kFoundryEnd;
    const int layer = project.layer("Foundry", start, end);
    const auto add = [&](const std::string& name, const std::string& className) -> Node& {
        return project.add(name, "Runtime::" + className, layer, 0, end - start);
    };
    const auto attach = [&](int id) { project.attach(rootId, id); };

    // A faint sky through the hall's high windows, so the walls never go fully black.
    attach(add("Daylight", "SkylightNode").set("m_intensity", 0.1).m_id);

    const int boxModel = project.asset("Textured box", "Media/Models/BoxTextured.glb");
    const int skinModel = project.asset("Skinned bar", "Media/Models/simple_skin.gltf");
    const int morphModel = project.asset("Morphing cube", "Media/Models/AnimatedMorphCube.gltf");
    const int lut = project.asset("Foundry grade", "Media/LUTs/Foundry.cube");

    // --- Materials -----------------------------------------------------------------------------

    const auto material = [&](const std::string& name, Vec3 albedo, double roughness, double metallicity) {
        const int id = add(name, "MaterialNode")
                           .set("m_albedo", albedo)
                           .set("m_roughness", roughness)
                           .set("m_metallicity", metallicity)
                           .m_id;
        attach(id);
        return id;
    };
    const int concrete = material("Concrete", {0.3, 0.29, 0.28}, 0.85, 0.0);
    const int floorStone = material("Floor stone", {0.16, 0.15, 0.15}, 0.45, 0.0);
    const int plinthStone = material("Plinth stone", {0.55, 0.54, 0.52}, 0.6, 0.0);
    const int crust = material("Crust", {0.05, 0.045, 0.04}, 0.9, 0.0);
    const int gold = material("Gold", {1.0, 0.76, 0.33}, 0.35, 1.0);
    project.node(gold).set("m_emissivityColor", Vec3{1.0, 0.6, 0.2}).set("m_emissivityIntensity", 0.25);
    const int enamel = material("Enamel", {0.05, 0.12, 0.35}, 0.3, 0.0);
    const int ingot = material("Copper", {0.95, 0.55, 0.38}, 0.3, 0.6);
    const int canvas = material("Canvas", {1.0, 1.0, 1.0}, 0.9, 0.0);
    project.node(canvas).set("m_emissivityColor", Vec3{1.0, 1.0, 1.0}).set("m_emissivityIntensity", 0.35);
    const int frameWood = material("Frame", {0.08, 0.05, 0.03}, 0.5, 0.0);

    // --- The hall ------------------------------------------------------------------------------

    const auto shape = [&](const std::string& name, int kind, Vec3 at, Vec3 scale, int materialId) {
        Node& node = add(name, "ShapeNode")
                         .integer("m_shape", kind)
                         .set("m_translate", at)
                         .set("m_scale", scale)
                         .link("m_material", materialId);
        const int id = node.m_id;
        attach(id);
        return id;
    };
    const int floor = add("Floor", "ShapeNode")
                          .integer("m_shape", 2)
                          .integer("m_planeTessellationFactor", 8)
                          .set("m_translate", Vec3{0.0, 0.0, kFarWall / 2.0})
                          .set("m_scale", Vec3{kHalfWidth, 1.0, -kFarWall / 2.0 + 6.0})
                          .link("m_material", floorStone)
                          .m_id;
    attach(floor);
    for (int side : {-1, 1})
        shape(side < 0 ? "Left wall" : "Right wall", 0, {side * (kHalfWidth + 0.5), kHeight / 2.0, kFarWall / 2.0 + 3.0},
              {0.5, kHeight / 2.0, -kFarWall / 2.0 + 3.0}, concrete);
    shape("Far wall", 0, {0.0, kHeight / 2.0, kFarWall - 0.5}, {kHalfWidth + 1.0, kHeight / 2.0, 0.5}, concrete);
    shape("Entrance wall", 0, {0.0, kHeight / 2.0, 6.5}, {kHalfWidth + 1.0, kHeight / 2.0, 0.5}, concrete);
    shape("Ceiling", 0, {0.0, kHeight + 0.5, kFarWall / 2.0 + 3.0}, {kHalfWidth + 1.0, 0.5, -kFarWall / 2.0 + 3.0}, concrete);
    // Pillars between the bays, each with a strip of warm light down its face.
    const int stripGlow = add("Strip glow", "MaterialNode")
                              .set("m_albedo", Vec3{0.0, 0.0, 0.0})
                              .set("m_emissivityColor", Vec3{1.0, 0.55, 0.25})
                              .set("m_emissivityIntensity", 3.0)
                              .m_id;
    attach(stripGlow);
    for (int side : {-1, 1})
        for (double z : {-4.0, -12.0, -20.0, -28.0})
        {
            shape("Pillar", 0, {side * (kHalfWidth - 0.4), kHeight / 2.0, z}, {0.4, kHeight / 2.0, 0.4}, concrete);
            shape("Pillar strip", 0, {side * (kHalfWidth - 0.8), 2.6, z}, {0.02, 1.6, 0.06}, stripGlow);
        }
    for (int side : {-1, 1})
        for (int row = 0; row < 3; ++row)
        {
            const Vec3 top = Exhibit(side, row);
            shape("Plinth", 0, {top.x, top.y / 2.0, top.z}, {0.55, top.y / 2.0, 0.55}, plinthStone);
        }

    // --- Light -----------------------------------------------------------------------------------

    // Ceiling panels over the aisle: a glowing slab with a point light under it.
    // They wake one by one through the break, from the entrance to the far wall.
    const int firstBeat = int(std::ceil((kBreakStart - kFirstBeatFrame) / kFramesPerBeat));
    const double panelZ[] = {-4.0, -12.0, -20.0, -28.0};
    for (size_t i = 0; i < std::size(panelZ); ++i)
    {
        const int on = int(std::lround(BeatFrame(firstBeat + 8 * int(i))));
        Track intensity{{start, 0.0}, {on - 1, 0.0}, {on, 7.0}, {on + 6, 2.5}};
        const int panel = add("Panel", "LightNode")
                              .integer("m_lightType", 0)
                              .set("m_lightColor", Vec3{1.0, 0.9, 0.78})
                              .key("m_lightIntensity", Local({intensity}))
                              .set("m_innerRadius", 1.5)
                              .set("m_outerRadius", 16.0)
                              .set("m_translate", Vec3{0.0, kHeight - 0.5, panelZ[i]})
                              .m_id;
        attach(panel);
        const int glow = add("Panel glow", "MaterialNode")
                             .set("m_albedo", Vec3{0.0, 0.0, 0.0})
                             .set("m_emissivityColor", Vec3{1.0, 0.93, 0.82})
                             .key("m_emissivityIntensity", Local({{{start, 0.0}, {on - 1, 0.0}, {on, 8.0}, {on + 6, 4.0}}}))
                             .m_id;
        attach(glow);
        shape("Panel slab", 0, {0.0, kHeight - 0.02, panelZ[i]}, {1.6, 0.03, 0.8}, glow);
    }

    // The beat: a script turns the frame (the layer's, hence the offset) into a pulse on every beat once the drums come in
    // (heavier on the bar's first beat), and every spot light adds it to its intensity.
    const int beat = add("Beat", "CodeModifierNode")
                         .text("m_source",
                               "var t = T + " + std::to_string(kBreakStart) + ";\r\n"
                               "var beat = (t - 1) / 14.4;\r\n"
                               "var drums = (t >= " + std::to_string(kTensionStart) + " && t < " + std::to_string(kFloatStart) +
                                   ") || t >= " + std::to_string(kDriveStart) + ";\r\n"
                               "var phase = beat - Math.floor(beat);\r\n"
                               "var accent = Math.floor(beat) % 4 == 0 ? 1.6 : 1.0;\r\n"
                               "var v = drums ? 26.0 * accent * Math.exp(-6.0 * phase) : 0.0;\r\n"
                               "V = $V([v, v, v]);\r\n")
                         .m_id;

    // A spot light over every plinth.
    for (int side : {-1, 1})
        for (int row = 0; row < 3; ++row)
        {
            const Vec3 piece = Exhibit(side, row);
            const Vec3 at{piece.x - side * 1.6, kHeight - 0.6, piece.z + 1.2};
            double pitch = 0.0, yaw = 0.0;
            Aim(piece - at, pitch, yaw);
            Node& spot = add("Spot", "LightNode")
                             .integer("m_lightType", 1)
                             .set("m_lightColor", row == 1 ? Vec3{1.0, 0.72, 0.45} : Vec3{0.75, 0.85, 1.0})
                             .set("m_lightIntensity", 16.0)
                             .set("m_innerRadius", 2.0)
                             .set("m_outerRadius", 12.0)
                             .set("m_spotInnerAngle", 12.0)
                             .set("m_spotOuterAngle", 26.0)
                             .set("m_translate", at)
                             .set("m_rotate", Vec3{pitch, yaw, 0.0})
                             .flag("m_isShadowCaster", true)
                             .integer("m_shadowMapSize", kSpotShadowMapSize);
            spot.modify("m_lightIntensity", beat);
            attach(spot.m_id);
        }

    // --- Exhibits: the sample models -----------------------------------------------------------

    const auto turntable = [&](const std::string& name, Vec3 at, double turnsPerBar) {
        Track yaw{{start, 0.0}, {end, (end - start) / (4.0 * kFramesPerBeat) * turnsPerBar * 360.0}};
        return add(name, "TransformNode").set("m_translate", at).key("m_rotate", Local({{{start, 0.0}}, yaw, {{start, 0.0}}})).m_id;
    };
    const auto model = [&](const std::string& name, int asset, const std::string& animation, int transform, Vec3 offset,
                           double scale) {
        Node& node = add(name, "ModelNode")
                         .asset("m_model", asset)
                         .set("m_meshes", "{ \"m_flags\": \"1\" }")
                         .text("m_animationSource", animation)
                         .set("m_translate", offset)
                         .set("m_scale", Vec3{scale, scale, scale})
                         .link("m_transform", transform);
        const int id = node.m_id;
        attach(id);
        return id;
    };
    int boxModelNode = 0; // melted into a blob below
    {
        const int table = turntable("Box turntable", Exhibit(-1, 0), 0.125);
        attach(table);
        boxModelNode = model("Textured box", boxModel, "", table, {0.0, 0.55, 0.0}, 0.9);
    }
    {
        const int table = turntable("Skin turntable", Exhibit(-1, 1), -0.0625);
        attach(table);
        model("Skinned bar", skinModel, "<untitled>", table, {-0.45, 0.0, 0.0}, 0.9);
    }
    {
        const int table = turntable("Morph turntable", Exhibit(-1, 2), 0.0625);
        attach(table);
        const int cube = model("Morphing cube", morphModel, "Square", table, {0.0, 0.6, 0.0}, 0.5);
        project.node(cube).link("m_material", gold);
    }

    // --- Exhibits: cast work -------------------------------------------------------------------

    // A colour ramp generator: `colors` evenly along the running colour's first channel.
    const auto ramp = [&](const std::string& name, std::vector<std::string> colors) {
        Node& node = add(name, "ColorRampGeneratorNode").integer("m_mode", 1).integer("m_colorCount", int(colors.size()));
        for (size_t i = 0; i < colors.size(); ++i)
            node.set("m_color" + std::to_string(i), colors[i]);
        return node.m_id;
    };

    // Molten: a dark crust broken by glowing Voronoi seams that crawl as the cell points move.
    {
        const int seams = ramp("Seam heat", {Color4(6.0, 1.6, 0.25), Color4(1.2, 0.18, 0.02), Color4(0.0, 0.0, 0.0)});
        Track crawl{{start, 0.0}, {end, (end - start) / 24.0 * 0.8}};
        project.connect(add("Seams", "VoronoiCellsNode")
                            .integer("m_noiseMode", 2)
                            .set("m_noisePower", 0.7)
                            .key("m_noiseOffset", Local({crawl}))
                            .integer("m_outputChannels", 2)
                            .set("m_scale", Vec3{3.0, 3.0, 3.0})
                            .link("m_colorRamp", seams)
                            .m_id,
                        crust);
        const int orb = shape("Molten orb", 1, Exhibit(1, 0) + Vec3{0.0, 0.6, 0.0}, {0.6, 0.6, 0.6}, crust);
        project.node(orb).integer("m_sphereRingCount", 32).integer("m_sphereSegmentCount", 48);
        const int glow = add("Molten glow", "LightNode")
                             .integer("m_lightType", 0)
                             .set("m_lightColor", Vec3{1.0, 0.35, 0.08})
                             .set("m_lightIntensity", 5.0)
                             .set("m_innerRadius", 0.7)
                             .set("m_outerRadius", 5.0)
                             .set("m_translate", Exhibit(1, 0) + Vec3{-0.9, 0.6, 0.4})
                             .m_id;
        attach(glow);

        // Sparks leave the orb's surface, fall under gravity and swirl in a curl-noise draught. The
        // emitter samples the orb's sphere in its own space, so it sits where the orb does.
        const Vec3 orbCentre = Exhibit(1, 0) + Vec3{0.0, 0.6, 0.0};
        const int sparks = add("Orb sparks", "ParticleSystemNode").integer("m_maxParticleCount", 5000).m_id;
        attach(sparks);
        add("Orb surface", "MeshParticleEmitter")
            .set("m_emissionRate", 0.025)
            .set("m_life", 1.6)
            .set("m_lifeVariance", 0.6)
            .set("m_color", R"({ "x": "1", "y": "0.45", "z": "0.1", "w": "1" })")
            .set("m_colorVariance", R"({ "x": "0", "y": "0.2", "z": "0.05", "w": "0" })")
            .set("m_velocity", 1.2)
            .set("m_velocitySpread", 25.0)
            .set("m_translate", orbCentre)
            .set("m_scale", Vec3{0.6, 0.6, 0.6})
            .link("m_meshes", orb)
            .m_links.push_back(sparks);
        add("Spark gravity", "ForceParticleAffector")
            .set("m_velocityScale", -4.0)
            .set("m_affectorRadius", 30.0)
            .set("m_translate", orbCentre)
            .m_links.push_back(sparks);
        add("Spark draught", "CurlNoiseParticleAffector")
            .set("m_noiseScale", 1.5)
            .set("m_noiseSpeed", 0.4)
            .set("m_velocityScale", 0.8)
            .set("m_affectorRadius", 30.0)
            .set("m_translate", orbCentre)
            .m_links.push_back(sparks);
        add("Spark points", "PointParticleRenderer")
            .integer("m_blendMode", 1)
            .set("m_particleSize", 7.0)
            .set("m_particleSizeVariance", 0.5)
            .m_links.push_back(sparks);

        // The surfaces the frame drew (the floor, the plinths): sparks that reach them bounce
        // off, keeping a third of their speed and scattering a little.
        {
            add("Spark floor", "DepthParticleCollider")
                .set("m_dampeningFactor", 0.65)
                .set("m_colliderSpread", 20.0)
                .set("m_depthThickness", 0.25)
                .m_links.push_back(sparks);
        }

        // The sparks cool fast, white-hot off the orb through orange at a quarter of a second to a
        // dull red at half a second, and take the glow's light through their own cloud over a warm
        // ambient. Glowing themselves, they cast no shadow on the orb.
        {
            const int heat = ramp("Spark heat", {Color4(1.0, 0.9, 0.6), Color4(1.0, 0.35, 0.05), Color4(0.3, 0.02, 0.0)});
            add("Spark age", "PropertyParticleShader")
                .integer("m_blendMode", 4)
                .flag("m_normalizeAgeProperty", false)
                .set("m_propertyScale", 2.0)
                .link("m_colorRamp", heat)
                .m_links.push_back(sparks);
            add("Spark light", "LightingParticleShader")
                .set("m_ambientColor", Vec3{1.0, 0.85, 0.7})
                .set("m_ambientIntensity", 20.0)
                .set("m_absorbance", 0.3)
                .set("m_absorbanceScaleForGeometry", 0.0)
                .link("m_lights", glow)
                .m_links.push_back(sparks);
        }
    }

    // Gold and enamel: the enamelled orb takes the gold's values along diagonal slices, their width
    // breathing with the bars.
    {
        Track slices{{start, 0.5}};
        for (int frame = start; frame <= end; frame += 6)
            slices[frame] = 0.5 + 0.3 * std::sin((frame - kFirstBeatFrame) / (8.0 * kFramesPerBeat) * 2.0 * kPi);
        project.connect(add("Gold slices", "SliceCombinerShadingNode")
                            .key("m_blendAmount", Local({slices}))
                            .integer("m_mode", 0)
                            .set("m_scale", Vec3{2.5, 2.5, 2.5})
                            .link("m_material", gold)
                            .m_id,
                        enamel);
        shape("Sliced orb", 1, Exhibit(1, 1) + Vec3{0.0, 0.6, 0.0}, {0.6, 0.6, 0.6}, enamel);
    }

    // A narrow spot light at `lamp` on a piece standing at `target`.
    const auto pieceSpot = [&](const std::string& name, Vec3 lamp, Vec3 target, Vec3 color, double intensity) {
        double pitch = 0.0, yaw = 0.0;
        Aim(target - lamp, pitch, yaw);
        const int id = add(name, "LightNode")
                   .integer("m_lightType", 1)
                   .set("m_lightColor", color)
                   .set("m_lightIntensity", intensity)
                   .set("m_innerRadius", 2.0)
                   .set("m_outerRadius", 12.0)
                   .set("m_spotInnerAngle", 10.0)
                   .set("m_spotOuterAngle", 20.0)
                   .set("m_translate", lamp)
                   .set("m_rotate", Vec3{pitch, yaw, 0.0})
                   .m_id;
        attach(id);
        return id;
    };
    int castingSpot = 0, meltSpot = 0; // they light the smoke over the two pieces below

    // The SDF casting on a plinth of its own before the painting: a sphere smooth-unioned with a
    // twisted standing torus, a slab taken off its base, meshed by marching cubes at 64^3 every
    // frame; the union's fillet swells on every beat.
    {
        const Vec3 top{0.0, kPlinthHeight, kFarWall + 3.0};
        shape("Casting plinth", 0, {top.x, top.y / 2.0, top.z}, {0.55, top.y / 2.0, 0.55}, plinthStone);
        const int bronze = material("Bronze", {0.9, 0.6, 0.32}, 0.35, 0.8);
        const int field = add("Casting field", "SDFNode").m_id;
        attach(field);
        project.connect(add("Casting core", "ShapeSDFGenerator").set("m_sphereSize", 0.42).priority(0.0).m_id, field);
        const Track fillet = BeatPulse({{start, 0.12}}, start, end, 0.12, 0.4, 8, 1.5, 0.0);
        const int twist = add("Casting twist", "TwistSDFDisplacer")
                              .set("m_twistAmount", 3.0)
                              .integer("m_csg", 3)
                              .key("m_smoothingAmount", Local({fillet}))
                              .priority(1.0)
                              .m_id;
        project.connect(twist, field);
        project.connect(add("Casting ring", "ShapeSDFGenerator")
                            .integer("m_shape", 5)
                            .set("m_torusSize", "{ \"x\": \"0.11\", \"y\": \"0.62\" }")
                            .set("m_rotate", Vec3{90.0, 0.0, 0.0})
                            .m_id,
                        twist);
        project.connect(add("Casting base cut", "ShapeSDFGenerator")
                            .integer("m_shape", 0)
                            .integer("m_csg", 1)
                            .set("m_translate", Vec3{0.0, -1.32, 0.0})
                            .priority(2.0)
                            .m_id,
                        field);
        attach(add("Casting", "ProceduralMeshNode")
                   .set("m_gridResolution", "{ \"x\": \"64\", \"y\": \"64\", \"z\": \"64\" }")
                   .set("m_translate", top + Vec3{0.0, 0.32, 0.0})
                   .set("m_rotate", Vec3{0.0, 35.0, 0.0})
                   .link("m_sdf", field)
                   .link("m_material", bronze)
                   .m_id);
        castingSpot = pieceSpot("Casting spot", {1.4, kHeight - 0.8, top.z + 2.4}, top + Vec3{0.0, 0.5, 0.0}, {1.0, 0.85, 0.7}, 18.0);
    }

    // The melt: the textured box's field, caught once off its turntable (cached) and moved to a plinth
    // beside the casting, smooth-unioned with a sphere into a blob whose fillet swells on the beats.
    {
        const Vec3 top{-2.2, kPlinthHeight, kFarWall + 3.5};
        shape("Melt plinth", 0, {top.x, top.y / 2.0, top.z}, {0.55, top.y / 2.0, 0.55}, plinthStone);
        const int pewter = material("Pewter", {0.78, 0.7, 0.58}, 0.35, 0.6);
        const int field = add("Melt field", "SDFNode").m_id;
        attach(field);
        const Vec3 boxCentre = Exhibit(-1, 0) + Vec3{0.0, 0.55, 0.0};
        project.connect(add("Melt model", "MeshSDFGenerator")
                            .link("m_meshes", boxModelNode)
                            .flag("m_cacheSignedDistance", true)
                            .set("m_gridResolution", "{ \"x\": \"64\", \"y\": \"64\", \"z\": \"64\" }")
                            .set("m_meshSmoothing", 15.0)
                            .set("m_translate", Vec3{0.0, 0.0, 0.0} - boxCentre)
                            .priority(0.0)
                            .m_id,
                        field);
        const Track melt = BeatPulse({{start, 0.45}}, start, end, 0.45, 0.8, 10, 1.4, 0.0);
        project.connect(add("Melt drop", "ShapeSDFGenerator")
                            .set("m_sphereSize", 0.5)
                            .integer("m_csg", 3)
                            .key("m_smoothingAmount", Local({melt}))
                            .set("m_translate", Vec3{0.3, -0.3, 0.35})
                            .priority(1.0)
                            .m_id,
                        field);
        attach(add("Melt", "ProceduralMeshNode")
                   .set("m_gridResolution", "{ \"x\": \"64\", \"y\": \"64\", \"z\": \"64\" }")
                   .set("m_translate", top + Vec3{0.0, 0.45, 0.0})
                   .link("m_sdf", field)
                   .link("m_material", pewter)
                   .m_id);
        meltSpot = pieceSpot("Melt spot", {top.x - 1.2, kHeight - 0.8, top.z + 2.4}, top + Vec3{0.0, 0.5, 0.0}, {0.8, 0.88, 1.0}, 16.0);
    }

    // The pour: molten gold streams from a crucible's lip onto a plinth across the aisle from the
    // melt; the falling particles are meshed every frame as metaballs, so the drops merge into one
    // rope of metal and pool where they land.
    {
        const Vec3 top{2.2, kPlinthHeight, kFarWall + 3.5};
        shape("Pour plinth", 0, {top.x, top.y / 2.0, top.z}, {0.55, top.y / 2.0, 0.55}, plinthStone);
        const Vec3 lip = top + Vec3{0.0, 1.25, 0.0};
        shape("Pour crucible", 1, lip + Vec3{0.0, 0.12, 0.0}, {0.16, 0.12, 0.16}, crust);
        const int pour = add("Pour", "ParticleSystemNode").integer("m_maxParticleCount", 1200).m_id;
        attach(pour);
        add("Pour lip", "ShapeParticleEmitter")
            .integer("m_shape", 7)
            .set("m_emissionRate", 0.08)
            .set("m_life", 0.42)
            .set("m_lifeVariance", 0.03)
            .set("m_color", R"({ "x": "1", "y": "0.7", "z": "0.25", "w": "1" })")
            .set("m_velocity", 2.6)
            .set("m_velocitySpread", 6.0)
            .set("m_translate", lip)
            .set("m_rotate", Vec3{180.0, 0.0, 0.0})
            .set("m_scale", Vec3{0.05, 0.05, 0.05})
            .m_links.push_back(pour);
        add("Pour gravity", "ForceParticleAffector")
            .set("m_velocityScale", -4.0)
            .set("m_affectorRadius", 30.0)
            .set("m_translate", lip)
            .m_links.push_back(pour);
        attach(add("Poured gold", "MetaballsNode")
                   .set("m_cellSize", 0.05)
                   .set("m_isoSurfaceThreshold", 2.3)
                   .link("m_emitter", pour)
                   .link("m_material", gold)
                   .m_id);
    }

    // Smoke: a slow grey haze rising off the casting and the melt, soft points curling in the
    // draught. The pieces' spot lights shine through it and cast it, thinned, as a soft shadow
    // on the floor behind the plinths; the particles' own cloud shades them too, so the haze is
    // bright on the lamps' side and dull on the other. Its puffs blend over what lies behind
    // them, so they are sorted and drawn back to front.
    {
        const Vec3 over{-1.1, kPlinthHeight + 0.4, kFarWall + 3.2};
        const int smoke = add("Smoke", "ParticleSystemNode")
                              .integer("m_maxParticleCount", 2500)
                              .flag("m_sortParticles", true)
                              .m_id;
        attach(smoke);
        add("Smoke source", "ShapeParticleEmitter")
            .integer("m_shape", 7)
            .set("m_emissionRate", 0.035)
            .set("m_life", 6.0)
            .set("m_lifeVariance", 1.5)
            .set("m_color", R"({ "x": "0.5", "y": "0.5", "z": "0.5", "w": "1" })")
            .set("m_velocity", 0.3)
            .set("m_velocitySpread", 20.0)
            .set("m_translate", over)
            .set("m_scale", Vec3{1.7, 1.0, 0.7})
            .m_links.push_back(smoke);
        add("Smoke lift", "ForceParticleAffector")
            .set("m_velocityScale", 0.1)
            .set("m_affectorRadius", 30.0)
            .set("m_translate", over)
            .m_links.push_back(smoke);
        add("Smoke draught", "CurlNoiseParticleAffector")
            .set("m_noiseScale", 0.7)
            .set("m_noiseSpeed", 0.15)
            .set("m_velocityScale", 0.35)
            .set("m_affectorRadius", 30.0)
            .set("m_translate", over)
            .m_links.push_back(smoke);
        add("Smoke puffs", "PointParticleRenderer")
            .integer("m_blendMode", 0)
            .set("m_particleSize", 50.0)
            .set("m_particleSizeVariance", 0.4)
            .m_links.push_back(smoke);
        // Grey through its life: it thickens as it leaves the metal and thins away as it rises.
        const int haze = ramp("Smoke haze", {Color4(0.14, 0.14, 0.14, 0.0), Color4(0.12, 0.12, 0.125, 0.35),
                                             Color4(0.1, 0.1, 0.105, 0.2), Color4(0.09, 0.09, 0.095, 0.0)});
        add("Smoke age", "PropertyParticleShader")
            .integer("m_blendMode", 4)
            .link("m_colorRamp", haze)
            .m_links.push_back(smoke);
        add("Smoke light", "LightingParticleShader")
            .set("m_ambientColor", Vec3{0.55, 0.5, 0.48})
            .set("m_ambientIntensity", 8.0)
            .set("m_absorbance", 0.6)
            .set("m_absorbanceScaleForGeometry", 1.0)
            .link("m_lights", castingSpot)
            .link("m_lights", meltSpot)
            .m_links.push_back(smoke);
        // The floor shadow needs the lamps' shadow maps.
        for (int spot : {castingSpot, meltSpot})
            project.node(spot).flag("m_isShadowCaster", true).integer("m_shadowMapSize", kSpotShadowMapSize);
    }

    // The ingot: a bar of burnished copper turning on its plinth.
    {
        const int table = turntable("Ingot turntable", Exhibit(1, 2), -0.125);
        attach(table);
        const int bar = add("Ingot", "ShapeNode")
                            .integer("m_shape", 0)
                            .set("m_translate", Vec3{0.0, 0.45, 0.0})
                            .set("m_rotate", Vec3{0.0, 0.0, 20.0})
                            .set("m_scale", Vec3{0.55, 0.35, 0.35})
                            .link("m_material", ingot)
                            .link("m_transform", table)
                            .m_id;
        attach(bar);
    }

    // The painting on the far wall: a generated image of 512 texels (a radial gradient with noise
    // over it, through a warm ramp), softened by a blur, tinted, gamma-lifted and blended with
    // itself for depth; made once and kept. It is the canvas's albedo and, faintly, its glow; its
    // lamp throws the frame's shadow on the wall.
    {
        const int radial = add("Painting gradient", "GradientGeneratorNode").integer("m_gradientMode", 1).flag("m_center", true).m_id;
        const int clouds = add("Painting noise", "NoiseGeneratorNode")
                               .set("m_noiseFrequency", 3.0)
                               .integer("m_numOctaves", 5)
                               .set("m_noiseSpeed", 0.0)
                               .integer("m_blendMode", 2)
                               .set("m_blendAmount", 0.45)
                               .m_id;
        const int palette = ramp("Painting palette", {Color4(0.95, 0.75, 0.35), Color4(0.75, 0.25, 0.08),
                                                      Color4(0.2, 0.05, 0.06), Color4(0.03, 0.02, 0.05)});
        const int image = add("Painting", "TextureNode")
                              .integer("m_textureSize", 1)
                              .flag("m_cacheTexels", true)
                              .link("m_generators", radial)
                              .link("m_generators", clouds)
                              .link("m_generators", palette)
                              .m_id;
        project.connect(add("Painting blur", "BlurTextureNode").integer("m_blurType", 1).m_id, image);
        project.connect(add("Painting tint", "ColorTextureNode").set("m_color", Color4(1.0, 0.9, 0.8)).m_id, image);
        project.connect(add("Painting gamma", "GammaTextureNode").set("m_gamma", 0.85).m_id, image);
        project.connect(add("Painting depth", "BlendTextureNode").link("m_colorTexture", image).set("m_blendAmount", 0.5).m_id,
                        image);
        project.node(canvas).link("m_albedoMap", image).link("m_emissivityMap", image);
        const double width = 4.2, height = 2.6;
        const Vec3 centre{0.0, 3.4, kFarWall + 0.05};
        const Vec3 lamp{0.0, kHeight - 0.8, kFarWall + 5.0};
        double pitch = 0.0, yaw = 0.0;
        Aim(centre - lamp, pitch, yaw);
        attach(add("Painting light", "LightNode")
                   .integer("m_lightType", 1)
                   .set("m_lightColor", Vec3{1.0, 0.85, 0.7})
                   .set("m_lightIntensity", 14.0)
                   .set("m_innerRadius", 3.0)
                   .set("m_outerRadius", 14.0)
                   .set("m_spotInnerAngle", 22.0)
                   .set("m_spotOuterAngle", 34.0)
                   .set("m_translate", lamp)
                   .set("m_rotate", Vec3{pitch, yaw, 0.0})
                   .flag("m_isShadowCaster", true)
                   .integer("m_shadowMapSize", kPaintingShadowMapSize)
                   .m_id);
        shape("Painting frame", 0, centre + Vec3{0.0, 0.0, 0.02}, {width / 2.0 + 0.2, height / 2.0 + 0.2, 0.06}, frameWood);
        const int canvasPlane = add("Canvas", "ShapeNode")
                                    .integer("m_shape", 2)
                                    .set("m_translate", centre + Vec3{0.0, 0.0, 0.1})
                                    .set("m_rotate", Vec3{90.0, 0.0, 0.0})
                                    .set("m_scale", Vec3{width / 2.0, 1.0, height / 2.0})
                                    .link("m_material", canvas)
                                    .m_id;
        attach(canvasPlane);
    }

    // The screen: the demo's clip (a loop of colour bands, a breathing ring and a sweeping beam)
    // on a square panel hung on the left wall between the last pillar and the far wall, glowing
    // as it plays.
    {
        const int clip = project.asset("Foundry clip", "SkarnothClip.mp4");
        const int video = add("Screen video", "VideoNode").asset("m_video", clip).m_id;
        const int screen = add("Screen", "MaterialNode")
                               .set("m_roughness", 0.35)
                               .set("m_emissivityColor", Vec3{1.0, 1.0, 1.0})
                               .set("m_emissivityIntensity", 1.2)
                               .link("m_albedoMap", video)
                               .link("m_emissivityMap", video)
                               .m_id;
        attach(screen);
        const double side = 2.6;
        const Vec3 centre{-kHalfWidth + 0.08, 3.2, -32.0};
        shape("Screen bezel", 0, centre + Vec3{-0.04, 0.0, 0.0}, {0.05, side / 2.0 + 0.12, side / 2.0 + 0.12}, frameWood);
        // A plane turned upright, then to face the aisle.
        const int panel = shape("Screen panel", 2, centre + Vec3{0.02, 0.0, 0.0}, {side / 2.0, 1.0, side / 2.0}, screen);
        project.node(panel).set("m_rotate", Vec3{90.0, 90.0, 0.0});
    }

    // The runnel: molten metal along a spline down the aisle, glowing where the floor is nearest
    // to the curve.
    {
        const int spline = add("Runnel", "SplineNode").m_id;
        attach(spline);
        const Vec3 points[] = {{0.0, 0.0, 2.0}, {0.8, 0.0, -6.0}, {-0.8, 0.0, -14.0}, {0.8, 0.0, -22.0}, {0.0, 0.0, -31.0}};
        for (const Vec3& point : points)
            project.connect(add("Runnel point", "SplinePointNode").set("m_translate", point).m_id, spline);
        const int heat = ramp("Runnel heat", {Color4(5.0, 1.2, 0.15), Color4(0.6, 0.08, 0.0), Color4(0.0, 0.0, 0.0),
                                              Color4(0.0, 0.0, 0.0)});
        project.connect(add("Runnel glow", "SplineShaderShadingNode")
                            .link("m_spline", spline)
                            .set("m_strength", 2.2)
                            .set("m_falloff", 0.8)
                            .integer("m_outputChannels", 2)
                            .link("m_colorRamp", heat)
                            .m_id,
                        floorStone);
    }

    // Ray-traced GI: the panels, spots and the molten glow bounce off the plinths and the floor,
    // and the exhibits reflect the hall.
    attach(add("Raytraced GI", "RaytracedGINode").integer("m_mode", 2).integer("m_samplingMode", 3).m_id);

    // --- Camera and finish ---------------------------------------------------------------------

    Node& camera = add("Camera", "CameraNode");
    camera.integer("m_mode", 3).set("m_fovY", 48.0);
    KeyCamera(camera);
    const int cameraId = camera.m_id;
    attach(cameraId);

    project.connect(add("Glare", "GlareNode").set("m_intensity", 0.4).set("m_thresholdValue", 1.2).m_id, cameraId);
    project.connect(add("Glitch", "GlitchNode")
                        .key("m_rgbIntensity", Local({CutBursts(1.0, 8)}))
                        .key("m_displaceIntensity", Local({CutBursts(0.6, 6)}))
                        .key("m_interlaceIntensity", Local({CutBursts(0.5, 5)}))
                        .key("m_dropoutIntensity", Local({CutBursts(0.4, 4)}))
                        .m_id,
                    cameraId);
    project.connect(add("Lens", "FilmGrading2Node").integer("m_distortMode", 1).set("m_distortAmount", 0.06).m_id, cameraId);
    project.connect(add("Grade", "ColorLUTNode").asset("m_lut", lut).m_id, cameraId);
}
} // namespace Skarnoth
