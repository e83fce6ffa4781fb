// Frames of the demo's foundry hall as the player shows them.

#include "DemoFrames.h"

// The walk into the hall once its panels are on, the low wide angle of the heavy bars, the float
// before the painting with the SDF casting on its plinth and the melt beside it (the textured box's
// cached mesh field smooth-unioned with a sphere into a blob), the arc past the painting with the
// screen beside it, and the molten orb close up on the drive's beat, throwing sparks that fall, swirl
// and cool (pale when young, orange as they age, lit by the orb's glow):
// the models, the shading layers (Voronoi seams, slices, the spline's runnel), the procedural mesh,
// the generated painting, the clip playing on the screen, the lights with their shadows and the
// orb's sparks all show, and the ray-traced GI's bounce light. Across the aisle from the melt,
// molten gold pours from a crucible onto a plinth, its particles meshed as metaballs into one rope
// (in the float and the arc); grey smoke rises off the casting and the melt, lit by their spot
// lights and shading the floor between the plinths. The GI's probes are traced one slot in eight a frame, and weigh
// their traces by how long the surface cache has gathered bounced light (a second and a half to fill), so the frames
// are played from two seconds before, as the demo has them settled. A case a frame, each played apart, so that
// they run side by side.
namespace
{
class SkarnothFoundry : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P(SkarnothFoundry, TheHallShowsItsExhibits)
{
    constexpr int kRunUp = 48;
    const int frame = GetParam();
    const ZorvaTest::Image image = ZorvaTest::RenderDemoFrame(frame, "skarnoth-foundry", {"SkarnothClip.mp4"}, kRunUp);
    ASSERT_EQ(image.m_width, 480);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothFoundryFrame" + std::to_string(frame),
                                                ZorvaTest::kDemoFrameTolerance));
}

INSTANTIATE_TEST_SUITE_P(SkarnothFrames, SkarnothFoundry, ::testing::Values(2300, 2650, 3000, 3150, 3300),
                         [](const testing::TestParamInfo<int>& info) { return "Frame" + std::to_string(info.param); });
