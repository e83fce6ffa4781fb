// The monoliths (timeline frames 1-783): a ring of dark stones round a metal orb on a basalt
// floor, under a dusk sky; an ember and a cold light on the beats, a swinging moon casting the
// stones' shadows, and a camera keyed to the first four sections.

#include "Scenes.h"

namespace Skarnoth
{
namespace
{
// Where the scene's sections begin and where it ends.
constexpr int kIntroStart = 1;
constexpr int kPulseStart = 80;
constexpr int kRiseStart = 186;
constexpr int kDriveStart = 387;
constexpr int kMonolithsEnd = 783;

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

// The materials' shading layers: weathered, cracked stones; a floor of basalt columns with wet,
// glossier patches; a warm band round the orb's middle. All are procedural: a layer that reads
// a texture costs seconds a frame on the software rasterizer.
void AddMonolithSurfaces(Project& project, int layer, int start, int end, int basalt, int stone, int metal)
{
    constexpr int kModeLocal = 0, kModeWorld = 2, kModeNormal = 3;
    constexpr int kBlendMultiply = 0, kBlendReplace = 4;
    constexpr int kAlbedo = 1, kRoughness = 8;

    // Stones: lichen and grime from fractal noise through a ramp, over their own shape, and
    // dark cracks where Voronoi cells meet (F2 - F1 falls to 0 on the cell borders).
    const int lichen = AddColorRamp(project, "Lichen ramp", layer, start, end,
                               {{0.55, 0.55, 0.55}, {1.0, 0.97, 0.9}, {0.62, 0.7, 0.5}});
    // Two octaves, one below the node's default: a third would add detail of a few centimetres,
    // about a pixel across a stone at the demo's distances, which TAA blurs away, for nine more
    // value noises a pixel (the grime's noise is three nested fractal sums of three channels).
    project.add("Stone grime", "Runtime::FractalNoiseShadingNode", layer, start, end)
        .integer("m_mode", kModeLocal)
        .integer("m_numOctaves", 2)
        .integer("m_blendMode", kBlendMultiply)
        .set("m_scale", Vec3{2.5, 1.2, 2.5})
        .link("m_colorRamp", lichen)
        .m_links.push_back(stone);
    project.add("Stone cracks", "Runtime::VoronoiCellsNode", layer, start, end)
        .integer("m_mode", kModeWorld)
        .integer("m_blendMode", kBlendMultiply)
        .set("m_blendAmount", 0.8)
        .integer("m_noiseMode", 2)
        .set("m_noisePower", 0.5)
        .set("m_scale", Vec3{1.6, 0.9, 1.6})
        .m_links.push_back(stone);

    // Basalt: the tops of columns, one shade per Voronoi cell, and a slow noise that makes
    // patches wet (glossy) or dry.
    const int columnShades = AddColorRamp(project, "Basalt ramp", layer, start, end,
                                     {{0.72, 0.72, 0.76}, {1.0, 1.0, 1.0}, {1.22, 1.2, 1.16}});
    project.add("Basalt columns", "Runtime::VoronoiCellsNode", layer, start, end)
        .integer("m_mode", kModeWorld)
        .integer("m_blendMode", kBlendMultiply)
        .integer("m_noiseMode", 0)
        .set("m_scale", Vec3{0.9, 0.9, 0.9})
        .link("m_colorRamp", columnShades)
        .m_links.push_back(basalt);
    const int wetness = AddColorRamp(project, "Wetness ramp", layer, start, end, {{0.05, 0.05, 0.05}, {0.95, 0.95, 0.95}});
    // One octave: the patches are metres wide and only set the gloss, where finer noise does not
    // show; each octave is nine value noises a pixel over most of the frame.
    project.add("Basalt wetness", "Runtime::FractalNoiseShadingNode", layer, start, end)
        .integer("m_mode", kModeWorld)
        .integer("m_numOctaves", 1)
        .integer("m_blendMode", kBlendReplace)
        .integer("m_outputChannels", kRoughness)
        .set("m_scale", Vec3{0.25, 0.25, 0.25})
        .link("m_colorRamp", wetness)
        .m_links.push_back(basalt);

    // Orb: a mirrored gradient of the normal's height, bright copper at the equator and the
    // plain metal at the poles.
    const int copper = AddColorRamp(project, "Orb ramp", layer, start, end, {{1.0, 1.0, 1.0}, {1.0, 0.62, 0.4}});
    project.add("Orb band", "Runtime::GradientShadingNode", layer, start, end)
        .integer("m_mode", kModeNormal)
        .integer("m_blendMode", kBlendMultiply)
        .integer("m_outputChannels", kAlbedo)
        .integer("m_gradientMode", 2)
        .set("m_power", 3.0)
        .set("m_rotate", Vec3{0.0, 0.0, 90.0})
        .link("m_colorRamp", copper)
        .m_links.push_back(metal);
}

// A photon caster on `light`: 10,000 photons of one bounce. The bounce is faint and the denoiser
// smooths it; 25,000 photons cost two and a half times the tracing and a third more density
// estimation for a picture the eye cannot tell apart.
void AddBounce(Project& project, const std::string& name, int layer, int start, int end, int light)
{
    project.add(name, "Runtime::PhotonCasterNode", layer, start, end)
        .integer("m_photonCount", 10000)
        .integer("m_bounceCount", 1)
        .set("m_photonSize", 0.5)
        .m_links.push_back(light);
}

// The screen-space lighting: low ground fog lit by the moon (its scattering follows the moon's
// swing) that glows with the ember on the beats and thickens with the sections, occlusion in
// the stones' feet, and reflections in the basalt.
void AddMonolithAtmosphere(Project& project, int layer, int start, int end, int rootId, const Track& moonTilt,
                           const Track& moonTurn)
{
    // Fog density and height by section: a thick bank in the intro, thinning as the ember
    // starts, low while the camera rises over the ring, back up for the drive.
    const Track density = {{start, 0.9}, {kPulseStart - 1, 0.7}, {kPulseStart + 24, 0.45}, {kRiseStart, 0.45},
                           {kRiseStart + 40, 0.3}, {kDriveStart - 1, 0.3}, {kDriveStart, 0.5}, {end, 0.55}};
    const Track height = {{start, 1.8}, {kPulseStart, 1.4}, {kRiseStart, 1.4}, {kRiseStart + 40, 0.9},
                          {kDriveStart - 1, 0.9}, {kDriveStart, 1.3}, {end, 1.3}};
    const Track red = BeatPulse({{start, 0.14}, {kPulseStart - 1, 0.14}}, kPulseStart, end, 0.14, 0.45, 6, 1.5, 0.0);
    Track elevation, azimuth;
    // The fog turns its sun by -90 degrees per unit of elevation and -180 per unit of azimuth.
    for (const auto& [frame, tilt] : moonTilt)
        elevation[frame] = -tilt / 90.0;
    for (const auto& [frame, turn] : moonTurn)
        azimuth[frame] = -turn / 180.0;
    const int fog = project.add("Ground fog", "Runtime::FogScatteringNode", layer, start, end)
                        .key("m_fogColor", {red, {{start, 0.15}}, {{start, 0.2}}})
                        .key("m_fogDensity", {density})
                        .set("m_fogDistanceStart", 2.0)
                        .set("m_fogHeightStart", 0.0)
                        .key("m_fogHeightEnd", {height})
                        .set("m_sunColor", Vec3{0.62, 0.72, 1.0})
                        .set("m_sunIntensity", 0.25)
                        .key("m_sunElevation", {elevation})
                        .key("m_sunAzimuth", {azimuth})
                        .m_id;
    const int occlusion = project.add("Occlusion", "Runtime::SSAONode", layer, start, end)
                              .set("m_aoRadius", 0.6)
                              .set("m_aoRadiusClamp", 0.3)
                              .m_id;
    // Rays only where the roughness is under 0.45: the wet basalt. The stones (0.55) and the dry
    // patches blur what they reflect to little more than the environment colour, and leaving them
    // out cuts the march, its resolve and reprojection to well under half.
    // One ray a quad (the variance tracing adds more where the result is unsteady) of at most 48
    // steps: on the software rasteriser the march costs a third less than with two rays, and the
    // spatial and temporal passes resolve the rough, wet basalt's reflections alike. (Ending the
    // march a level above the full-size depth would lose the orb's underside in the floor below.)
    const int reflections = project.add("Reflections", "Runtime::SSRNode", layer, start, end)
                                .set("m_roughnessThreshold", 0.45)
                                .set("m_environmentColor", Vec3{0.05, 0.06, 0.09})
                                .set("m_environmentIntensity", 1.0)
                                .integer("m_samplesPerQuad", 1)
                                .integer("m_maxIterationCount", 48)
                                .m_id;
    // Scene-wide: each runs while it is connected to anything.
    for (int effect : {fog, occlusion, reflections})
        project.connect(effect, rootId);
}
} // namespace

void AddMonoliths(Project& project, int rootId)
{
    const int start = 0;
    const int end = kMonolithsEnd;
    const int layer = project.layer("Monoliths", start, end);
    const int sky = project.add("Dusk", "Runtime::SkylightNode", layer, start, end).set("m_intensity", 0.06).m_id;
    project.attach(rootId, sky);

    // The basalt is a little glossy, so the reflections pass mirrors the orb and the ember in it.
    const int basalt = project.add("Basalt", "Runtime::MaterialNode", layer, start, end)
                           .set("m_albedo", Vec3{0.1, 0.095, 0.1})
                           .set("m_roughness", 0.35)
                           .m_id;
    const int stone = project.add("Stone", "Runtime::MaterialNode", layer, start, end)
                          .set("m_albedo", Vec3{0.16, 0.15, 0.14})
                          .set("m_roughness", 0.55)
                          .m_id;
    const int metal = project.add("Orb metal", "Runtime::MaterialNode", layer, start, end)
                          .set("m_albedo", Vec3{0.85, 0.8, 0.75})
                          .set("m_metallicity", 1.0)
                          .set("m_roughness", 0.22)
                          .m_id;
    for (int material : {basalt, stone, metal})
        project.attach(rootId, material);
    AddMonolithSurfaces(project, layer, start, end, basalt, stone, metal);

    const int floor = project.add("Floor", "Runtime::ShapeNode", layer, start, end)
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
    std::vector<int> stoneIds;
    for (size_t i = 0; i < std::size(kStones); ++i)
    {
        const Stone& s = kStones[i];
        const double facing = -s.angle * 180.0 / kPi;
        const int id = project.add("Stone " + std::to_string(i + 1), "Runtime::ShapeNode", layer, start, end)
                           .integer("m_shape", 0)
                           .set("m_translate", Vec3{s.radius * std::sin(s.angle), s.height - 0.3, s.radius * std::cos(s.angle)})
                           .set("m_rotate", Vec3{0.0, facing, s.lean})
                           .set("m_scale", Vec3{s.width, s.height, s.width * 0.45})
                           .link("m_material", stone)
                           .m_id;
        project.attach(rootId, id);
        stoneIds.push_back(id);
    }

    // The stones dissolve in over the intro, from the ground up. The dissolve reads each stone's
    // own height (-1 at its foot, 1 at its top, halved by the scale), and a ramp keeps what lies
    // below a front that the translation raises from under the feet to over the tops; the front
    // is soft, so the stochastic dissolve grains it.
    const int front = project.add("Stone front", "Runtime::GradientGeneratorNode", layer, start, end)
                          .flag("m_transpose", true)
                          .flag("m_invert", true)
                          .set("m_innerRange", 0.3)
                          .set("m_outerRange", 0.7)
                          .m_id;
    project.attach(rootId, front);
    Node& rising = project.add("Stones rising", "Runtime::DissolveMeshDisplacer", layer, start, end)
                       .integer("m_dissolveMode", 0)
                       .key("m_translate", {{{start, 0.0}}, {{start, -1.3}, {8, -1.3}, {72, 0.3}}, {{start, 0.0}}})
                       .set("m_scale", Vec3{1.0, 0.5, 1.0})
                       .link("m_generators", front);
    rising.m_links = stoneIds;

    // The orb rests in the intro, rises with the second pulse and rides the drive's bars.
    Track orbHeight;
    orbHeight[start] = 1.3;
    for (int frame = kRiseStart; frame <= end; frame += 4)
    {
        const double rise = Smooth((frame - kRiseStart) / (8.0 * kFramesPerBeat));
        const double bob = std::sin((frame - kRiseStart) / (4.0 * kFramesPerBeat) * 2.0 * kPi);
        orbHeight[frame] = 1.3 + rise * (1.4 + 0.3 * bob);
    }
    const int orb = project.add("Orb", "Runtime::ShapeNode", layer, start, end)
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
    const Vec3 emberColor{1.0, 0.16, 0.05};
    const int emberLight = project.add("Ember", "Runtime::LightNode", layer, start, end)
                               .integer("m_lightType", 0)
                               .set("m_lightColor", emberColor)
                               .key("m_lightIntensity", {ember})
                               .set("m_innerRadius", 0.5)
                               .set("m_outerRadius", 9.0)
                               .set("m_translate", Vec3{0.0, 0.35, 0.0})
                               .m_id;
    project.attach(rootId, emberLight);

    // The ember's glow bounces off the floor and the stones. Faintly: basalt and stone are dark, and
    // the floor beyond the ring, which the stones' outer faces see, takes the ember's light at a
    // grazing angle near the end of its reach.
    AddBounce(project, "Ember bounce", layer, start, end, emberLight);

    // The drive's first angle looks at the outer faces of two stones, which see only the floor
    // outside the ring: a warm lantern hung behind that camera, pulsing with the ember, lights the
    // floor there, out of the picture and short of the stones, and its bounce warms those faces.
    // It burns for that shot only: from every other angle its pool would show.
    const int firstAngleEnd = kDriveStart + int(8.0 * kFramesPerBeat) - 1;
    // Bright, as little of it reaches the faces: the basalt returns a tenth, and the faces, seven
    // metres off, catch a small share of that. Its beats are the ember's.
    const Track glow = BeatPulse({}, kDriveStart, firstAngleEnd, 600.0, 4200.0, 7, 1.6, 0.0);
    const int lantern = project.add("Lantern", "Runtime::LightNode", layer, kDriveStart, firstAngleEnd)
                            .integer("m_lightType", 1)
                            .set("m_lightColor", emberColor)
                            .key("m_lightIntensity", {glow})
                            .set("m_innerRadius", 0.5)
                            .set("m_outerRadius", 8.0)
                            .set("m_spotInnerAngle", 54.0)
                            .set("m_spotOuterAngle", 90.0)
                            .set("m_translate", Vec3{8.6, 3.0, 10.0})
                            .set("m_rotate", Vec3{-90.0, 0.0, 0.0})
                            .m_id;
    project.attach(rootId, lantern);
    AddBounce(project, "Lantern bounce", layer, kDriveStart, firstAngleEnd, lantern);

    // Embers: sparks thrown up from the ember, out round the orb, as many as the ember's pulse
    // says (none in the intro), drawn as small additive points.
    Track emberRate;
    for (const auto& [frame, intensity] : ember)
        emberRate[frame] = intensity * 0.0012; // particles per second in ten thousands
    const int sparks = project.add("Embers", "Runtime::ParticleSystemNode", layer, start, end)
                           .integer("m_maxParticleCount", 2500)
                           .set("m_translate", Vec3{0.0, 0.35, 0.0})
                           .m_id;
    project.attach(rootId, sparks);
    project.add("Ember sparks", "Runtime::ShapeParticleEmitter", layer, start, end)
        .integer("m_shape", 1)
        .key("m_emissionRate", {emberRate})
        .set("m_life", 1.6)
        .set("m_lifeVariance", 1.0)
        .set("m_color", R"({ "x": "1", "y": "0.42", "z": "0.12", "w": "1" })")
        .set("m_colorVariance", R"({ "x": "0", "y": "0.2", "z": "0.08", "w": "0" })")
        .set("m_velocity", 1.6)
        .set("m_velocitySpread", 12.0)
        .set("m_scale", Vec3{2.4, 1.2, 2.4})
        .m_links.push_back(sparks);
    project.add("Ember points", "Runtime::PointParticleRenderer", layer, start, end)
        .integer("m_blendMode", 1)
        .set("m_particleSize", 9.0)
        .set("m_particleSizeVariance", 0.5)
        .m_links.push_back(sparks);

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
    const int pivot = project.add("Moon pivot", "Runtime::TransformNode", layer, start, end)
                          .key("m_rotate", {moonTilt, moonTurn, {{start, 0.0}}})
                          .m_id;
    project.attach(rootId, pivot);
    const int moon = project.add("Moon", "Runtime::LightNode", layer, start, end)
                         .integer("m_lightType", 1)
                         .set("m_lightColor", Vec3{0.62, 0.72, 1.0})
                         .key("m_lightIntensity", {moonIntensity})
                         .set("m_innerRadius", 18.0)
                         .set("m_outerRadius", 40.0)
                         .set("m_spotInnerAngle", 30.0)
                         .set("m_spotOuterAngle", 55.0)
                         .flag("m_isShadowCaster", true)
                         // 512 texels: under a decimetre a texel where the moon's cone meets the
                         // floor, enough for the stones' filtered shadows; a third of 1024's draw.
                         .integer("m_shadowMapSize", 512)
                         .set("m_translate", Vec3{0.0, 0.0, 16.0})
                         .link("m_transform", pivot)
                         .m_id;
    project.attach(rootId, moon);

    // Drive: a second, cold light answering the ember on the off-beats.
    const Track frost = BeatPulse({{start, 0.0}, {kDriveStart - 1, 0.0}}, kDriveStart, end, 0.0, 10.0, 5, 1.0, 0.5);
    const int frostLight = project.add("Frost", "Runtime::LightNode", layer, start, end)
                               .integer("m_lightType", 0)
                               .set("m_lightColor", Vec3{0.2, 0.45, 1.0})
                               .key("m_lightIntensity", {frost})
                               .set("m_innerRadius", 1.0)
                               .set("m_outerRadius", 11.0)
                               .set("m_translate", Vec3{-3.5, 4.5, -2.0})
                               .m_id;
    project.attach(rootId, frostLight);

    Node& camera = project.add("Camera", "Runtime::CameraNode", layer, start, end);
    camera.integer("m_mode", 3).set("m_fovY", 50.0);
    // Keys every few frames within a section, and cuts where the drive changes angle.
    KeyCameraPath(camera, CameraKeyFrames(kIntroStart, kMonolithsEnd, {kPulseStart, kRiseStart, kDriveStart}, kDriveStart),
                  CameraShot);
    project.attach(rootId, camera.m_id);

    // The camera's finish: glare off the ember and the orb's highlights, a cool, slightly muted
    // grade with a vignette, and a depth of field held on the orb. (Adding nodes may move the
    // node list, so the camera is named by its id from here on.)
    const int cameraId = camera.m_id;
    project.add("Glare", "Runtime::GlareNode", layer, start, end)
        .set("m_intensity", 0.35)
        .set("m_thresholdValue", 1.0)
        .m_links.push_back(cameraId);
    project.add("Grade", "Runtime::ColorGradingNode", layer, start, end)
        .set("m_tint", Vec3{0.96, 0.98, 1.04})
        .set("m_saturation", 0.85)
        .set("m_contrast", 1.1)
        .set("m_vignetteBlend", 0.5)
        .m_links.push_back(cameraId);
    project.add("Depth of field", "Runtime::DepthOfFieldNode", layer, start, end)
        .set("m_aperture", 30.0)
        .link("m_meshes", orb)
        .m_links.push_back(cameraId);

    AddMonolithAtmosphere(project, layer, start, end, rootId, moonTilt, moonTurn);
}
} // namespace Skarnoth
