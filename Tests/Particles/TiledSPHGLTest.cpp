// The fluid solver on llvmpipe against an all-pairs CPU reference: densities of a lattice,
// accelerations of a moving cloud, a pair pushing apart, the force clamp and the per-cell cap.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/Internal/TiledSPH.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/LogCapture.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <random>
#include <vector>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;
using Framework::Particles::Internal::TiledSPH;
using Framework::Particles::Internal::TiledSPHSettings;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace TiledSPHGLTest
{
namespace
{
struct Settings
{
    float h = 0.2f;
    float surfaceTension = 0.5f;
    float pressureScale = 50.0f;
    float restDensity = 1500.0f;
    float forceClamp = 1e30f;
    float viscosity = 0.05f;
    glm::vec3 gravity{0.0f, -9.8f, 0.0f};
};

// The same fluid, every pair looked at.
struct Reference
{
    std::vector<float> densities;
    std::vector<glm::vec3> accelerations;
};

Reference Solve(const std::vector<glm::vec3>& x, const std::vector<glm::vec3>& v, const Settings& s)
{
    const double h = s.h, h2 = h * h;
    const auto c = TiledSPHSettings::Coefficients(s.h);
    const double poly6 = c.poly6, gradient = c.spikyGradient, laplacian = c.spikyLaplacian;
    const size_t n = x.size();
    Reference result{std::vector<float>(n), std::vector<glm::vec3>(n)};
    std::vector<double> rho(n);
    for (size_t i = 0; i < n; ++i)
    {
        rho[i] = poly6 * h2 * h2 * h2;
        for (size_t j = 0; j < n; ++j)
        {
            const glm::dvec3 d = glm::dvec3(x[i]) - glm::dvec3(x[j]);
            const double r2 = glm::dot(d, d);
            if (j != i && r2 < h2)
                rho[i] += poly6 * std::pow(h2 - r2, 3.0);
        }
        result.densities[i] = float(rho[i]);
    }
    for (size_t i = 0; i < n; ++i)
    {
        const double p = s.pressureScale * (rho[i] - s.restDensity);
        glm::dvec3 pressure(0.0), viscosity(0.0), normal(0.0);
        double colourLaplacian = -6.0 * poly6 * 3.0 * h2 * h2 / rho[i];
        for (size_t j = 0; j < n; ++j)
        {
            const glm::dvec3 d = glm::dvec3(x[i]) - glm::dvec3(x[j]);
            const double r2 = glm::dot(d, d), r = std::sqrt(r2);
            if (j == i || !(r2 < h2))
                continue;
            const double pj = s.pressureScale * (rho[j] - s.restDensity);
            pressure -= (p + pj) / (2.0 * rho[j]) * gradient * (h - r) * (h - r) * (d / r);
            viscosity += (glm::dvec3(v[j]) - glm::dvec3(v[i])) / rho[j] * laplacian * (h - r);
            normal += -6.0 * poly6 * (h2 - r2) * (h2 - r2) * d / rho[j];
            colourLaplacian += -6.0 * poly6 * (h2 - r2) * (3.0 * h2 - 7.0 * r2) / rho[j];
        }
        glm::dvec3 force = pressure + double(s.viscosity) * viscosity;
        if (glm::length(normal) > 0.1 / h)
            force -= double(s.surfaceTension) * colourLaplacian * normal / glm::length(normal);
        glm::dvec3 a = force / rho[i] + glm::dvec3(s.gravity);
        if (glm::length(a) > s.forceClamp)
            a *= s.forceClamp / glm::length(a);
        result.accelerations[i] = glm::vec3(a);
    }
    return result;
}

class TiledSPHGL : public ParticleGLFixture
{
protected:
    // The cloud alive in slot 0, with its velocities.
    void seed(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& velocities = {})
    {
        seed(buffers(), positions, velocities);
    }
    void seed(ParticleBuffers& target, const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& velocities = {})
    {
        ASSERT_EQ(target.create(UInt32(positions.size()) + 16), 0);
        target.m_emitterIndexDispenser.allocate();
        std::vector<SeedParticle> particles;
        for (size_t i = 0; i < positions.size(); ++i)
            particles.push_back({0, 0.0f, 100.0f, positions[i], velocities.empty() ? glm::vec3(0.0f) : velocities[i]});
        Seed(target, particles, Iota(UInt32(positions.size())));
        ASSERT_EQ(target.compactBuffers(0.0f), 0);
    }

    void configure(TiledSPH& solver, const Settings& s)
    {
        solver.m_smoothingRadius = s.h;
        solver.m_surfaceTension = s.surfaceTension;
        solver.m_pressureScale = s.pressureScale;
        solver.m_restDensity = s.restDensity;
        solver.m_forceClamp = s.forceClamp;
        solver.m_viscosity = s.viscosity;
        solver.m_gravity = s.gravity;
        solver.m_maxParticleCount = 1000000; // every neighbour, as the reference
    }

    void solve(TiledSPH& solver) { solve(solver, buffers()); }
    void solve(TiledSPH& solver, ParticleBuffers& target)
    {
        ASSERT_EQ(solver.solveForFluid(*m_scene, target, 0xFFFFFFFF), 0);
        glFinish();
    }
};

TEST_F(TiledSPHGL, DensitiesOfALatticeMatchAPoly6Sum)
{
    // 9 x 9 x 9 at a spacing of half the radius, straddling cell and tile borders at the origin.
    std::vector<glm::vec3> points;
    for (int z = -4; z <= 4; ++z)
        for (int y = -4; y <= 4; ++y)
            for (int x = -4; x <= 4; ++x)
                points.push_back(glm::vec3(x, y, z) * 0.1f + 0.013f);
    seed(points);
    TiledSPH solver;
    configure(solver, Settings{});
    solve(solver);
    const Reference reference = Solve(points, std::vector<glm::vec3>(points.size()), Settings{});
    const std::vector<float> densities = ReadBackBuffer<float>(solver.m_densityBuffer);
    ASSERT_EQ(densities.size(), buffers().getMaxParticleCount());
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_NEAR(densities[i], reference.densities[i], 1e-3f * reference.densities[i]) << i;
    // The centre by hand: itself, then 6, 12 and 8 neighbours at 1, sqrt 2 and sqrt 3 spacings.
    const float centre = TiledSPHSettings::Coefficients(0.2f).poly6 * (6.4e-5f + 6 * 2.7e-5f + 12 * 8e-6f + 8 * 1e-6f);
    EXPECT_NEAR(densities[points.size() / 2], centre, 1e-3f * centre);
    EXPECT_FALSE(solver.m_positionBuffer.isCreated()) << "no copy outside the density view";
}

TEST_F(TiledSPHGL, AccelerationsOfAMovingCloudMatchTheReference)
{
    // A jittered block with a swirl, dense enough for pressure, thin enough at its faces for
    // surface tension, across several cells and a tile border.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
    std::vector<glm::vec3> points, velocities;
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
            {
                const glm::vec3 p = glm::vec3(x, y, z) * 0.08f + glm::vec3(1.5f, -0.2f, 0.3f) +
                                    glm::vec3(jitter(random), jitter(random), jitter(random));
                points.push_back(p);
                velocities.push_back(glm::vec3(-(p.y + 0.2f), p.x - 1.5f, 0.5f * jitter(random)) * 4.0f);
            }
    seed(points, velocities);
    Settings settings;
    settings.restDensity = 1000.0f;
    TiledSPH solver;
    configure(solver, settings);
    solve(solver);
    const Reference reference = Solve(points, velocities, settings);
    const std::vector<glm::vec4> forces = ReadBackBuffer<glm::vec4>(solver.m_forceBuffer);
    float largest = 0.0f;
    for (const glm::vec3& a : reference.accelerations)
        largest = std::max(largest, glm::length(a));
    ASSERT_GT(largest, 50.0f) << "a fixture that exercises the fluid, not only gravity";
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_LT(glm::length(glm::vec3(forces[i]) - reference.accelerations[i]), 2e-3f * largest)
            << i << ": " << forces[i].x << "," << forces[i].y << "," << forces[i].z << " vs " << reference.accelerations[i].x
            << "," << reference.accelerations[i].y << "," << reference.accelerations[i].z;
}

TEST_F(TiledSPHGL, TwoParticlesPushApartWithinTheRadiusOnly)
{
    Settings settings;
    settings.surfaceTension = 0.0f;
    settings.restDensity = 0.0f; // clamped to 0.001: any density pushes
    settings.gravity = glm::vec3(0.0f);
    struct Case { glm::vec3 a, b; bool apart; };
    const Case cases[] = {
        {{0.05f, 0.0f, 0.0f}, {0.17f, 0.03f, -0.02f}, true}, // 0.13 apart, across a cell border
        {{0.05f, 0.0f, 0.0f}, {0.30f, 0.0f, 0.0f}, false},   // 0.25 apart: beyond h, in a neighbour cell
    };
    for (const Case& c : cases)
    {
        ParticleBuffers& target = buffers(m_scene->createObject<Emitter>());
        seed(target, {c.a, c.b});
        TiledSPH solver;
        configure(solver, settings);
        solve(solver, target);
        const std::vector<glm::vec4> forces = ReadBackBuffer<glm::vec4>(solver.m_forceBuffer);
        const glm::vec3 fa(forces[0]), fb(forces[1]);
        if (!c.apart)
        {
            EXPECT_EQ(fa, glm::vec3(0.0f));
            EXPECT_EQ(fb, glm::vec3(0.0f));
            continue;
        }
        EXPECT_NEAR(glm::length(fa + fb), 0.0f, 1e-5f * glm::length(fa)) << "equal and opposite";
        EXPECT_GT(glm::dot(fa, c.a - c.b), 0.999f * glm::length(fa) * glm::length(c.a - c.b)) << "along the line, apart";
        const Reference reference = Solve({c.a, c.b}, {glm::vec3(0.0f), glm::vec3(0.0f)}, settings);
        EXPECT_LT(glm::length(fa - reference.accelerations[0]), 1e-4f * glm::length(fa));
    }
}

TEST_F(TiledSPHGL, TheClampKeepsTheDirectionAndTheCellCapLimitsNeighbours)
{
    // Three particles on one spot and one 0.1 away in the next cell.
    const std::vector<glm::vec3> points = {{0.25f, 0.05f, 0.05f}, {0.25f, 0.05f, 0.05f}, {0.25f, 0.05f, 0.05f}, {0.15f, 0.05f, 0.05f}};
    seed(points);
    Settings settings;
    settings.restDensity = 0.0f;
    settings.surfaceTension = 0.0f;
    settings.gravity = glm::vec3(0.0f);
    TiledSPH solver;
    configure(solver, settings);
    solve(solver);
    const float h = 0.2f, w0 = TiledSPHSettings::Coefficients(h).poly6 * std::pow(h * h, 3.0f);
    const float w1 = TiledSPHSettings::Coefficients(h).poly6 * std::pow(h * h - 0.01f, 3.0f);
    std::vector<float> densities = ReadBackBuffer<float>(solver.m_densityBuffer);
    EXPECT_NEAR(densities[3], w0 + 3.0f * w1, 1e-4f * densities[3]);
    const glm::vec3 unclamped(ReadBackBuffer<glm::vec4>(solver.m_forceBuffer)[3]);
    ASSERT_GT(glm::length(unclamped), 1.0f);

    // One particle taken from each cell: the lone one sees a single neighbour; of the three, the
    // one their cell's entry is counts itself and the lone one, the other two that entry too.
    solver.m_maxParticleCount = 1;
    solver.m_forceClamp = 1.0f;
    solve(solver);
    densities = ReadBackBuffer<float>(solver.m_densityBuffer);
    EXPECT_NEAR(densities[3], w0 + w1, 1e-4f * densities[3]);
    std::vector<float> crowded(densities.begin(), densities.begin() + 3);
    std::sort(crowded.begin(), crowded.end());
    const float expected[3] = {w0 + w1, 2.0f * w0 + w1, 2.0f * w0 + w1};
    for (UInt32 i = 0; i < 3; ++i)
        EXPECT_NEAR(crowded[i], expected[i], 1e-4f * expected[i]) << i;
    const glm::vec3 clamped(ReadBackBuffer<glm::vec4>(solver.m_forceBuffer)[3]);
    EXPECT_NEAR(glm::length(clamped), 1.0f, 1e-5f);
    EXPECT_GT(glm::dot(clamped, glm::normalize(unclamped)), 0.9999f);
}

// One particle in each of 4100 tiles of cells of h = 0.1, four more than the grid's first
// budget: the four it leaves unlisted get no force, whatever the buffer held; every listed one,
// alone in its reach, gets gravity.
TEST_F(TiledSPHGL, ParticlesTheGridLeftOutGetNoForce)
{
    std::vector<glm::vec3> points;
    for (UInt32 i = 0; i < 4100; ++i)
        points.push_back((glm::vec3(float(i % 20), float((i / 20) % 20), float(i / 400)) + 0.5f) * 0.8f);
    seed(points);
    Settings settings;
    settings.h = 0.1f;
    TiledSPH solver;
    configure(solver, settings);
    solve(solver); // makes the buffers
    ASSERT_EQ(solver.m_particleHash.getMaxTileCount(), 4096u);
    Upload(solver.m_forceBuffer, std::vector<glm::vec4>(buffers().getMaxParticleCount(), glm::vec4(123.0f)));
    solve(solver);
    const std::vector<glm::vec4> forces = ReadBackBuffer<glm::vec4>(solver.m_forceBuffer);
    UInt32 unlisted = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (forces[i] == glm::vec4(0.0f))
            ++unlisted;
        else
            ASSERT_EQ(forces[i], glm::vec4(settings.gravity, 0.0f)) << i;
    }
    EXPECT_EQ(unlisted, 4u);
}

TEST_F(TiledSPHGL, TheDensityViewKeepsAPositionCopyOnlyWhileOn)
{
    seed({glm::vec3(0.1f), glm::vec3(0.15f)});
    TiledSPH solver;
    configure(solver, Settings{});
    solver.m_debugMode = TiledSPH::DEBUG_MODE_DENSITY_FIELD;
    solve(solver);
    ASSERT_TRUE(solver.m_positionBuffer.isCreated());
    EXPECT_EQ(solver.m_positionBuffer.getCapacity(), buffers().getMaxParticleCount());
    EXPECT_EQ(glm::vec3(ReadBackBuffer<glm::vec4>(solver.m_positionBuffer)[1]), glm::vec3(0.15f));
    const UInt64 withCopy = solver.getDataSize();
    solver.m_debugMode = TiledSPH::DEBUG_MODE_NONE;
    solve(solver);
    EXPECT_FALSE(solver.m_positionBuffer.isCreated());
    EXPECT_EQ(solver.getDataSize(), withCopy - UInt64(buffers().getMaxParticleCount()) * 16);
}
TEST_F(TiledSPHGL, TheDebugViewsDrawTheDensitiesOrTheCellsAndNothingOtherwise)
{
    EXPECT_TRUE(LinksWithFragmentStage(g_tiledSPHProgram, GetKernelDebugDensityTiled()));
    EXPECT_TRUE(LinksWithFragmentStage(g_particleHashProgram, GetKernelDebugParticleHash()));
    // The draw's viewport is the window's; the camera at the origin looks down -z at a small
    // cloud 5 units away, left of the centre.
    const UInt32 width = Application::GetInstance().getWindowWidth(), height = Application::GetInstance().getWindowHeight();
    ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(width, height), 0);
    ASSERT_EQ(Rendering::VertexDataStore::Create(1024, 1024, 64, 64), 0);
    ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    const Camera savedCamera = Rendering::s_currentCamera;
    Rendering::s_currentCamera = Camera();
    Rendering::s_currentCamera.m_aspectRatio = float(width) / float(height);
    Rendering::s_currentCamera.m_flags = Rendering::CAMERA_FLAG_JITTER;
    Rendering::Internal::ViewConstants::GetInstance().update();
    std::vector<glm::vec3> points;
    for (int i = 0; i < 27; ++i)
        points.push_back(glm::vec3(-1.2f + 0.1f * float(i % 3), 0.1f * float((i / 3) % 3), -5.0f + 0.1f * float(i / 9)));
    seed(points);
    TiledSPH solver;
    Settings settings;
    settings.restDensity = 300.0f; // the cloud's heart is denser
    configure(solver, settings);

    // Red, green and blue summed over the left and the right half of the image.
    const auto draw = [&](TiledSPH::DebugMode mode) {
        solver.m_debugMode = mode;
        solver.m_particleHash.m_debugEnabled = mode == TiledSPH::DEBUG_MODE_HASH_CELLS;
        solve(solver);
        const float black[4] = {};
        const float far = 1.0f;
        glClearTexImage(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR).m_handle, 0, GL_RGBA, GL_FLOAT, black);
        glClearTexImage(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
        LogCapture log;
        EXPECT_EQ(solver.debug(*m_scene), 0) << ::testing::PrintToString(log.messages());
        EXPECT_EQ(Rendering::s_currentCamera.m_flags, UInt32(Rendering::CAMERA_FLAG_JITTER)) << "the jitter is put back";
        glFinish();
        const std::vector<float> texels = ReadBackTextureTexels(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR), GL_RGBA, 4);
        std::vector<glm::vec3> halves(2, glm::vec3(0.0f));
        for (UInt32 y = 0; y < height; ++y)
            for (UInt32 x = 0; x < width; ++x)
                halves[x < width / 2 ? 0 : 1] += glm::make_vec3(&texels[(size_t(y) * width + x) * 4]);
        return halves;
    };
    // The densities: discs white to red, the cloud denser than the rest density.
    std::vector<glm::vec3> image = draw(TiledSPH::DEBUG_MODE_DENSITY_FIELD);
    EXPECT_GT(image[0].r, 20.0f);
    EXPECT_GT(image[0].r, image[0].b) << "above the rest density: red over blue";
    EXPECT_EQ(image[1], glm::vec3(0.0f)) << "nothing where no particle is";
    // The cells: lines, green to yellow for the few particles each holds.
    image = draw(TiledSPH::DEBUG_MODE_HASH_CELLS);
    EXPECT_GT(image[0].g, 5.0f);
    EXPECT_EQ(image[1], glm::vec3(0.0f));
    EXPECT_FALSE(solver.m_positionBuffer.isCreated());
    // No view, and the density view without the position copy (before a solve in its mode).
    image = draw(TiledSPH::DEBUG_MODE_NONE);
    EXPECT_EQ(image[0] + image[1], glm::vec3(0.0f));
    solver.m_debugMode = TiledSPH::DEBUG_MODE_DENSITY_FIELD;
    EXPECT_EQ(solver.debug(*m_scene), 0);
    solver.m_particleHash.m_debugEnabled = true;
    EXPECT_EQ(solver.m_particleHash.debugGrid(), 0) << "no records until a build keeps them";

    Rendering::s_currentCamera = savedCamera;
    EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
    EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
}
} // namespace
} // namespace TiledSPHGLTest
