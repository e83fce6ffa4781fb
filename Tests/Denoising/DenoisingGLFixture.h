#pragma once

// A synthetic geometry buffer for the denoisers: every pixel a surface at a chosen view depth,
// normal and roughness (or nothing), this frame's and the previous frame's images set apart, a
// chosen velocity, and inputs written texel by texel; the engine started as for the screen-space
// passes (Lighting/ScreenSpaceScene.h) at 160 x 90, with a camera at the origin looking down -z.

#include "Lighting/ScreenSpaceScene.h"

#include <GL/glew.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ZorvaTest
{
// What a frame shows, per pixel, rows from the bottom: view depth (0 where nothing is drawn),
// world normal, roughness and uv velocity (current - previous).
struct Surfaces
{
    Framework::UInt32 m_width = 0, m_height = 0;
    std::vector<float> m_depth;
    std::vector<glm::vec3> m_normal;
    std::vector<float> m_roughness;
    std::vector<glm::vec2> m_velocity;

    Surfaces(Framework::UInt32 width, Framework::UInt32 height, float depth)
        : m_width(width), m_height(height), m_depth(size_t(width) * height, depth),
          m_normal(size_t(width) * height, glm::vec3(0.0f, 0.0f, 1.0f)), m_roughness(size_t(width) * height, 1.0f),
          m_velocity(size_t(width) * height, glm::vec2(0.0f))
    {
    }

    size_t at(Framework::UInt32 x, Framework::UInt32 y) const { return size_t(y) * m_width + x; }

    // Sets the rectangle [x0, x1) x [y0, y1) to a surface at `depth`.
    Surfaces& fill(Framework::UInt32 x0, Framework::UInt32 y0, Framework::UInt32 x1, Framework::UInt32 y1, float depth,
                   glm::vec2 velocity = glm::vec2(0.0f))
    {
        for (Framework::UInt32 y = y0; y < y1 && y < m_height; ++y)
            for (Framework::UInt32 x = x0; x < x1 && x < m_width; ++x)
            {
                m_depth[at(x, y)] = depth;
                m_velocity[at(x, y)] = velocity;
            }
        return *this;
    }
};

// A Gaussian source of its own (Box-Muller over a 32-bit LCG), the same on every platform.
class Noise
{
public:
    explicit Noise(Framework::UInt32 seed) : m_state(seed) {}
    float uniform()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return (float(m_state >> 8) + 0.5f) / 16777216.0f;
    }
    float gaussian()
    {
        const float r = std::sqrt(-2.0f * std::log(uniform()));
        return r * std::cos(6.2831853f * uniform());
    }

private:
    Framework::UInt32 m_state;
};

class DenoisingGLFixture : public ScreenSpaceScene
{
protected:
    void SetUp() override
    {
        start(160, 90);
        lookAt(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
        Framework::Rendering::Internal::ViewConstants::GetInstance().update();
    }

    Surfaces surfaces(float depth) const { return Surfaces(m_width, m_height, depth); }

    // Writes this frame's depth, normal, details and velocity images from `current` and the
    // previous-frame copies from `previous`.
    void setSurfaces(const Surfaces& current, const Surfaces& previous)
    {
        using namespace Framework::Rendering;
        upload(GBUFFER_DEPTH, depthTexels(current), GL_DEPTH_COMPONENT);
        upload(GBUFFER_NORMAL, normalTexels(current), GL_RGBA);
        upload(GBUFFER_DETAILS, detailsTexels(current), GL_RGBA);
        upload(GBUFFER_PREVIOUS_DEPTH, depthTexels(previous), GL_DEPTH_COMPONENT);
        upload(GBUFFER_PREVIOUS_NORMAL, normalTexels(previous), GL_RGBA);
        upload(GBUFFER_PREVIOUS_DETAILS, detailsTexels(previous), GL_RGBA);
        std::vector<float> velocity(size_t(m_width) * m_height * 4, 0.0f);
        for (size_t i = 0; i < current.m_velocity.size(); ++i)
        {
            velocity[i * 4] = current.m_velocity[i].x;
            velocity[i * 4 + 1] = current.m_velocity[i].y;
        }
        upload(GBUFFER_VELOCITY, velocity, GL_RGBA);
    }

    void setSurfaces(const Surfaces& still) { setSurfaces(still, still); }

    // A texture of this size, created and filled.
    static void CreateTexture(Framework::Rendering::Texture2D& texture, Framework::UInt32 width, Framework::UInt32 height,
                              Framework::Rendering::TexelFormat format)
    {
        ASSERT_EQ(texture.create(width, height, format), 0);
    }

    static void Write(const Framework::Rendering::Texture2D& texture, const std::vector<glm::vec4>& texels)
    {
        glTextureSubImage2D(texture.m_handle, 0, 0, 0, GLsizei(texture.m_width), GLsizei(texture.m_height), GL_RGBA,
                            GL_FLOAT, texels.data());
    }

    static void Fill(const Framework::Rendering::Texture2D& texture, const glm::vec4& value)
    {
        glClearTexImage(texture.m_handle, 0, GL_RGBA, GL_FLOAT, &value[0]);
    }

    static std::vector<glm::vec4> Read(const Framework::Rendering::Texture2D& texture)
    {
        std::vector<glm::vec4> texels(size_t(texture.m_width) * texture.m_height);
        glFinish();
        Framework::Rendering::Program::FlushMemoryBarrier();
        glGetTextureImage(texture.m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * sizeof(glm::vec4)),
                          texels.data());
        return texels;
    }

    // Whether the texture cache has any texture out (every dispensed one was given back).
    static bool ScratchTexturesInUse()
    {
        using namespace Framework::Rendering;
        for (const auto& [key, list] : TextureCache::s_instance->m_texture2D)
        {
            const TextureCache::Entry<Texture2D>* entry = list.m_head;
            for (bool first = true; entry != nullptr && (first || entry != list.m_head); entry = entry->m_next, first = false)
                if (entry->m_inUse)
                    return true;
        }
        return false;
    }

private:
    std::vector<float> depthTexels(const Surfaces& s) const
    {
        const glm::mat4& projection = Framework::Rendering::Internal::ViewConstants::GetInstance().m_projection;
        std::vector<float> texels(s.m_depth.size(), 1.0f);
        for (size_t i = 0; i < s.m_depth.size(); ++i)
            if (s.m_depth[i] > 0.0f)
            {
                const glm::vec4 clip = projection * glm::vec4(0.0f, 0.0f, -s.m_depth[i], 1.0f);
                texels[i] = clip.z / clip.w * 0.5f + 0.5f;
            }
        return texels;
    }

    static std::vector<float> normalTexels(const Surfaces& s)
    {
        std::vector<float> texels(s.m_depth.size() * 4, 0.0f);
        for (size_t i = 0; i < s.m_depth.size(); ++i)
            if (s.m_depth[i] > 0.0f)
            {
                const glm::vec3 n = glm::normalize(s.m_normal[i]) * 0.5f + 0.5f;
                texels[i * 4] = n.x;
                texels[i * 4 + 1] = n.y;
                texels[i * 4 + 2] = n.z;
                texels[i * 4 + 3] = 1.0f;
            }
        return texels;
    }

    static std::vector<float> detailsTexels(const Surfaces& s)
    {
        std::vector<float> texels(s.m_depth.size() * 4, 0.04f);
        for (size_t i = 0; i < s.m_depth.size(); ++i)
            texels[i * 4 + 3] = s.m_roughness[i];
        return texels;
    }

    void upload(Framework::UInt32 image, const std::vector<float>& data, GLenum format) const
    {
        const Framework::Rendering::Texture2D& texture = Framework::Rendering::GeometryBuffer::s_buffers[image];
        glTextureSubImage2D(texture.m_handle, 0, 0, 0, GLsizei(m_width), GLsizei(m_height), format, GL_FLOAT, data.data());
    }
};
} // namespace ZorvaTest
