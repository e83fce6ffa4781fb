#pragma once

// A GL test of a model importer: render interface and vertex data store up, a private search
// folder to write model files into, and a scene that is cleared before the store goes away.
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Support/GLTestContext.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ZorvaTest
{
class ModelImportGLFixture : public ::testing::Test
{
protected:
    explicit ModelImportGLFixture(const char* folderName) : m_folder(folderName) {}

    void SetUp() override
    {
        using namespace Framework;
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        ASSERT_EQ(Rendering::VertexDataStore::Create(1024, 1024, 256, 16), 0);
        Rendering::RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        using namespace Framework;
        m_scene.clear();
        ReleasePendingImages();
        EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    void write(const char* name, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(m_folder.path(name)).parent_path());
        std::ofstream(m_folder.path(name), std::ios::binary) << bytes;
    }

    TempSearchFolder m_folder;
    Framework::Scene m_scene;
};
} // namespace ZorvaTest
