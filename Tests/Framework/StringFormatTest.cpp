#include "Framework/StringFormat.h"

#include <gtest/gtest.h>

namespace StringFormatTest
{
using Framework::AppendFormat;

TEST(AppendFormat, AppendsLinesOfEveryLengthWhole)
{
    // Around the 256-character stack buffer: a cut would drop the marker at the end.
    for (const size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 5000u})
    {
        std::string text = "head ";
        const std::string body(length, 'x');
        AppendFormat(text, "%s|%u", body.c_str(), 7u);
        EXPECT_EQ(text, "head " + body + "|7") << length;
    }
    std::string empty;
    AppendFormat(empty, "%s", "");
    EXPECT_EQ(empty, "");
}
} // namespace StringFormatTest
