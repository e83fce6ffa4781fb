/*
 * Feeds .CUBE colour tables to the loader as text and checks the entries it stores, the reports it
 * logs and its state after a failure. Most texts are built around a table of size 2 whose eight
 * rows are the corners of the unit cube, so a wrong order of rows shows at once. Accepted files
 * may carry comments, keywords and a 1D table, which is skipped with a report. A refused text
 * leaves the loader empty, even when it held a table before.
 */
#include "Framework/Scene/Import/CubeLoader.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Framework;
using Framework::Internal::CubeLoader;

namespace
{
// Writes the eight rows with red changing fastest, then green, then blue, as the bits 0, 1 and 2
// of i. Row 1 is "1 0 0" and row 6, binary 110, is "0 1 1". `finalBreak` decides whether the last
// row ends in a line break.
std::string Table2(const char* separator, bool finalBreak)
{
    std::string text;
    for (int i = 0; i < 8; ++i)
    {
        text += std::to_string(i & 1) + separator + std::to_string((i >> 1) & 1) + separator + std::to_string(i >> 2);
        if (i < 7 || finalBreak)
            text += "\n";
    }
    return text;
}

ErrorCode Load(CubeLoader& loader, const std::string& text) { return loader.loadCubeText(text.data(), text.size()); }
} // namespace

// Each text has to give the same table, whatever its separators, line ends or keywords.
TEST(CubeLoader, ReadsTablesWithCommonLayouts)
{
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain", "LUT_3D_SIZE 2\n" + Table2(" ", true)},
        {"no final line break", "LUT_3D_SIZE 2\n" + Table2(" ", false)},
        {"tabs", "LUT_3D_SIZE\t2\n" + Table2("\t", true)},
        {"CRLF and comments", "# made by hand\r\nTITLE \"x\"\r\nDOMAIN_MIN 0 0 0\r\nLUT_3D_SIZE 2\r\n# data\r\n" +
                                  Table2(" ", true)},
        {"keywords after the size", "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n" + Table2(" ", true)},
        {"a 1D shaper first", "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\nLUT_1D_INPUT_RANGE 0 1\n0.5 0.5 0.5\n0.6 0.6 0.6\n"
                              "0.7 0.7 0.7\n" + Table2(" ", true)},
        {"a wider domain", "DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n" + Table2(" ", true)},
    };
    for (const auto& c : cases)
    {
        CubeLoader loader;
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(Load(loader, c.text), 0) << c.name;
        ASSERT_EQ(loader.m_size, 2u) << c.name;
        // A row has three numbers; the fourth component is filled with 1. With the 1D shaper,
        // entry 0 also proves that its three rows were skipped, since the first of them is 0.5 0.5
        // 0.5.
        EXPECT_EQ(loader.m_table[0], glm::vec4(0, 0, 0, 1)) << c.name;
        EXPECT_EQ(loader.m_table[1], glm::vec4(1, 0, 0, 1)) << c.name;
        EXPECT_EQ(loader.m_table[6], glm::vec4(0, 1, 1, 1)) << c.name;
        EXPECT_EQ(loader.m_table[7], glm::vec4(1, 1, 1, 1)) << c.name;
        // What the table does not carry out is said, never dropped silently.
        const std::string name = c.name;
        // Compared with the case's name, so the report must appear for that case and stay away in
        // the others.
        EXPECT_EQ(capture.contains("`.CUBE' file has a 1D shaper of 3 entries; it is skipped, not applied"),
                  name == "a 1D shaper first") << c.name;
        // DOMAIN_MAX 1 1 1 in another case is the range the table is read over anyway and brings
        // no report.
        EXPECT_EQ(capture.contains("`.CUBE' file's DOMAIN_MAX on line 1 is not applied: the table is read over 0 to 1"),
                  name == "a wider domain") << c.name;
    }
}

TEST(CubeLoader, DataLinesMustHoldThreeFiniteNumbers)
{
    const struct
    {
        const char* line;
        const char* report;
    } cases[] = {
        {"nan 0 0", "line 3 does not hold three finite numbers"},
        {"0 inf 0", "line 3 does not hold three finite numbers"},
        {"0 0", "line 3 does not hold three finite numbers"},
        {"0 0 0 0", "line 3 does not hold three finite numbers"},
        {"0 0 1x", "line 3 does not hold three finite numbers"},
        {"LUT_SOMETHING 4", "line 3 does not hold three finite numbers"},
    };
    for (const auto& c : cases)
    {
        CubeLoader loader;
        ZorvaTest::LogCapture capture;
        const std::string text = "TITLE \"x\"\nLUT_3D_SIZE 2\n" + std::string(c.line) + "\n" + Table2(" ", true);
        EXPECT_EQ(Load(loader, text), ERROR_CODE_INVALID_DATA) << c.line;
        EXPECT_TRUE(capture.contains(c.report)) << c.line;
        EXPECT_EQ(loader.m_table.size(), 0u) << c.line;
    }
    CubeLoader loader;
    ZorvaTest::LogCapture capture;
    // A row before any size is refused at once, although a valid size and row come after it.
    EXPECT_EQ(Load(loader, "0 0 0\nLUT_3D_SIZE 1\n0 0 0\n"), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(capture.contains("line 1 holds table data before its size"));
}

TEST(CubeLoader, RefusesCorruptTablesAndKeepsNone)
{
    // 129 is one above the largest size accepted, and the table with two rows lacks six of the
    // eight that size 2 needs.
    const std::string cases[] = {
        "",
        "TITLE \"nothing\"\n",
        "LUT_3D_SIZE\n",
        "LUT_3D_SIZE 0\n",
        "LUT_3D_SIZE 129\n",
        "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n",
        "LUT_3D_SIZE -4\n" + Table2(" ", true),
    };
    for (const auto& text : cases)
    {
        CubeLoader loader;
        // Loads a valid table of one entry first, so the zeros expected below prove that the
        // failure cleared it.
        ASSERT_EQ(Load(loader, "LUT_3D_SIZE 1\n0.5 0.5 0.5\n"), 0);
        ZorvaTest::LogCapture capture;
        EXPECT_EQ(Load(loader, text), ERROR_CODE_INVALID_DATA) << text;
        EXPECT_TRUE(capture.contains("`.CUBE' file seems corrupted")) << text;
        EXPECT_EQ(loader.m_size, 0u);
        EXPECT_EQ(loader.m_table.size(), 0u);
    }
}

TEST(CubeLoader, AcceptsTheLargestSize)
{
    std::string text = "LUT_3D_SIZE 128\n";
    // Each row "1 0 0" takes 6 characters with its line break. For 2097152 rows that is 12582912
    // bytes, reserved once instead of growing step by step.
    text.reserve(text.size() + 128 * 128 * 128 * 6);
    for (int i = 0; i < 128 * 128 * 128; ++i)
        text += "1 0 0\n";
    CubeLoader loader;
    ASSERT_EQ(Load(loader, text), 0);
    EXPECT_EQ(loader.m_size, 128u);
    // The last of the 2097152 entries; a table cut short would not reach it.
    EXPECT_EQ(loader.m_table[128 * 128 * 128 - 1], glm::vec4(1, 0, 0, 1));
}

TEST(CubeLoader, NullStreamIsAnInvalidArgument)
{
    CubeLoader loader;
    EXPECT_EQ(loader.loadCubeStream(nullptr), ERROR_CODE_INVALID_ARGUMENT);
}
