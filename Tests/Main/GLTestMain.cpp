/*
 * Runs the linked tests inside one OpenGL context, made before the first test and destroyed after
 * the last; if creation fails, googletest runs none of them.
 */
#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
class GLEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(ZorvaTest::GLTestContext::Create()) << "no OpenGL 4.5 core context"; }
    void TearDown() override { ZorvaTest::GLTestContext::Destroy(); }
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ZorvaTest::InstallDefaultTestSink();
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);
    return RUN_ALL_TESTS();
}
