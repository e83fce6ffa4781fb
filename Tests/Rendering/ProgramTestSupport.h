#pragma once

#include "Framework/Application.h"
#include "Framework/Rendering/Program.h"

#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ZorvaTest
{
// Gives a declared program's stage the text `text`, read the way stage files are (includes
// expanded from Media/Shaders).
inline void LoadStageSource(Framework::Rendering::ProgramSourceCacheBase::Entry* entry, const char* text)
{
    TempFolder folder("zorva-stage");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = (folder.path() / "stage.glsl").string();
    std::ofstream(path, std::ios::binary) << text;
    Framework::Rendering::ReadShaderSource(path.c_str(), &entry->m_text);
    ASSERT_NE(entry->m_text, nullptr);
}

// The application the render interface reads: the binary's own when it has one, else one made
// here and kept for the rest of the run.
inline Framework::Application& GetTestApplication()
{
    if (Framework::Application::GetInstancePointer() == nullptr)
        new Framework::Application(); // registers itself as the instance
    return Framework::Application::GetInstance();
}
} // namespace ZorvaTest
