/*
 * Checks the text for error codes and the reports that failures and warnings send to a LogCapture.
 * FW_TRY hands a failing code on to the caller and adds a report of its own, so one error leaves a
 * trail from the innermost call outwards.
 */
#include "Framework/Logger.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Framework;

TEST(Logger, ErrorStringsCoverTheTableAndNothingElse)
{
    // 12 is the last code with a text of its own; 13, a negative code and the largest int share
    // the fallback.
    const struct
    {
        ErrorCode code;
        const char* text;
    } cases[] = {{0, "No error"},     {1, "Fatal error"},         {4, "Invalid data"},
                 {8, "Cannot acquire"}, {12, "Format unsupported"}, {13, "Unknown error"},
                 {-1, "Unknown error"}, {0x7fffffff, "Unknown error"}};
    for (const auto& c : cases)
        EXPECT_STREQ(GetErrorString(c.code), c.text) << c.code;
}

namespace
{
ErrorCode Innermost() { return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate %u threads", 3u); }
ErrorCode Middle()
{
    FW_TRY(Innermost());
    return 0;
}
ErrorCode Outer()
{
    FW_TRY(Middle());
    return 0;
}
} // namespace

TEST(Logger, OneFailureGivesOneReportPerLevelWithTheSameCode)
{
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(Outer(), ERROR_CODE_OUT_OF_MEMORY);
    // Innermost comes first, because each level reports only after the call inside it has
    // returned.
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].message, "Failed to allocate 3 threads");
    EXPECT_EQ(reports[1].message, "`Innermost()' failed");
    EXPECT_EQ(reports[2].message, "`Middle()' failed");
    for (const auto& report : reports)
    {
        EXPECT_TRUE(report.isFailure);
        EXPECT_EQ(report.code, ERROR_CODE_OUT_OF_MEMORY);
        EXPECT_EQ(report.file, "Tests/Framework/LoggerTest");
    }
}

TEST(Logger, ReportFailureReturnsItsCodeWithOrWithoutASink)
{
    EXPECT_EQ(ReportFailure(7, FW_SOURCE_FILE, __LINE__, "%s %d", "x", 1), 7);
    EXPECT_EQ(ReportFailure(-5, FW_SOURCE_FILE, __LINE__, "x"), -5);
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(ReportFailure(7, FW_SOURCE_FILE, __LINE__, "%s", "y"), 7);
    FW_WARN("Unable to create object of type `%s' (0x%x: %s)", "Foo", 4, GetErrorString(4));
    EXPECT_TRUE(capture.contains("Unable to create object of type `Foo' (0x4: Invalid data)"));
    // The two failures reported before the capture existed are not in it, and the warning is no
    // failure, which leaves one.
    EXPECT_EQ(capture.failureCount(), 1u);
}
