#pragma once

// A GL test of GPU-written mesh data: render interface and vertex data store up, a scene that
// is cleared before the store goes away, and the dynamic streams given back at the end.
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"
#include "Support/GLTestContext.h"

#include <gtest/gtest.h>

namespace ZorvaTest
{
class VertexStoreGLFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        using namespace Framework;
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        ASSERT_EQ(Rendering::VertexDataStore::Create(4096, 4096, 4096, 16), 0);
        m_store = Rendering::VertexDataStore::s_instance;
        Rendering::RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        using namespace Framework;
        m_scene.clear();
        for (DynamicMesh& record : g_dynamicMeshes)
            record.release();
        g_dynamicMeshes.clear();
        g_generatedMeshes.clear();
        EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    Framework::Rendering::VertexDataStore* m_store = nullptr;
    Framework::Scene m_scene;
};
} // namespace ZorvaTest
