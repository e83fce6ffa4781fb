#pragma once

// A geometry buffer filled on the CPU for the screen-space lighting passes: boxes ray-cast from
// the current camera into depth, normal, details, colour and specular images (no motion), so a
// pass runs on a scene whose every texel the test knows. Also the engine's start-up for passes
// that draw full-screen (rings, vertex data store, default meshes, samplers, scratch textures).

#include "Framework/Application.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"

#include "Rendering/ProgramTestSupport.h"

#include <GL/glew.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ZorvaTest
{
struct SceneBox
{
    glm::vec3 m_min, m_max;
    glm::vec3 m_color; // lit colour
    glm::vec3 m_f0;
    float m_roughness;
};

class ScreenSpaceScene : public ::testing::Test
{
protected:
    void SetUp() override { start(64, 48); }

    void TearDown() override
    {
        using namespace Framework;
        using namespace Framework::Rendering;
        s_currentCamera = m_savedCamera;
        RenderInterface::EndFrame();
        TextureCache::Destroy();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
        GeometryBuffer::s_allocFlags = 0xF;
        Application& application = GetTestApplication();
        application.m_windowWidth = m_savedWidth;
        application.m_windowHeight = m_savedHeight;
    }

    void start(Framework::UInt32 width, Framework::UInt32 height)
    {
        using namespace Framework;
        using namespace Framework::Rendering;
        m_width = width;
        m_height = height;
        Application& application = GetTestApplication();
        m_savedWidth = application.m_windowWidth;
        m_savedHeight = application.m_windowHeight;
        application.m_windowWidth = width;
        application.m_windowHeight = height;
        application.m_frameIndex = 0; // the passes' random turns follow the frame
        ASSERT_EQ(Initialize(256, 64, 1 << 20), 0);
        ASSERT_EQ(VertexDataStore::Create(4096, 4096, 16, 64), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(width, height), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        ASSERT_EQ(TextureCache::Create(), 0);
        RenderInterface::BeginFrame();
        m_savedCamera = s_currentCamera;
    }

    // The main loop's frame boundary.
    static void NextFrame()
    {
        using namespace Framework::Rendering;
        RenderInterface::EndFrame();
        ++GetTestApplication().m_frameIndex;
        RenderInterface::BeginFrame();
    }

    void lookAt(const glm::vec3& eye, const glm::vec3& target, float fieldOfView = 1.0f)
    {
        using namespace Framework;
        Camera& camera = Rendering::s_currentCamera;
        camera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
        camera.m_flags = 0;
        camera.m_eye = eye;
        camera.m_target = target;
        camera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
        camera.m_aspectRatio = float(m_width) / float(m_height);
        camera.m_fieldOfView = fieldOfView;
        camera.m_near = 0.1f;
        camera.m_far = 100.0f;
        camera.m_transform = {};
    }

    // Ray-casts the boxes through every pixel centre and uploads the images; where nothing is
    // hit the depth is 1, the colour `background` and the normal (0, 0, 0). The previous-frame
    // images are this frame's, and nothing moved, unless `previousViewProjection` gives the
    // camera's last view: the velocity is then that of the boxes holding still while the camera
    // moved from there (0 where that view had a point behind it).
    void drawScene(const std::vector<SceneBox>& boxes, const glm::vec3& background = glm::vec3(0.0f),
                   const glm::mat4* previousViewProjection = nullptr)
    {
        using namespace Framework::Rendering;
        auto& view = Framework::Rendering::Internal::ViewConstants::GetInstance();
        view.update();
        const size_t count = size_t(m_width) * m_height;
        std::vector<float> depth(count, 1.0f), color(count * 4), normal(count * 4, 0.0f), details(count * 4, 0.0f),
            specular(count * 4, 0.0f), still(count * 4, 0.0f), velocity(count * 4, 0.0f);
        for (Framework::UInt32 y = 0; y < m_height; ++y)
            for (Framework::UInt32 x = 0; x < m_width; ++x)
            {
                const size_t i = size_t(y) * m_width + x;
                const glm::vec2 ndc((float(x) + 0.5f) / float(m_width) * 2.0f - 1.0f,
                                    (float(y) + 0.5f) / float(m_height) * 2.0f - 1.0f);
                const glm::vec4 nearPoint = view.m_viewProjectionInverse * glm::vec4(ndc, -1.0f, 1.0f);
                const glm::vec4 farPoint = view.m_viewProjectionInverse * glm::vec4(ndc, 1.0f, 1.0f);
                const glm::vec3 origin = glm::vec3(nearPoint) / nearPoint.w;
                const glm::vec3 direction = glm::normalize(glm::vec3(farPoint) / farPoint.w - origin);
                float nearest = std::numeric_limits<float>::max();
                const SceneBox* hitBox = nullptr;
                glm::vec3 hitNormal(0.0f);
                for (const SceneBox& box : boxes)
                {
                    glm::vec3 n;
                    const float t = IntersectBox(box, origin, direction, n);
                    if (t > 0.0f && t < nearest)
                    {
                        nearest = t;
                        hitBox = &box;
                        hitNormal = n;
                    }
                }
                for (int c = 0; c < 3; ++c)
                    color[i * 4 + c] = background[c];
                color[i * 4 + 3] = 1.0f;
                if (hitBox == nullptr)
                    continue;
                const glm::vec3 hit = origin + direction * nearest;
                const glm::vec4 clip = view.m_viewProjection * glm::vec4(hit, 1.0f);
                depth[i] = clip.z / clip.w * 0.5f + 0.5f;
                if (previousViewProjection != nullptr)
                {
                    const glm::vec4 last = *previousViewProjection * glm::vec4(hit, 1.0f);
                    if (last.w > 1e-6f)
                        for (int c = 0; c < 2; ++c)
                            velocity[i * 4 + c] = (clip[c] / clip.w - last[c] / last.w) * 0.5f;
                }
                const float NdotV = glm::max(glm::dot(hitNormal, -direction), 0.0f);
                for (int c = 0; c < 3; ++c)
                {
                    color[i * 4 + c] = hitBox->m_color[c];
                    normal[i * 4 + c] = hitNormal[c] * 0.5f + 0.5f;
                    details[i * 4 + c] = hitBox->m_f0[c];
                }
                normal[i * 4 + 3] = 1.0f;
                details[i * 4 + 3] = hitBox->m_roughness;
                specular[i * 4 + 3] = NdotV;
            }
        upload(GBUFFER_DEPTH, depth.data(), GL_DEPTH_COMPONENT);
        upload(GBUFFER_PREVIOUS_DEPTH, depth.data(), GL_DEPTH_COMPONENT);
        upload(GBUFFER_COLOR, color.data(), GL_RGBA);
        upload(GBUFFER_HISTORY, color.data(), GL_RGBA);
        upload(GBUFFER_NORMAL, normal.data(), GL_RGBA);
        upload(GBUFFER_PREVIOUS_NORMAL, normal.data(), GL_RGBA);
        upload(GBUFFER_DETAILS, details.data(), GL_RGBA);
        upload(GBUFFER_PREVIOUS_DETAILS, details.data(), GL_RGBA);
        upload(GBUFFER_SPECULAR, specular.data(), GL_RGBA);
        upload(GBUFFER_VELOCITY, velocity.data(), GL_RGBA);
        upload(GBUFFER_PREVIOUS_VELOCITY, still.data(), GL_RGBA);
        m_depth = depth;
        m_color = color;
    }

    // The pixel (rows from the bottom) a world point lands on, from the current camera.
    glm::ivec2 pixelOf(const glm::vec3& point) const
    {
        const glm::vec4 clip = Framework::Rendering::Internal::ViewConstants::GetInstance().m_viewProjection * glm::vec4(point, 1.0f);
        const glm::vec2 uv = glm::vec2(clip) / clip.w * 0.5f + 0.5f;
        return glm::ivec2(uv * glm::vec2(float(m_width), float(m_height)));
    }

    // Level 0 of an image as floats, `channels` per texel, rows from the bottom.
    std::vector<float> readImage(Framework::UInt32 image, GLenum format, Framework::UInt32 channels) const
    {
        const Framework::Rendering::Texture2D& texture = Framework::Rendering::GeometryBuffer::s_buffers[image];
        std::vector<float> texels(size_t(texture.m_width) * texture.m_height * channels);
        glFinish();
        Framework::Rendering::Program::FlushMemoryBarrier();
        glGetTextureImage(texture.m_handle, 0, format, GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
        return texels;
    }

    Framework::UInt32 m_width = 0, m_height = 0;
    std::vector<float> m_depth; // the last scene's depth, rows from the bottom
    std::vector<float> m_color; // and its colour, RGBA

private:
    void upload(Framework::UInt32 image, const float* data, GLenum format)
    {
        const Framework::Rendering::Texture2D& texture = Framework::Rendering::GeometryBuffer::s_buffers[image];
        glTextureSubImage2D(texture.m_handle, 0, 0, 0, GLsizei(m_width), GLsizei(m_height), format, GL_FLOAT, data);
    }

    // Entry distance of the ray into the box (slabs), with the normal of the face entered; -1
    // when it misses or starts inside.
    static float IntersectBox(const SceneBox& box, const glm::vec3& origin, const glm::vec3& direction, glm::vec3& normal)
    {
        float entry = -std::numeric_limits<float>::max(), exit = std::numeric_limits<float>::max();
        for (int axis = 0; axis < 3; ++axis)
        {
            if (std::abs(direction[axis]) < 1e-12f)
            {
                if (origin[axis] < box.m_min[axis] || origin[axis] > box.m_max[axis])
                    return -1.0f;
                continue;
            }
            float t0 = (box.m_min[axis] - origin[axis]) / direction[axis];
            float t1 = (box.m_max[axis] - origin[axis]) / direction[axis];
            float side = -1.0f;
            if (t0 > t1)
            {
                std::swap(t0, t1);
                side = 1.0f;
            }
            if (t0 > entry)
            {
                entry = t0;
                normal = glm::vec3(0.0f);
                normal[axis] = side;
            }
            exit = std::min(exit, t1);
        }
        return entry <= exit && entry > 0.0f ? entry : -1.0f;
    }

    Framework::Camera m_savedCamera;
    Framework::UInt32 m_savedWidth = 0, m_savedHeight = 0;
};
} // namespace ZorvaTest
