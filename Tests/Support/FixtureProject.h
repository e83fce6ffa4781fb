#pragma once
// Fixture projects for the scene runner keep optional nodes switched off; a test switches one on
// in a copy of the text it writes beside its frames.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ZorvaTest
{
// The text of the project at `path` with the node named `enabledNode` switched on (none: "").
inline std::string ProjectWithNodeEnabled(const std::string& path, const std::string& enabledNode)
{
    std::ifstream source(path);
    std::stringstream text;
    text << source.rdbuf();
    std::string project = text.str();
    if (enabledNode.empty())
        return project;
    const std::string off = "\"m_name\": \"" + enabledNode + "\", \"m_isEnabled\": \"false\"";
    const size_t at = project.find(off);
    EXPECT_NE(at, std::string::npos) << enabledNode;
    if (at != std::string::npos)
        project.replace(at, off.size(), "\"m_name\": \"" + enabledNode + "\", \"m_isEnabled\": \"true\"");
    return project;
}
} // namespace ZorvaTest
