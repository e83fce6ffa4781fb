#include "Framework/Application.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Framework;

namespace
{
using Viewport = Application::Viewport;

struct FitCase
{
    Viewport request;
    UInt32 windowWidth, windowHeight;
    Viewport viewport;
    UInt32 renderWidth, renderHeight;
};
} // namespace

TEST(ApplicationView, FitsTheLargestCentredRectangleOfTheRequestedAspect)
{
    const float wide = 16.0f / 9.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FitCase cases[] = {
        // Bars above and below: bottom edge 60.
        {{0, 0, 0, 0, wide}, 1920, 1200, {0, 60, 1920, 1080, wide}, 1920, 1080},
        // Bars left and right: x = 320.
        {{0, 0, 0, 0, wide}, 2560, 1080, {320, 0, 1920, 1080, wide}, 1920, 1080},
        // Already that shape: nothing to letterbox.
        {{0, 0, 0, 0, wide}, 1920, 1080, {0, 0, 1920, 1080, 0.0f}, 1920, 1080},
        // No constraint.
        {{0, 0, 0, 0, 0.0f}, 800, 600, {0, 0, 800, 600, 0.0f}, 800, 600},
        // An explicit area: clipped render size, bottom edge in GL window coordinates.
        {{10, 20, 400, 300, 0.0f}, 320, 1000, {10, 680, 400, 300, 0.0f}, 320, 300},
        {{10, 20, 400, 300, 1.0f}, 1000, 1000, {60, 680, 300, 300, 1.0f}, 300, 300},
        // A ratio that is no positive finite number counts as none.
        {{0, 0, 0, 0, nan}, 640, 480, {0, 0, 640, 480, 0.0f}, 640, 480},
        {{0, 0, 0, 0, -2.0f}, 640, 480, {0, 0, 640, 480, 0.0f}, 640, 480},
        {{0, 0, 0, 0, std::numeric_limits<float>::infinity()}, 640, 480, {0, 0, 640, 480, 0.0f}, 640, 480},
    };
    for (const FitCase& c : cases)
    {
        const Application::ViewFit fit = Application::FitView(c.request, c.windowWidth, c.windowHeight);
        EXPECT_EQ(fit.m_viewport, c.viewport) << c.windowWidth << "x" << c.windowHeight << " at " << c.request.m_aspectRatio;
        EXPECT_EQ(fit.m_renderWidth, c.renderWidth) << c.windowWidth << "x" << c.windowHeight;
        EXPECT_EQ(fit.m_renderHeight, c.renderHeight) << c.windowWidth << "x" << c.windowHeight;
    }
}

TEST(ApplicationPacing, OnlyADisplayFasterThanTheTargetOrOfUnknownRateIsPaced)
{
    const double sixty = 1.0 / 60 - 0.001;
    const struct
    {
        Int32 refreshRate;
        UInt32 target;
        double interval;
    } cases[] = {
        {60, 60, 0.0},            // the swap waits for the display
        {144, 60, sixty},         // faster than the target
        {50, 60, 0.0},
        {0, 60, sixty},           // unknown (Xvfb, no swap interval): as a 60 Hz display
        {-1, 60, sixty},
        {0, 30, 1.0 / 30 - 0.001}, // a lower target still holds
        {0, 120, sixty},          // never faster than the display it stands for
        {144, 0, 0.0},            // no target: never paced
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Application::GetPacingInterval(c.refreshRate, c.target), c.interval)
            << c.refreshRate << " Hz, target " << c.target;
}

TEST(ApplicationView, AMousePressBelongsToWhereItStarted)
{
    constexpr UInt32 left = Application::MOUSE_FLAG_LEFT;
    constexpr UInt32 right = Application::MOUSE_FLAG_RIGHT;
    struct Step
    {
        UInt32 flags;
        bool guiWantsMouse;
        UInt32 ownership;
    };
    // Pressed over the GUI and dragged over the scene: the GUI keeps it until release.
    // Pressed over the scene and dragged over the GUI: never the GUI's.
    const Step steps[] = {
        {left, true, left},     {left, false, left},          {0, false, 0},
        {right, false, 0},      {right, true, 0},             {right | left, true, left},
        {right, true, 0},       {0, true, 0},
    };
    UInt32 previous = 0;
    UInt32 ownership = 0;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        ownership = Application::UpdateMouseOwnership(steps[i].flags, previous, ownership, steps[i].guiWantsMouse);
        previous = steps[i].flags;
        EXPECT_EQ(ownership, steps[i].ownership) << "step " << i;
    }
}

namespace
{
std::vector<int> g_calls;
ErrorCode Minimize(void* userData)
{
    g_calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(userData)));
    return ERROR_CODE_NONE;
}
void* Tag(intptr_t value) { return reinterpret_cast<void*>(value); }
} // namespace

TEST(ApplicationCallbacks, NewestFirstAndUnbindRemovesTheFirstMatch)
{
    Application application;
    EXPECT_EQ(&Application::GetInstance(), &application);
    EXPECT_STREQ(application.m_typeRecord->m_name, "Application");
    EXPECT_EQ(application.m_windowWidth, 1280u);
    EXPECT_EQ(application.m_windowHeight, 720u);
    EXPECT_GE(application.m_threadCount, 1u);
    for (intptr_t tag : {1, 2, 3, 2})
        ASSERT_EQ(application.bindMinimizeWindowCallback(&Minimize, Tag(tag)), 0);
    application.unbindMinimizeWindowCallback(&Minimize, Tag(2)); // the newest of the two
    application.unbindMinimizeWindowCallback(&Minimize, Tag(9)); // no match: nothing happens

    g_calls.clear();
    for (auto* record = application.m_minimizeWindowCallbacks; record; record = record->m_next)
        record->m_callback(record->m_userData);
    EXPECT_EQ(g_calls, (std::vector<int>{3, 2, 1}));

    for (intptr_t tag : {3, 2, 1})
        application.unbindMinimizeWindowCallback(&Minimize, Tag(tag));
    EXPECT_EQ(application.m_minimizeWindowCallbacks, nullptr);
}
