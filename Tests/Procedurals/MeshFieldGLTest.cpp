// The mesh distance field on llvmpipe: every kernel of GenerateSDF compiles; a cube and a fine
// sphere give fields that match their exact distances within a voxel, sampled the way the
// snippet samples them; scratch buffers forced small overflow, grow from the read-back and the
// next build is right; a cached field stops dispatching.

#include "Raytracing/RaytracingGLFixture.h"

#include "Framework/Procedurals/Internal/MeshFieldProgram.h"
#include "Framework/Procedurals/MeshProceduralComponent.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "Support/LogCapture.h"

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals;
using namespace ZorvaTest;
namespace Field = Framework::Procedurals::Internal;
using Field::MeshFieldScratch;

namespace
{
// A UV sphere of `rings` x `segments` quads about the origin, wound outwards.
void MakeSphere(float radius, UInt32 rings, UInt32 segments, std::vector<glm::vec3>& positions,
                std::vector<UInt32>& indices)
{
    positions.clear();
    indices.clear();
    for (UInt32 r = 0; r <= rings; ++r)
    {
        const float theta = glm::pi<float>() * float(r) / float(rings);
        for (UInt32 s = 0; s <= segments; ++s)
        {
            const float phi = 2.0f * glm::pi<float>() * float(s) / float(segments);
            positions.push_back(radius * glm::vec3(std::sin(theta) * std::cos(phi), std::cos(theta),
                                                   std::sin(theta) * std::sin(phi)));
        }
    }
    const UInt32 row = segments + 1;
    for (UInt32 r = 0; r < rings; ++r)
        for (UInt32 s = 0; s < segments; ++s)
        {
            const UInt32 a = r * row + s, b = a + 1, c = a + row, d = c + 1;
            if (r != 0)
                indices.insert(indices.end(), {a, b, c});
            if (r + 1 != rings)
                indices.insert(indices.end(), {b, d, c});
        }
}

double BoxDistance(const glm::dvec3& p, const glm::dvec3& halfExtent)
{
    const glm::dvec3 q = glm::abs(p) - halfExtent;
    return glm::length(glm::max(q, 0.0)) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0);
}

class MeshFieldGL : public RaytracingGLFixture
{
protected:
    void SetUp() override
    {
        RaytracingGLFixture::SetUp();
        ASSERT_EQ(Rendering::TextureCache::Create(), 0);
        m_object = m_scene->createObject<Procedural>();
        m_component = m_procedurals.createComponent<MeshProceduralComponent>(m_object);
        ASSERT_NE(m_component, nullptr);
    }

    void TearDown() override
    {
        m_procedurals.release();
        m_scene.reset();
        EXPECT_EQ(MeshProceduralComponent::ReleaseScratchResources(), 0);
        Rendering::TextureCache::Destroy();
        RaytracingGLFixture::TearDown();
    }

    void addInstance(const MeshBlock& block, const glm::mat4& world)
    {
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_firstIndex = block.firstIndex;
        mesh->m_baseVertex = block.baseVertex;
        mesh->m_indexCount = block.indexCount;
        glm::vec3 low(1e30f), high(-1e30f);
        for (const glm::vec3& p : block.positions)
        {
            low = glm::min(low, p);
            high = glm::max(high, p);
        }
        mesh->m_boundsMin = low;
        mesh->m_boundsMax = high;
        ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = world;
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        instance->m_flags = 0;
        m_component->m_instances.pushBack(instance);
    }

    // One build, as the procedural system's update makes it; the dispatches and draws it made.
    std::pair<UInt32, UInt32> build()
    {
        const auto before = Rendering::RenderInterface::s_frameWork;
        EXPECT_EQ(m_component->installComponentState(*m_scene), 0);
        Rendering::Program::FlushMemoryBarrier();
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glFinish();
        const auto after = Rendering::RenderInterface::s_frameWork;
        return {after.m_dispatches - before.m_dispatches, after.m_draws - before.m_draws};
    }

    // The field as the snippet reads it, on the CPU: the stored texels sampled linearly with the
    // edge clamped, the distance to the box added outside it, back in world units.
    std::function<double(const glm::dvec3&)> readField()
    {
        const Rendering::Texture3D& texture = m_component->m_sdfBuffer;
        const glm::ivec3 n(texture.m_width, texture.m_height, texture.m_depth);
        auto texels = std::make_shared<std::vector<float>>(size_t(n.x) * n.y * n.z);
        glGetTextureImage(texture.m_handle, 0, GL_RED, GL_FLOAT, GLsizei(texels->size() * 4), texels->data());
        const Field::Binding* b = m_component->m_shaderBindings.m_data;
        const glm::dvec4 bias(b[1].m_value.m_vector[0], b[1].m_value.m_vector[1], b[1].m_value.m_vector[2],
                              b[1].m_value.m_vector[3]);
        const glm::dvec3 scale(b[2].m_value.m_vector[0], b[2].m_value.m_vector[1], b[2].m_value.m_vector[2]);
        return [texels, n, bias, scale](const glm::dvec3& world) {
            const glm::dvec3 p = scale * (world + glm::dvec3(bias));
            double d = glm::length(glm::max(glm::abs(p - 0.5) - 0.5, 0.0));
            const glm::dvec3 t = glm::clamp(p * glm::dvec3(n) - 0.5, glm::dvec3(0.0), glm::dvec3(n - 1));
            const glm::ivec3 i0 = glm::min(glm::ivec3(t), n - 1);
            const glm::ivec3 i1 = glm::min(i0 + 1, n - 1);
            const glm::dvec3 f = t - glm::dvec3(i0);
            const auto at = [&](int x, int y, int z) { return double((*texels)[(size_t(z) * n.y + y) * n.x + x]); };
            double sample = 0.0;
            for (int corner = 0; corner < 8; ++corner)
            {
                const int x = corner & 1 ? i1.x : i0.x, y = corner & 2 ? i1.y : i0.y, z = corner & 4 ? i1.z : i0.z;
                const double w = (corner & 1 ? f.x : 1.0 - f.x) * (corner & 2 ? f.y : 1.0 - f.y) *
                                 (corner & 4 ? f.z : 1.0 - f.z);
                sample += w * at(x, y, z);
            }
            d += sample;
            return d / std::max(scale.x, std::max(scale.y, scale.z)) - bias.w;
        };
    }

    // |field - exact| within `tolerance` at 1000 random points of the field's box (outside it the
    // snippet only bounds the distance), and the sign right wherever the surface is more than a
    // tolerance away.
    void expectField(const std::function<double(const glm::dvec3&)>& exact, double tolerance)
    {
        const auto field = readField();
        const Field::Binding* b = m_component->m_shaderBindings.m_data;
        const glm::dvec3 low(-b[1].m_value.m_vector[0], -b[1].m_value.m_vector[1], -b[1].m_value.m_vector[2]);
        const glm::dvec3 size(1.0 / b[2].m_value.m_vector[0], 1.0 / b[2].m_value.m_vector[1], 1.0 / b[2].m_value.m_vector[2]);
        std::mt19937 random(67);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        UInt32 wrong = 0, wrongSign = 0;
        double worst = 0.0;
        for (int i = 0; i < 1000; ++i)
        {
            const glm::dvec3 p = low + size * glm::dvec3(unit(random), unit(random), unit(random));
            const double expected = exact(p), actual = field(p);
            worst = std::max(worst, std::abs(actual - expected));
            wrong += std::abs(actual - expected) > tolerance ? 1 : 0;
            wrongSign += std::abs(expected) > tolerance && (actual < 0.0) != (expected < 0.0) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << "worst error " << worst << " against a tolerance of " << tolerance;
        EXPECT_EQ(wrongSign, 0u);
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    ProceduralSystem m_procedurals;
    ObjectRef<Procedural> m_object;
    MeshProceduralComponent* m_component = nullptr;
};
} // namespace

// Each kernel binds at most 16 storage blocks, in both leak-filter variants.
TEST_F(MeshFieldGL, EveryKernelCompiles)
{
    LogCapture log;
    Rendering::Program& program = Field::GetGenerateSDFProgram();
    UInt32 count = 0;
    Rendering::Kernel* const* kernels = Field::GetGenerateSDFKernels(count);
    EXPECT_EQ(count, 12u);
    for (const bool filter : {false, true})
    {
        const Rendering::ScopedContextSwitch filterLeaks(Field::GetFilterSDFLeaksSwitch(), filter);
        for (UInt32 i = 0; i < count; ++i)
            EXPECT_NE(program.getCompiledComputeProgram(kernels[i]).m_program, 0u) << kernels[i]->m_name << filter;
    }
    EXPECT_NE(program.getCompiledGraphicsProgram(Field::GetGenerateSDFCaptureKernel()).m_program, 0u);
    EXPECT_EQ(log.failureCount(), 0u);
}

// A unit cube of 12 triangles at 64^3 in its estimated box: one voxel is 1.05 / 64.
TEST_F(MeshFieldGL, AUnitCubeMatchesTheExactBoxDistance)
{
    addInstance(upload(CubePositions(), CubeIndices()), glm::mat4(1.0f));
    m_component->m_gridResolution = glm::uvec3(64);
    build(); // the first also clears the five read-back buffers
    const auto [dispatches, draws] = build();
    EXPECT_EQ(dispatches, 22u); // ten, then three sweeps of four dispatches
    EXPECT_EQ(draws, 1u);
    const double voxel = 1.05 / 64.0;
    const auto exact = [](const glm::dvec3& p) { return BoxDistance(p, glm::dvec3(0.5)); };
    expectField(exact, voxel);

    // Two jump-flooding passes and the leak filter give the same field, in three more dispatches
    // a pass.
    m_component->m_jfaPassCount = 2;
    m_component->m_filterSDFLeaks = true;
    EXPECT_EQ(build().first, 28u);
    expectField(exact, voxel);
}

// 19800 triangles: tiles past 128 triangles split into subtiles.
TEST_F(MeshFieldGL, AFineSphereMatchesItsRadius)
{
    std::vector<glm::vec3> positions;
    std::vector<UInt32> indices;
    MakeSphere(0.5f, 100, 100, positions, indices);
    ASSERT_GT(indices.size() / 3, 19000u);
    addInstance(upload(positions, indices), glm::translate(glm::mat4(1.0f), glm::vec3(0.25f, 0.0f, 0.0f)));
    m_component->m_gridResolution = glm::uvec3(64);
    // Far from a curved surface, seeds relayed by the sweeps alone miss the nearest by more than a
    // voxel; five jump-flooding passes bring them from afar.
    m_component->m_jfaPassCount = 5;
    build();
    const double voxel = 1.05 / 64.0;
    expectField([](const glm::dvec3& p) { return glm::length(p - glm::dvec3(0.25, 0.0, 0.0)) - 0.5; }, voxel);
}

// Buffers too small for the build: the kernels stay within them, the needs come back five frame
// indices later and the buffers grow to 1.5 times them. A need that only shows once an earlier
// one fits (subtiles are counted for the references that fit) grows on a later read-back; the
// cached field completes once a build fits, and it is right.
TEST_F(MeshFieldGL, OverflowingScratchGrowsFromTheReadBack)
{
    addInstance(upload(CubePositions(), CubeIndices()), glm::mat4(1.0f));
    m_component->m_gridResolution = glm::uvec3(32);
    m_component->m_cacheSignedDistance = true;
    ASSERT_EQ(MeshFieldScratch::Create(), 0);
    const std::pair<Field::MeshFieldScratchBuffer, UInt32> small[] = {
        {Field::MESH_FIELD_VOXELS, 128},        {Field::MESH_FIELD_SUBTILES, 2},
        {Field::MESH_FIELD_TRIANGLES, 4},       {Field::MESH_FIELD_TRIANGLE_DATA, 4},
        {Field::MESH_FIELD_TRIANGLE_INDICES, 8}, {Field::MESH_FIELD_REFERENCES, 8}};
    for (const auto& [buffer, capacity] : small)
        ASSERT_EQ(MeshFieldScratch::Get(buffer).create(capacity), 0);
    std::vector<UInt32> triangleCapacities;
    for (int frame = 0; frame < 24 && !m_component->m_buildCycle.isComplete(true); ++frame)
    {
        if (frame != 0)
            NextFrame();
        build();
        triangleCapacities.push_back(MeshFieldScratch::GetCapacity(Field::MESH_FIELD_TRIANGLES));
    }
    ASSERT_TRUE(m_component->m_buildCycle.isComplete(true));
    // Five frames at 4 triangles, then 1.5 times the 12 of the cube.
    ASSERT_GE(triangleCapacities.size(), 6u);
    EXPECT_EQ(triangleCapacities[4], 4u);
    EXPECT_EQ(triangleCapacities[5], 18u);
    EXPECT_EQ(MeshFieldScratch::GetCapacity(Field::MESH_FIELD_TRIANGLE_DATA), 18u);
    const UInt32 subtiles = MeshFieldScratch::GetCapacity(Field::MESH_FIELD_SUBTILES);
    EXPECT_GT(subtiles, 2u);
    EXPECT_EQ(MeshFieldScratch::GetCapacity(Field::MESH_FIELD_VOXELS), 64u * subtiles);
    const UInt32 references = MeshFieldScratch::GetCapacity(Field::MESH_FIELD_REFERENCES);
    EXPECT_GT(references, 8u);
    EXPECT_EQ(MeshFieldScratch::GetCapacity(Field::MESH_FIELD_TRIANGLE_INDICES), references);
    expectField([](const glm::dvec3& p) { return BoxDistance(p, glm::dvec3(0.5)); }, 1.05 / 32.0);
}

// A tile whose subtiles pass the capacity is cleared, and the subtiles it took below the capacity
// keep nothing an earlier build left there. Two tiles of 478 triangles need four subtiles each and
// seven fit: in any order one tile fits and the other takes the last three and is cleared. Each
// of those three holds an earlier build's subtile of one of the two tiles, without triangles; were
// it resolved, it would overwrite the fitted tile's distances with unknown ones.
TEST_F(MeshFieldGL, SubtilesTakenPastTheCapacityKeepNoEarlierBuildsSubtiles)
{
    std::vector<glm::vec3> positions;
    std::vector<UInt32> indices;
    MakeSphere(0.5f, 16, 16, positions, indices);
    addInstance(upload(positions, indices), glm::mat4(1.0f));
    m_component->m_gridResolution = glm::uvec3(8, 4, 4);
    ASSERT_EQ(MeshFieldScratch::Create(), 0);
    ASSERT_EQ(MeshFieldScratch::Get(Field::MESH_FIELD_SUBTILES).create(7), 0);
    ASSERT_EQ(MeshFieldScratch::Get(Field::MESH_FIELD_VOXELS).create(7 * 64), 0);
    std::vector<glm::uvec4> earlier(7);
    for (UInt32 i = 0; i < 7; ++i)
        earlier[i] = {i & 1, 0, 0, 1}; // tile, first triangle, triangles, subtiles of the tile
    glNamedBufferSubData(MeshFieldScratch::Get(Field::MESH_FIELD_SUBTILES).m_buffer, 0,
                         GLsizeiptr(earlier.size() * sizeof(glm::uvec4)), earlier.data());
    build();

    // The fitted tile's distances are exact within a voxel, and the sweeps carry them over the
    // cleared one: no voxel is left unknown.
    const Rendering::Texture3D& texture = m_component->m_sdfBuffer;
    ASSERT_EQ(glm::uvec3(texture.m_width, texture.m_height, texture.m_depth), glm::uvec3(8, 4, 4));
    std::vector<float> texels(8 * 4 * 4);
    glGetTextureImage(texture.m_handle, 0, GL_RED, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
    EXPECT_EQ(std::count_if(texels.begin(), texels.end(), [](float d) { return d >= 512.0f; }), 0);
    const auto field = readField();
    const Field::Binding* b = m_component->m_shaderBindings.m_data;
    const glm::dvec3 bias(b[1].m_value.m_vector[0], b[1].m_value.m_vector[1], b[1].m_value.m_vector[2]);
    const glm::dvec3 scale(b[2].m_value.m_vector[0], b[2].m_value.m_vector[1], b[2].m_value.m_vector[2]);
    double worst[2] = {0.0, 0.0};
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const glm::dvec3 p = (glm::dvec3(x, y, z) + 0.5) / glm::dvec3(8, 4, 4) / scale - bias;
                worst[x / 4] = std::max(worst[x / 4], std::abs(field(p) - (glm::length(p) - 0.5)));
            }
    EXPECT_LE(std::min(worst[0], worst[1]), 1.05 / 8.0) << worst[0] << " " << worst[1];
}

// Cached: builds until the fifth frame index after the first confirms a fit, then nothing; a
// change the node sees starts it again.
TEST_F(MeshFieldGL, ACachedFieldStopsDispatching)
{
    addInstance(upload(CubePositions(), CubeIndices()), glm::mat4(1.0f));
    m_component->m_gridResolution = glm::uvec3(16);
    m_component->m_cacheSignedDistance = true;
    std::vector<UInt32> dispatches;
    for (int frame = 0; frame < 8; ++frame)
    {
        if (frame != 0)
            NextFrame();
        dispatches.push_back(build().first);
    }
    // The first frame also clears the five read-back buffers.
    EXPECT_EQ(dispatches, (std::vector<UInt32>{27, 22, 22, 22, 22, 22, 0, 0}));
    m_component->m_buildCycle.restart();
    NextFrame();
    EXPECT_EQ(build().first, 22u);
}

// A resolution the device cannot hold is reported once, not every frame, and the component stays
// in its object's field: a fresh one with a field far from everything, one built before with the
// field it had.
TEST_F(MeshFieldGL, AResolutionBeyondTheLimitsIsReportedOnceAndKeepsTheField)
{
    ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
    struct RegistryScope
    {
        ~RegistryScope() { Framework::Internal::DestroyShaderRegistries(); }
    } registryScope;
    addInstance(upload(CubePositions(), CubeIndices()), glm::mat4(1.0f));
    // Frames through the procedural system, which leaves a failing component out of the field.
    const auto frames = [&](int count) {
        for (int frame = 0; frame < count; ++frame)
        {
            NextFrame();
            ASSERT_EQ(m_procedurals.update(*m_scene, 0.0f), 0);
            const MaterialShaderEntry* entry = Scene::GetProceduralShaderEntry(m_object->m_id);
            ASSERT_NE(entry, nullptr);
            ASSERT_NE(entry->m_shader.m_sourceText, nullptr);
            EXPECT_NE(std::string(entry->m_shader.m_sourceText).find("textureLod"), std::string::npos)
                << "the mesh field is in the object's field";
        }
        glFinish();
    };

    LogCapture log;
    m_component->m_gridResolution = glm::uvec3(0, 64, 4097);
    frames(3);
    EXPECT_EQ(log.failureCount(), 1u);
    EXPECT_TRUE(log.contains("SDF field cannot exceed dimension of"));
    ASSERT_NE(m_component->m_sdfBuffer.m_handle, 0u);
    const auto empty = readField();
    for (const glm::dvec3& p : {glm::dvec3(0.0), glm::dvec3(0.5, 0.2, -3.0), glm::dvec3(40.0, 0.0, 0.0)})
        EXPECT_GE(empty(p), 1000.0);

    m_component->m_gridResolution = glm::uvec3(16);
    frames(1);
    const GLuint built = m_component->m_sdfBuffer.m_handle;
    const auto cube = [](const glm::dvec3& p) { return BoxDistance(p, glm::dvec3(0.5)); };
    expectField(cube, 1.05 / 16.0);

    m_component->m_gridResolution = glm::uvec3(4097, 1, 1);
    frames(3);
    EXPECT_EQ(log.failureCount(), 2u) << "once for each resolution refused";
    EXPECT_EQ(m_component->m_sdfBuffer.m_handle, built);
    expectField(cube, 1.05 / 16.0);
}

// Needs beyond what a storage block binds come back with every build: the cap is reported once
// for the grid, and again only for another grid.
TEST_F(MeshFieldGL, ACappedGrowthIsReportedOncePerGrid)
{
    addInstance(upload(CubePositions(), CubeIndices()), glm::mat4(1.0f));
    m_component->m_gridResolution = glm::uvec3(16);
    // References past the 2^23 of 16 bytes that 128 MiB holds, each frame as if the build just
    // read back had asked for them.
    const glm::uvec4 record(0, 0, 9000000, 1);
    ASSERT_LT(Rendering::GetMaxStorageBlockSize() / 16, UInt64(record.z));
    LogCapture log;
    const auto reports = [&log] {
        UInt32 count = 0;
        for (const std::string& message : log.messages())
            count += message.find("more than a storage block holds") != std::string::npos ? 1 : 0;
        return count;
    };
    for (int frame = 0; frame < 12; ++frame)
    {
        if (frame == 9)
            m_component->m_gridResolution = glm::uvec3(8);
        if (frame != 0)
        {
            NextFrame();
            for (Rendering::StorageBuffer<UInt32>& buffer : m_component->m_asyncReadbackBuffers)
                glClearNamedBufferData(buffer.m_buffer, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, &record);
            glFinish();
        }
        build();
        if (frame == 8)
        {
            EXPECT_EQ(reports(), 1u) << "four read-backs of it";
        }
    }
    EXPECT_EQ(reports(), 2u);
    EXPECT_EQ(MeshFieldScratch::GetCapacity(Field::MESH_FIELD_REFERENCES), Rendering::GetMaxStorageBlockSize() / 16);
}
