// The debug-callback registry across a whole run: a registration made before main is in the map
// while frames run, and shut-down leaves the map empty.

#include "Framework/Application.h"
#include "Framework/Editing/Editing.h"

#include <gtest/gtest.h>

using namespace Framework;
using Framework::Runtime::NodeDebugBase;

namespace
{
void DrawView(Runtime::APIBase*, Runtime::NodeBase*) {}

// Initialised with its own address, which is unique in the process; only the address is taken, so
// this is valid before the object is complete.
const NodeDebugBase::DebugCallbackKey kViewKey{&kViewKey};
NodeDebugBase::DebugCallbackHolder g_viewHolder{&DrawView};
// Runs before main. Initialisation follows declaration order within a file, so the key and holder
// above must stay ahead of it.
const bool g_viewPushed = NodeDebugBase::PushDebugCallback(&kViewKey, &g_viewHolder);

class RegistryApplication : public Application
{
public:
    RegistryApplication()
    {
        m_windowWidth = 320;
        m_windowHeight = 180;
        m_windowTitle = "EditingRegistryTest";
        m_isHidden = true;
        m_threadCount = 1;
    }

    ErrorCode update() override
    {
        // Comparing addresses shows that the map refers to the holder itself, so it has to outlive
        // the run.
        m_foundDuringFrames = NodeDebugBase::FindDebugCallback(&kViewKey) == &g_viewHolder;
        m_isQuitRequested = true;
        return ERROR_CODE_NONE;
    }

    bool m_foundDuringFrames = false;
};
} // namespace

TEST(EditingRegistry, StartUpFillsTheDebugCallbackMapAndShutDownEmptiesIt)
{
    ASSERT_TRUE(g_viewPushed);
    // Until run starts, the registration only waits in this list; afterwards both the list and the
    // map must be empty.
    EXPECT_NE(NodeDebugBase::s_pendingRegistrations, nullptr);
    RegistryApplication application;
    EXPECT_EQ(application.run(0, nullptr), 0);
    EXPECT_TRUE(application.m_foundDuringFrames);
    EXPECT_EQ(NodeDebugBase::s_pendingRegistrations, nullptr);
    EXPECT_TRUE(NodeDebugBase::GetDebugCallbackMap().empty());
}
