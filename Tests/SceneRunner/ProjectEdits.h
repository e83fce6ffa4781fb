#pragma once
// Edits of a fixture project's text before a test plays it.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace ZorvaTest
{
// The project text with the named nodes connected to the root node (node 0), which the screen-space
// lighting fixture's effect nodes need to run.
inline std::string ConnectToRoot(std::string text, std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        const std::string from = std::string("\"m_name\": \"") + name + "\",";
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << name;
        if (at != std::string::npos)
            text.insert(at + from.size(), " \"m_nodeRef\": [ \"0\" ],");
    }
    return text;
}
} // namespace ZorvaTest
