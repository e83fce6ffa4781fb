/*
 * Runs the relative-path check over a table of names and a null pointer, comparing each answer
 * with the expected one.
 */
#include "Framework/Internal/AssetPath.h"

#include <gtest/gtest.h>

TEST(AssetPath, OnlyRelativeNamesThatStayInsideTheirFolderPass)
{
    const struct
    {
        // A .. component is refused even where the path stays inside, as ./x/../y does; a..b
        // passes.
        const char* name;
        bool contained;
    } cases[] = {
        {"model.mtl", true},          {"textures/skin.png", true},    {"textures\\skin.png", true},
        {"a..b/c.png", true},         {"./x/../y", false},            {"../outside.mtl", false},
        {"textures\\..\\..\\x", false}, {"/etc/passwd", false},        {"\\\\server\\share", false},
        {"C:/Windows/win.ini", false}, {"..", false},                  {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Framework::Internal::IsContainedRelativePath(c.name), c.contained) << c.name;
    EXPECT_FALSE(Framework::Internal::IsContainedRelativePath(nullptr));
}
