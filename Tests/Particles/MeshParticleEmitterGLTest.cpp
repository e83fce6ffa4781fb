// The mesh emitter on llvmpipe: particles on scene instances' triangles (by area or by triangle),
// on their vertices or on their edges, leaving along the normal and placed by the emitter's
// transform; no pass without a live source.

#include "Particles/ParticleMeshSourceGLFixture.h"

#include "Framework/Particles/ParticleEmitters.h"
#include "Framework/Particles/ParticlePrograms.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
// Runs the mesh emitter on small known triangles and checks where its particles land and how fast
// they leave. A test wraps triangles as scene instances, hands them to `emitter`, calls `emit` for
// one second and reads the result back through `emitted`. The particle buffers have to be created
// first, and reset between the passes of a loop, because the emitters of one test share them.
class MeshParticleEmitterGL : public ParticleMeshSourceGLFixture
{
protected:
    // The rate counts in units of 10000 particles a second: 625 becomes 0.0625, and one second of
    // emission gives 625 back. The component is made in the fixture's system, so a test that loops
    // destroys it before making the next.
    MeshParticleEmitter* emitter(const std::vector<ObjectRef<Instance>>& sources, UInt32 count)
    {
        MeshParticleEmitter* e = m_system.createComponent<MeshParticleEmitter>(m_emitter);
        for (const ObjectRef<Instance>& source : sources)
            e->m_meshes.pushBack(source);
        e->m_emissionRate = float(count) / 10000.0f; // `count` in one second
        e->m_velocity = 2.0f;
        return e;
    }

    // Goes through the alive list instead of reading the particles in storage order: entry i holds
    // the index into the position and velocity buffers. Entries from `count` on do not belong to
    // the list, so the loop stops there.
    std::vector<std::pair<glm::vec3, glm::vec3>> emitted() // position and velocity of each particle
    {
        ParticleBuffers& b = buffers();
        const UInt32 count = ReadFirst<UInt32>(b.m_aliveListCountBuffer);
        const std::vector<UInt32> alive = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
        const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(b.m_positionBuffer);
        const std::vector<ParticleVelocity> velocities = ReadBackBuffer<ParticleVelocity>(b.m_velocityBuffer);
        std::vector<std::pair<glm::vec3, glm::vec3>> result;
        for (UInt32 i = 0; i < count; ++i)
            result.emplace_back(positions[alive[i]].m_position, velocities[alive[i]].m_velocity);
        return result;
    }
};

// Two triangles in y = 0 facing +y: area 1 at x in [0, 2], area 3 at x in [10, 13].
const std::vector<glm::vec3> kSmall = {{0, 0, 0}, {0, 0, 1}, {2, 0, 0}};
// The corner order makes the normal +y: (0, 0, 2) x (3, 0, 0) = (0, 6, 0), half of whose length is
// the area 3. The gap in x between 2 and 10 tells the triangles apart by x alone.
const std::vector<glm::vec3> kLarge = {{10, 0, 0}, {10, 0, 2}, {13, 0, 0}};
} // namespace

TEST_F(MeshParticleEmitterGL, ByAreaTheLargerTriangleTakesItsShare)
{
    ASSERT_EQ(buffers().create(20480), 0);
    const std::vector<ObjectRef<Instance>> sources = {instance(kSmall, {0, 1, 2}), instance(kLarge, {0, 1, 2})};
    for (const bool byArea : {true, false})
    {
        // The second pass needs an empty pool: another 20000 particles would not fit beside the
        // first 20000 in 20480 places.
        ASSERT_EQ(buffers().resetBuffers(), 0);
        MeshParticleEmitter* e = emitter(sources, 20000);
        e->m_normalizeByArea = byArea;
        ASSERT_EQ(e->emit(*m_scene, 1.0f), 0);
        // The switch is static, so a value left on by the area pass would outlast this emitter.
        EXPECT_FALSE(ParticleSwitches::USE_NORMALIZE_BY_AREA.m_enabled) << "put back";
        const auto particles = emitted();
        ASSERT_EQ(particles.size(), 20000u);
        UInt32 onLarge = 0;
        for (const auto& [position, velocity] : particles)
        {
            const bool large = position.x >= 10.0f;
            onLarge += large;
            // The first corner of both triangles is the right angle, so relative to it a point is
            // inside when x / width + z / depth is at most 1. For (11.5, 0, 1) that is 1.5 / 3 + 1
            // / 2 = 1, just on the long side.
            const glm::vec3 p = position - (large ? kLarge[0] : kSmall[0]);
            const float width = large ? 3.0f : 2.0f, depth = large ? 2.0f : 1.0f;
            EXPECT_TRUE(std::fabs(position.y) < 1e-5f && p.x >= -1e-4f && p.z >= -1e-4f && p.x / width + p.z / depth <= 1.0001f)
                << position.x << " " << position.y << " " << position.z;
            EXPECT_NEAR(velocity.y, 2.0f, 1e-4f);
        }
        // By area the large triangle gets 3 / (1 + 3) = 0.75 of the particles, by triangle one of
        // two, 0.5.
        EXPECT_NEAR(float(onLarge) / 20000.0f, byArea ? 0.75f : 0.5f, 0.03f) << (byArea ? "by area" : "by triangle");
        Particles::ParticleSystem::destroyComponent(e);
        NextFrame();
    }
}

TEST_F(MeshParticleEmitterGL, VerticesAndEdgesAreWhereParticlesLandAndTheTransformPlacesThem)
{
    ASSERT_EQ(buffers().create(1024), 0);
    const std::vector<ObjectRef<Instance>> sources = {instance(kLarge, {0, 1, 2})};
    const glm::vec3 offset(0, 5, 0);
    // Projects p on the line through a and b; t is the fraction of the way from a to b. Both t and
    // the distance to the projected point must fit, or points beyond the ends would pass. The ends
    // must differ, since ab's squared length divides.
    const auto onEdge = [](const glm::vec3& p, const glm::vec3& a, const glm::vec3& b) {
        const glm::vec3 ab = b - a;
        const float t = glm::dot(p - a, ab) / glm::dot(ab, ab);
        return t >= -1e-4f && t <= 1.0001f && glm::length(a + t * ab - p) <= 1e-4f;
    };
    for (const MeshParticleEmitter::EmitMode mode : {MeshParticleEmitter::EMIT_MODE_VERTICES, MeshParticleEmitter::EMIT_MODE_EDGES})
    {
        ASSERT_EQ(buffers().resetBuffers(), 0);
        MeshParticleEmitter* e = emitter(sources, 625); // a rate of 1/16: exact
        e->m_emitMode = mode;
        e->m_transform = glm::translate(glm::mat4(1.0f), offset);
        ASSERT_EQ(e->emit(*m_scene, 1.0f), 0);
        const auto particles = emitted();
        ASSERT_EQ(particles.size(), 625u);
        UInt32 corners[3] = {};
        for (const auto& [position, velocity] : particles)
        {
            // Taking the offset away brings the particle back to the mesh's own coordinates; had
            // the emitter ignored its transform, p.y would be -5 and the checks below would fail.
            const glm::vec3 p = position - offset;
            if (mode == MeshParticleEmitter::EMIT_MODE_VERTICES)
            {
                bool found = false;
                // The corners are at least 2 apart, so a particle is counted for one of them at
                // most.
                for (int k = 0; k < 3; ++k)
                    if (glm::length(p - kLarge[k]) <= 1e-4f)
                    {
                        found = true;
                        ++corners[k];
                    }
                EXPECT_TRUE(found) << p.x << " " << p.y << " " << p.z;
            }
            else
            {
                EXPECT_TRUE(onEdge(p, kLarge[0], kLarge[1]) || onEdge(p, kLarge[1], kLarge[2]) || onEdge(p, kLarge[2], kLarge[0]))
                    << p.x << " " << p.y << " " << p.z;
            }
        }
        if (mode == MeshParticleEmitter::EMIT_MODE_VERTICES)
        {
            // An even share would be 625 / 3, about 208; 150 leaves room for chance but not for a
            // neglected corner.
            for (UInt32 count : corners)
                EXPECT_GT(count, 150u) << "each vertex serves";
        }
        Particles::ParticleSystem::destroyComponent(e);
        NextFrame();
    }
}

TEST_F(MeshParticleEmitterGL, NoLiveSourceRecordsNoPass)
{
    ASSERT_EQ(buffers().create(64), 0);
    ObjectRef<Instance> source = instance(kSmall, {0, 1, 2});
    MeshParticleEmitter* e = emitter({source}, 10);
    source->m_mesh = ObjectRef<Mesh>(); // nothing to draw
    ObjectRef<Instance> dead = instance(kSmall, {0, 1, 2});
    e->m_meshes.pushBack(dead);
    // Destroyed only after it was listed, so the emitter meets an entry whose object is gone, next
    // to one that has lost its mesh.
    m_scene->destroyObject(dead);
    // Sampled after the setup, so that only dispatches made by `emit` can change it.
    const UInt32 dispatches = Rendering::RenderInterface::s_frameWork.m_dispatches;
    ASSERT_EQ(e->emit(*m_scene, 1.0f), 0);
    EXPECT_EQ(Rendering::RenderInterface::s_frameWork.m_dispatches, dispatches);
    EXPECT_EQ(ReadFirst<UInt32>(buffers().m_aliveListCountBuffer), 0u);
}
