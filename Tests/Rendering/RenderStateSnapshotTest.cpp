/*
 * Checks two pieces of logic with plain values: a snapshot of the render interface's global state
 * must put back camera, program and pipeline states, and timer smoothing must choose between
 * replacing and blending. The first test fills the statics, takes the snapshot, overwrites them,
 * restores and compares. It resets the statics at its end because they outlive the test.
 */
#include "Framework/Rendering/GpuTimer.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Rendering;

TEST(RenderStateSnapshot, RestoreBringsBackCameraProgramAndStatesButNotTheId)
{
    // The made-up addresses are compared but not dereferenced here, so no GL objects are needed.
    Program* const program = reinterpret_cast<Program*>(0x1000);
    GraphicsPipelineState* const graphics = reinterpret_cast<GraphicsPipelineState*>(0x2000);
    s_currentCamera.m_id = 7;
    s_currentCamera.m_eye = glm::vec3(1.0f, 2.0f, 3.0f);
    RenderInterface::s_program = program;
    RenderInterface::s_graphicsPipelineState = graphics;
    RenderInterface::s_computePipelineState = nullptr;

    const RenderStateSnapshot snapshot;
    EXPECT_EQ(snapshot.m_camera.m_id, ObjectBase::INVALID_ID);

    // A pass renders from elsewhere with other states.
    s_currentCamera.m_eye = glm::vec3(-5.0f);
    // The field of view was not set before the snapshot, so after the restore it must equal a new
    // camera's default.
    s_currentCamera.m_fieldOfView = 1.0f;
    s_currentCamera.m_id = 9;
    RenderInterface::s_program = nullptr;
    RenderInterface::s_graphicsPipelineState = nullptr;
    RenderInterface::s_computePipelineState = reinterpret_cast<ComputePipelineState*>(0x3000);

    snapshot.restore();
    EXPECT_EQ(s_currentCamera.m_eye, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(s_currentCamera.m_fieldOfView, Camera().m_fieldOfView);
    EXPECT_EQ(s_currentCamera.m_id, 9u); // the current camera keeps its own id
    EXPECT_EQ(RenderInterface::s_program, program);
    EXPECT_EQ(RenderInterface::s_graphicsPipelineState, graphics);
    EXPECT_EQ(RenderInterface::s_computePipelineState, nullptr);

    s_currentCamera = Camera();
    s_currentCamera.m_id = ObjectBase::INVALID_ID;
    RenderInterface::s_program = nullptr;
    RenderInterface::s_graphicsPipelineState = nullptr;
}

TEST(TimerSmoothing, LargeChangesReplaceSmallOnesBlend)
{
    struct Case
    {
        float old, reading, expected;
    };
    // With -1 counted as 0, the change of 5 exceeds the reading 0, so the result is 0 at once;
    // blending would give 4.75.
    const Case cases[] = {
        {10.0f, 4.0f, 4.0f},   // the change of 6 exceeds the reading
        {10.0f, 6.0f, 9.8f},   // 0.05 x 6 + 0.95 x 10
        {2.0f, 5.0f, 2.15f},   // rises blend in
        {0.0f, 3.0f, 0.15f},   // from 0 the value climbs by 5 % steps
        {5.0f, -1.0f, 0.0f},   // negative readings count as 0
        {0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Rendering::Internal::SmoothMilliseconds(c.old, c.reading), c.expected, 1e-5f) << c.old << " " << c.reading;
}
