#pragma once
// Fixture projects for the scene runner keep optional nodes switched off; a test switches some on
// in a copy of the text it writes beside its frames.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ZorvaTest
{
// The text of the project at `path` with the nodes named in `enabledNodes` switched on.
inline std::string ProjectWithNodesEnabled(const std::string& path, const std::vector<std::string>& enabledNodes)
{
    std::ifstream source(path);
    std::stringstream text;
    text << source.rdbuf();
    std::string project = text.str();
    for (const std::string& node : enabledNodes)
    {
        const std::string off = "\"m_name\": \"" + node + "\", \"m_isEnabled\": \"false\"";
        const size_t at = project.find(off);
        EXPECT_NE(at, std::string::npos) << node;
        if (at != std::string::npos)
            project.replace(at, off.size(), "\"m_name\": \"" + node + "\", \"m_isEnabled\": \"true\"");
    }
    return project;
}

// The same with the node named `enabledNode` switched on (none: "").
inline std::string ProjectWithNodeEnabled(const std::string& path, const std::string& enabledNode)
{
    return ProjectWithNodesEnabled(path, enabledNode.empty() ? std::vector<std::string>{} : std::vector{enabledNode});
}
} // namespace ZorvaTest
