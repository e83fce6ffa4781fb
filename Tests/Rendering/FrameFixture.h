#pragma once

// The engine's start-up for a frame of the geometry buffer at a small size (128 x 72): rings,
// vertex data store, samplers, the geometry buffer with its lazily made groups, default meshes,
// the scratch-texture cache and the GPU timers; and the frame boundary of the main loop.

#include "Framework/Application.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuTimer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"

#include "Rendering/ProgramTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

namespace ZorvaTest
{
class FrameFixture : public ::testing::Test
{
protected:
    static constexpr Framework::UInt32 kWidth = 128;
    static constexpr Framework::UInt32 kHeight = 72;

    void SetUp() override
    {
        using namespace Framework;
        using namespace Framework::Rendering;
        Application& application = GetTestApplication();
        m_savedWidth = application.m_windowWidth;
        m_savedHeight = application.m_windowHeight;
        application.m_windowWidth = kWidth;
        application.m_windowHeight = kHeight;
        application.m_frameIndex = 0;
        ASSERT_EQ(Initialize(256, 64, 1 << 20), 0);
        ASSERT_EQ(VertexDataStore::Create(4096, 4096, 16, 64), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        ASSERT_EQ(TextureCache::Create(), 0);
        GpuTimer::CreateQueries();
        RenderInterface::BeginFrame();
        ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
        m_savedCamera = s_currentCamera;
    }

    void TearDown() override
    {
        using namespace Framework;
        using namespace Framework::Rendering;
        s_currentCamera = m_savedCamera;
        RenderInterface::EndFrame();
        GeometryBuffer::FreeScratchArrays();
        GpuTimer::DestroyQueries();
        TextureCache::Destroy();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
        // Destroying keeps the flags, as at shut-down; the next test starts like a new run.
        GeometryBuffer::s_allocFlags = 0xF;
        Application& application = GetTestApplication();
        application.m_windowWidth = m_savedWidth;
        application.m_windowHeight = m_savedHeight;
    }

    // The main loop's frame boundary and the frame start's rewind of the scratch arrays.
    static void NextFrame()
    {
        using namespace Framework::Rendering;
        RenderInterface::EndFrame();
        ++GetTestApplication().m_frameIndex;
        RenderInterface::BeginFrame();
        GeometryBuffer::RewindScratchArrays();
    }

    // A perspective camera at `eye` looking at `target`, the image's aspect.
    static void LookAt(const glm::vec3& eye, const glm::vec3& target, float fieldOfView = 1.0f)
    {
        using namespace Framework;
        Rendering::s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
        Rendering::s_currentCamera.m_flags = 0;
        Rendering::s_currentCamera.m_eye = eye;
        Rendering::s_currentCamera.m_target = target;
        Rendering::s_currentCamera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
        Rendering::s_currentCamera.m_aspectRatio = float(kWidth) / float(kHeight);
        Rendering::s_currentCamera.m_fieldOfView = fieldOfView;
        Rendering::s_currentCamera.m_near = 0.1f;
        Rendering::s_currentCamera.m_far = 100.0f;
        Rendering::s_currentCamera.m_transform = {};
    }

    // Level 0 of a 2D texture as floats, `channels` per texel, once the GPU is done with it.
    static std::vector<float> ReadTexels(const Framework::Rendering::Texture2D& texture, GLenum format,
                                         Framework::UInt32 channels)
    {
        std::vector<float> texels(size_t(texture.m_width) * texture.m_height * channels);
        glFinish();
        Framework::Rendering::Program::FlushMemoryBarrier();
        glGetTextureImage(texture.m_handle, 0, format, GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
        return texels;
    }

    Framework::Camera m_savedCamera;
    Framework::UInt32 m_savedWidth = 0;
    Framework::UInt32 m_savedHeight = 0;
};
} // namespace ZorvaTest
