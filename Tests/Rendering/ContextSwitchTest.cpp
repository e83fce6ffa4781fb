/*
 * Checks how enabled context switches become preprocessor text and a bit mask, and how a vendor
 * string becomes a define. Switches join a global list that is walked from the newest; scoped
 * objects turn them on for one block, and the text is written into a fixed-size buffer whose
 * returned length the tests use.
 */
#include "Framework/Rendering/ContextSwitch.h"

#include "Support/AllSwitchesOff.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// Switches live on the global list for the whole run: every test leaves them off.
ContextSwitch s_first("TEST_FIRST");
// Must stay directly after the first switch: objects in one file are constructed in order of
// declaration, and the tests rely on consecutive ids and on this one being the newer.
ContextSwitch s_second("TEST_SECOND");

bool AnyEnabled()
{
    for (const ContextSwitch* s = ContextSwitch::GetFirst(); s != nullptr; s = s->m_next)
        if (s->m_enabled)
            return true;
    return false;
}
} // namespace

TEST(ContextSwitch, DefinesListEnabledSwitchesNewestFirstWithTheirOwnBits)
{
    const ZorvaTest::AllSwitchesOff allOff;
    ASSERT_FALSE(AnyEnabled());
    char buffer[ContextSwitch::kDefinesCapacity];
    EXPECT_EQ(ContextSwitch::WriteDefines(buffer), 0u);
    EXPECT_EQ(ContextSwitch::GetEnabledMask(), 0u);

    EXPECT_EQ(s_second.m_id, s_first.m_id + 1);
    {
        ScopedContextSwitch first(s_first, true);
        ScopedContextSwitch second(s_second, true);
        const UInt32 length = ContextSwitch::WriteDefines(buffer);
        EXPECT_EQ(std::string(buffer, length), "#define TEST_SECOND\r\n#define TEST_FIRST\r\n");
        // A switch's bit is its id modulo 64, so ids 64 apart would share a bit.
        EXPECT_EQ(ContextSwitch::GetEnabledMask(), (UInt64(1) << (s_first.m_id & 63)) | (UInt64(1) << (s_second.m_id & 63)));
    }
    // Leaving the block has put both switches back to off.
    EXPECT_FALSE(s_first.m_enabled);
    EXPECT_FALSE(s_second.m_enabled);
}

TEST(ContextSwitch, ADefineThatDoesNotFitIsDroppedAndShorterOnesStillFollow)
{
    // 1020 + 10 bytes each: the second long name no longer fits, the short one still does.
    static const std::string longNameA(1020, 'A');
    static const std::string longNameB(1020, 'B');
    static ContextSwitch s_longA(longNameA.c_str());
    static ContextSwitch s_longB(longNameB.c_str());
    static ContextSwitch s_short("SHORT"); // newest, so written first
    const ZorvaTest::AllSwitchesOff allOff;
    ZorvaTest::LogCapture log;
    ScopedContextSwitch a(s_longA, true), b(s_longB, true), c(s_short, true);
    ScopedContextSwitch first(s_first, true); // oldest: written after the dropped one

    char buffer[ContextSwitch::kDefinesCapacity];
    const UInt32 length = ContextSwitch::WriteDefines(buffer);
    const std::string text(buffer, length);
    // Each line costs 8 characters for "#define ", the name, and 2 for the line end: SHORT takes
    // 15, the B name 1030 and TEST_FIRST 20, 1065 in all. The dropped A name adds nothing, not
    // even a partial line.
    EXPECT_EQ(length, 15u + 1030u + 20u);
    EXPECT_EQ(text.find("#define SHORT\r\n#define BBB"), 0u);
    EXPECT_EQ(text.find("AAA"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 20), "#define TEST_FIRST\r\n");
    EXPECT_TRUE(log.contains("Buffer overflow: could not append context switch `" + longNameA + "' to preprocessing data"));
}

TEST(ContextSwitch, VendorDefineFromTheVendorText)
{
    // Both ATI and AMD texts map to one define; an unlisted vendor and a null pointer give an
    // empty string, never null.
    const struct
    {
        const char* vendor;
        const char* define;
    } cases[] = {
        {"ATI Technologies Inc.", "#define FW_AMD\r\n"}, {"AMD", "#define FW_AMD\r\n"},
        {"NVIDIA Corporation", "#define FW_NVIDIA\r\n"}, {"Intel", "#define FW_INTEL\r\n"},
        {"Mesa/X.org", ""},                              {nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Rendering::Internal::ClassifyVendor(c.vendor), c.define) << (c.vendor ? c.vendor : "(null)");
}
