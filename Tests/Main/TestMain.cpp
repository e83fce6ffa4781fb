/*
 * Runs the linked tests with the default test sink installed first.
 */
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ZorvaTest::InstallDefaultTestSink();
    return RUN_ALL_TESTS();
}
