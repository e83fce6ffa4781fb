#pragma once
// The GPU set-up the compositing effects draw with, at a small size: render interface, the
// full-screen mesh, default samplers, the scratch-texture cache, a geometry buffer and a
// compositing system with a camera; images to feed the effects and read back, and scene textures
// in the first texture-cache array.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/TextureCacheUpload.h"

#include "Rendering/ProgramTestSupport.h"

#include <GL/glew.h>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ZorvaTest
{
using Pixels = std::vector<glm::vec4>; // rows from the bottom, as GL holds them

class EffectFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetTestApplication();
        ASSERT_EQ(Framework::Rendering::Initialize(16, 8, 1024), 0);
        ASSERT_EQ(Framework::Rendering::VertexDataStore::Create(64, 64, 16, 16), 0);
        ASSERT_EQ(Framework::Rendering::SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(Framework::Scene::CreateDefaultMeshes(), 0);
        ASSERT_EQ(Framework::Rendering::TextureCache::Create(), 0);
        // The texture cache's wrapping without its filtering, so that texels stay exact.
        using Framework::Rendering::SamplerState;
        ASSERT_EQ(m_textureSampler.create(SamplerState::TEXTURE_FILTER_NEAREST, SamplerState::TEXTURE_FILTER_NEAREST,
                                          SamplerState::TEXTURE_WRAP_REPEAT, SamplerState::TEXTURE_WRAP_REPEAT),
                  0);
        Framework::Rendering::RenderInterface::BeginFrame();
    }

    void TearDown() override
    {
        using namespace Framework::Rendering;
        m_system.release();
        m_images.clear();
        m_scene.reset();
        Framework::s_textureCache[0].destroy();
        m_textureSampler.destroy();
        TextureCache::Destroy();
        EXPECT_EQ(GraphicsPipelineState::ClearCachedPipelineStateObjects(), 0);
        EXPECT_EQ(Framework::Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // Geometry-buffer images of width x height, the colour image holding `pixels`.
    void prepareColor(Framework::UInt32 width, Framework::UInt32 height, const Pixels& pixels)
    {
        ASSERT_EQ(Framework::Rendering::GeometryBuffer::CreateBuffers(width, height), 0);
        setPixels(Framework::Rendering::GeometryBuffer::Get(Framework::Rendering::GBUFFER_COLOR), pixels);
    }

    // A per-camera effect on m_camera.
    template <typename T>
    T& addEffect()
    {
        T* effect = m_system.createComponent<T>(m_camera);
        EXPECT_NE(effect, nullptr);
        return *effect;
    }

    // The frame's post-process point and the camera chain after it, over the colour image.
    Pixels runChain(float elapsedTime = 0.0f)
    {
        EXPECT_EQ(m_system.postProcess(*m_scene), 0);
        EXPECT_EQ(m_system.update(*m_scene, elapsedTime), 0);
        return read(Framework::Rendering::GeometryBuffer::Get(Framework::Rendering::GBUFFER_COLOR));
    }

    // An RGBA16F image holding `pixels` (width x height of them).
    Framework::Rendering::Texture2D& makeImage(Framework::UInt32 width, Framework::UInt32 height, const Pixels& pixels)
    {
        m_images.push_back(std::make_unique<Framework::Rendering::Texture2D>());
        Framework::Rendering::Texture2D& image = *m_images.back();
        EXPECT_EQ(image.create(width, height, Framework::Rendering::TEXEL_FORMAT_RGBA16F), 0);
        setPixels(image, pixels);
        return image;
    }

    static void setPixels(Framework::Rendering::Texture2D& image, const Pixels& pixels)
    {
        EXPECT_EQ(pixels.size(), size_t(image.m_width) * image.m_height);
        glTextureSubImage2D(image.m_handle, 0, 0, 0, GLsizei(image.m_width), GLsizei(image.m_height), GL_RGBA, GL_FLOAT,
                            pixels.data());
    }

    static Pixels read(const Framework::Rendering::Texture2D& image)
    {
        Pixels pixels(size_t(image.m_width) * image.m_height);
        glFinish();
        Framework::Rendering::Program::FlushMemoryBarrier();
        glGetTextureImage(image.m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(pixels.size() * sizeof(glm::vec4)),
                          pixels.data());
        return pixels;
    }

    // The scene texture of `size` x `size` RGBA8 texels (rows from the bottom) as slice 0 of the
    // first texture-cache array.
    Framework::ObjectRef<Framework::Texture> addTexture(Framework::UInt32 size, const std::vector<Framework::UInt8>& texels)
    {
        Framework::Rendering::Texture2DArray& array = Framework::s_textureCache[0];
        EXPECT_EQ(array.create(size, size, 1, Framework::Rendering::TEXEL_FORMAT_RGBA8), 0);
        array.m_samplerState = &m_textureSampler;
        glTextureSubImage3D(array.m_handle, 0, 0, 0, 0, GLsizei(size), GLsizei(size), 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            texels.data());
        return addTextureObject(0);
    }

    // A scene texture object that claims the given texture-cache index.
    Framework::ObjectRef<Framework::Texture> addTextureObject(Framework::UInt32 cacheIndex)
    {
        Framework::ObjectRef<Framework::Texture> texture = m_scene->createObject<Framework::Texture>();
        texture->m_cacheIndex = cacheIndex;
        return texture;
    }

    std::unique_ptr<Framework::Scene> m_scene = std::make_unique<Framework::Scene>();
    Framework::ObjectRef<Framework::Camera> m_camera = m_scene->createObject<Framework::Camera>();
    Framework::Compositing::CompositingSystem m_system;
    std::vector<std::unique_ptr<Framework::Rendering::Texture2D>> m_images;
    Framework::Rendering::SamplerState m_textureSampler;
};

// Largest difference of any channel between two images of the same size.
inline float LargestDifference(const Pixels& a, const Pixels& b)
{
    float largest = a.size() == b.size() ? 0.0f : 1e30f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int c = 0; c < 4; ++c)
            largest = std::max(largest, std::abs(a[i][c] - b[i][c]));
    return largest;
}
} // namespace ZorvaTest
