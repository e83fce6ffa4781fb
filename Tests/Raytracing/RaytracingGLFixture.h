#pragma once

// GL tests of the triangle stream and the brickmap: the render interface and a vertex data store
// up, meshes uploaded into the store, render instances made by hand, frames stepped, buffers read
// back, and a CPU reference tracer in double precision.

#include "Framework/Application.h"
#include "Framework/Raytracing/Brickmap.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Raytracing/TriangleStream.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"
#include "Support/GLTestContext.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace ZorvaTest
{
template <typename T>
void CreateBuffer(Framework::Rendering::StorageBuffer<T>& buffer, const std::vector<T>& values)
{
    ASSERT_EQ(buffer.create(Framework::UInt32(values.size()), Framework::Rendering::CPU_ACCESS_MODE_NONE, values.data()), 0);
}

// A switch whose define takes the entry function's name away: every variant compiled while it is
// on fails, which makes any pass fail at its first dispatch.
inline Framework::Rendering::ContextSwitch g_breakEntrySwitch("main");

struct CpuTriangle
{
    glm::dvec3 v0, v1, v2;
    Framework::UInt32 shapeIndex;
    Framework::UInt32 triangleIndex;
};

struct CpuHit
{
    double distance;
    Framework::UInt32 shapeIndex;
    Framework::UInt32 triangleIndex;
    double edgeMargin; // the smallest barycentric: near 0 the ray meets an edge
};

// The nearest hit within [minDistance, maxDistance] by a double-precision two-sided test that
// counts points on an edge as inside.
inline std::optional<CpuHit> TraceCpu(const std::vector<CpuTriangle>& triangles, const Framework::Raytracing::Ray& ray)
{
    const glm::dvec3 origin(ray.m_origin), direction(ray.m_direction);
    std::optional<CpuHit> best;
    for (const CpuTriangle& t : triangles)
    {
        const glm::dvec3 e1 = t.v1 - t.v0, e2 = t.v2 - t.v0;
        const glm::dvec3 p = glm::cross(direction, e2);
        const double determinant = glm::dot(e1, p);
        if (std::abs(determinant) < 1e-300)
            continue;
        const glm::dvec3 s = origin - t.v0;
        const double u = glm::dot(s, p) / determinant;
        const glm::dvec3 q = glm::cross(s, e1);
        const double v = glm::dot(direction, q) / determinant;
        const double distance = glm::dot(e2, q) / determinant;
        const double margin = std::min(std::min(u, v), 1.0 - u - v);
        if (margin < -1e-12 || distance < ray.m_minDistance || distance > ray.m_maxDistance)
            continue;
        if (!best || distance < best->distance)
            best = CpuHit{distance, t.shapeIndex, t.triangleIndex, margin};
    }
    return best;
}

class RaytracingGLFixture : public ::testing::Test
{
protected:
    struct MeshBlock
    {
        Framework::UInt32 firstIndex;
        Framework::UInt32 baseVertex;
        Framework::UInt32 indexCount;
        std::vector<glm::vec3> positions;
        std::vector<Framework::UInt32> indices;
    };

    void SetUp() override
    {
        using namespace Framework;
        ASSERT_EQ(ZorvaTest::InitializeRendering(64, 64, 1u << 20), 0);
        ASSERT_EQ(Rendering::VertexDataStore::Create(1u << 16, 1u << 16, 16, 64), 0);
        Rendering::RenderInterface::BeginFrame();
    }

    void TearDown() override
    {
        using namespace Framework;
        EXPECT_EQ(m_brickmap.clear(), 0);
        EXPECT_EQ(m_stream.destroy(), 0);
        EXPECT_EQ(Rendering::RenderInterface::s_program, nullptr);
        EXPECT_EQ(Rendering::RenderInterface::s_computePipelineState, nullptr);
        EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    MeshBlock upload(const std::vector<glm::vec3>& positions, const std::vector<Framework::UInt32>& indices)
    {
        using namespace Framework::Rendering;
        VertexDataStore& store = *VertexDataStore::s_instance;
        MeshBlock block{0, 0, Framework::UInt32(indices.size()), positions, indices};
        std::vector<Vertex> vertices;
        for (const glm::vec3& p : positions)
            vertices.push_back({{p.x, p.y, p.z, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}});
        EXPECT_TRUE(store.allocateVertices(Framework::UInt32(vertices.size()), block.baseVertex));
        EXPECT_TRUE(store.allocateIndices(Framework::UInt32(indices.size()), block.firstIndex));
        glNamedBufferSubData(store.m_vertexBuffer->m_buffer, GLintptr(block.baseVertex) * sizeof(Vertex),
                             GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data());
        glNamedBufferSubData(store.m_indexBuffer->m_buffer, GLintptr(block.firstIndex) * 4, GLsizeiptr(indices.size() * 4),
                             indices.data());
        return block;
    }

    static Framework::Rendering::RenderInstance MakeInstance(const MeshBlock& mesh, const glm::mat4& world)
    {
        Framework::Rendering::RenderInstance instance{};
        instance.m_firstIndex = mesh.firstIndex;
        instance.m_baseVertex = mesh.baseVertex;
        instance.m_indexCount = mesh.indexCount;
        instance.m_opacity = 1.0f;
        instance.m_alphaTexture = -1;
        instance.m_meshId = -1;
        instance.m_materialId = -1;
        instance.m_worldMatrix = world;
        instance.m_previousWorldMatrix = world;
        return instance;
    }

    // The triangles the stream should hold for these instances, in world space (double).
    static std::vector<CpuTriangle> WorldTriangles(const std::vector<MeshBlock>& meshes, const std::vector<glm::mat4>& worlds)
    {
        std::vector<CpuTriangle> triangles;
        for (size_t shape = 0; shape < meshes.size(); ++shape)
        {
            const glm::dmat4 world(worlds[shape]);
            const MeshBlock& mesh = meshes[shape];
            const auto at = [&](Framework::UInt32 i) {
                return glm::dvec3(world * glm::dvec4(glm::dvec3(mesh.positions[i]), 1.0));
            };
            for (Framework::UInt32 t = 0; t + 2 < mesh.indices.size(); t += 3)
                triangles.push_back({at(mesh.indices[t]), at(mesh.indices[t + 1]), at(mesh.indices[t + 2]),
                                     Framework::UInt32(shape), t / 3});
        }
        return triangles;
    }

    // The frame boundary as the main loop makes it.
    static void NextFrame()
    {
        using namespace Framework;
        Rendering::RenderInterface::EndFrame();
        ++Application::GetInstance().m_frameIndex;
        Rendering::RenderInterface::BeginFrame();
    }

    // clear(), capture and build, as the lighting system does each frame.
    void captureAndBuild(const std::vector<Framework::Rendering::RenderInstance>& instances)
    {
        if (!m_stream.m_triangleCountBuffer.isCreated())
        {
            ASSERT_EQ(m_stream.create(), 0);
        }
        ASSERT_EQ(m_stream.clear(), 0);
        ASSERT_EQ(m_stream.capture(instances.data(), Framework::UInt32(instances.size())), 0);
        ASSERT_EQ(m_brickmap.build(m_stream), 0);
    }

    Framework::Raytracing::TriangleStream m_stream;
    Framework::Raytracing::Brickmap m_brickmap;
};

// An axis-aligned unit cube centred on the origin: 8 corners, 12 triangles.
inline std::vector<glm::vec3> CubePositions()
{
    std::vector<glm::vec3> corners;
    for (int i = 0; i < 8; ++i)
        corners.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    return corners;
}

inline std::vector<Framework::UInt32> CubeIndices()
{
    return {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
}
} // namespace ZorvaTest
