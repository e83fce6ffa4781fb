// One particle system's frame on this machine's GL device, with nothing attached but the dummy
// affector (what a particle-system node keeps): the compaction, the advection and, by default,
// the back-to-front sort of its alive particles, with and without the sort, and the compaction
// alone; the same frame with four affectors (force, curl noise, turbulence, vortex) beside it;
// the colliders' passes alone (the raytraced one against a sphere in the acceleration structure);
// one use of the clone-to-particles affector; the mesh sampling tables of a 2k-triangle model, by
// instance and by area; the volume, hash grid, colour and lighting shader passes. Each reports its
// dispatches and draws per frame: on llvmpipe every dispatch costs a fixed tenth of a millisecond
// or more, so the count matters as much as the particles. Resolution plays a part only in the
// lighting shader's screen patch and the line renderer, both measured at 960x540 and 1920x1080 (the
// depth collider reads one texel per particle).

#include "Framework/Application.h"
#include "Framework/Cloning/CloneToParticles.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Particles/Internal/ParticleMesh.h"
#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticleColliders.h"
#include "Framework/Particles/ParticleRenderers.h"
#include "Framework/Particles/ParticleShaders.h"
#include "Framework/Particles/Internal/ParticleHash.h"
#include "Framework/Particles/ParticleVolume.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShadowSlots.h"

#include "BenchMeshes.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace Framework;
using namespace Framework::Particles;
using Rendering::RenderInterface;

namespace
{
// The render interface reads the frame index from the running application.
Application g_application;

void NextFrame()
{
    glFinish();
    RenderInterface::EndFrame();
    ++g_application.m_frameIndex;
    RenderInterface::BeginFrame();
}

template <typename T>
void Upload(Rendering::BufferBase& buffer, const std::vector<T>& values)
{
    glNamedBufferSubData(buffer.m_buffer, 0, GLsizeiptr(values.size() * sizeof(T)), values.data());
}

UInt32 ReadBackFirst(const Rendering::BufferBase& buffer)
{
    UInt32 value = 0;
    glGetNamedBufferSubData(buffer.m_buffer, 0, 4, &value);
    return value;
}

// A particle system of `capacity` with `alive` particles of one emitter slot that never die, at
// random places in front of the camera, and its dummy affector.
struct ParticleScene
{
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    ParticleSystem m_system;
    ObjectRef<Emitter> m_emitter = m_scene->createObject<Emitter>();

    bool create(UInt32 capacity, UInt32 alive, bool sort)
    {
        ParticleBuffers& buffers = *m_emitter->getParticleBuffers();
        if (buffers.create(capacity) != 0 || m_system.createComponent<DummyParticleAffector>(m_emitter) == nullptr)
            return false;
        buffers.m_sortParticles = sort;
        buffers.m_emitterIndexDispenser.allocate();
        std::mt19937 random(5);
        std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
        std::vector<ParticlePosition> positions(capacity);
        for (ParticlePosition& p : positions)
            p = {glm::vec3(coordinate(random), coordinate(random), coordinate(random) - 60.0f), 0};
        std::vector<UInt32> aliveList(alive), deadList(capacity - alive);
        std::iota(aliveList.begin(), aliveList.end(), 0u);
        std::iota(deadList.begin(), deadList.end(), alive);
        Upload(buffers.m_positionBuffer, positions);
        Upload(buffers.m_velocityBuffer, std::vector<ParticleVelocity>(capacity, ParticleVelocity{glm::vec3(0.1f), 0.0f}));
        Upload(buffers.m_lifeBuffer, std::vector<float>(capacity, 1e30f));
        Upload(buffers.m_emitterBuffer, std::vector<UInt32>(capacity, 0u));
        if (alive != 0)
            Upload(buffers.m_aliveListBuffer, aliveList);
        if (alive != capacity)
            Upload(buffers.m_deadListBuffer, deadList);
        Upload(buffers.m_aliveListCountBuffer, std::vector<UInt32>{alive});
        Upload(buffers.m_deadListCountBuffer, std::vector<UInt32>{capacity - alive});
        glFinish();
        return true;
    }

    ~ParticleScene()
    {
        m_system.release();
        m_scene.reset();
    }
};

// Creates the benchmark's particles of (capacity, alive) from its first two arguments, or skips
// it with an error.
bool CreateParticles(benchmark::State& state, ParticleScene& particles, bool sort)
{
    if (particles.create(UInt32(state.range(0)), UInt32(state.range(1)), sort))
        return true;
    state.SkipWithError("particle system creation failed");
    return false;
}

// Times `frame` once a frame, each in a frame of its own, and reports its dispatches and draws per
// frame. A first frame outside the timing compiles the programs and makes the read-back ring.
template <typename Frame>
void RunFrames(benchmark::State& state, UInt32 alive, Frame&& frame)
{
    frame();
    UInt64 dispatches = 0, draws = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        NextFrame();
        const RenderInterface::WorkCounts before = RenderInterface::s_frameWork;
        state.ResumeTiming();
        if (frame() != 0)
            state.SkipWithError("the frame failed");
        glFinish();
        dispatches += RenderInterface::s_frameWork.m_dispatches - before.m_dispatches;
        draws += RenderInterface::s_frameWork.m_draws - before.m_draws;
    }
    const double frames = double(state.iterations());
    state.counters["dispatches"] = double(dispatches) / frames;
    state.counters["draws"] = double(draws) / frames;
    state.SetItemsProcessed(state.iterations() * alive);
}

// A whole frame of the system: update (compaction, affectors, advection, sort), pre-draw and
// post-process.
void BM_ParticleFrame(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1));
    ParticleScene particles;
    if (!CreateParticles(state, particles, state.range(2) != 0))
        return;
    ParticleSystem& system = particles.m_system;
    Scene& scene = *particles.m_scene;
    RunFrames(state, alive, [&] {
        ErrorCode code = system.update(scene, 1.0f / 60.0f);
        code = code != 0 ? code : system.preDraw(scene);
        return code != 0 ? code : system.postProcess(scene);
    });
}
BENCHMARK(BM_ParticleFrame)
    ->ArgNames({"capacity", "alive", "sort"})
    ->Args({100000, 50000, 1})
    ->Args({100000, 50000, 0})
    ->Args({1000000, 500000, 1})
    ->Args({1000000, 500000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole frame with `affectors` of force, curl noise, turbulence and vortex (0: the dummy only,
// the baseline of the same run). Each affector adds its arguments' and its own dispatch, and each
// new output flag one flag update.
void BM_ParticleAffectors(benchmark::State& state)
{
    const UInt32 capacity = UInt32(state.range(0)), alive = UInt32(state.range(1)), affectors = UInt32(state.range(2));
    ParticleScene particles;
    if (!particles.create(capacity, alive, false))
    {
        state.SkipWithError("particle system creation failed");
        return;
    }
    ParticleSystem& system = particles.m_system;
    const ObjectRef<Emitter>& emitter = particles.m_emitter;
    for (UInt32 i = 0; i < affectors; ++i)
    {
        ParticleAffectorBase* affector = nullptr;
        switch (i % 4)
        {
        case 0: affector = system.createComponent<ForceParticleAffector>(emitter); break;
        case 1: affector = system.createComponent<CurlNoiseParticleAffector>(emitter); break;
        case 2: affector = system.createComponent<TurbulenceParticleAffector>(emitter); break;
        default: affector = system.createComponent<VortexParticleAffector>(emitter); break;
        }
        affector->m_affectorRadius = 1000.0f;
    }
    Scene& scene = *particles.m_scene;
    RunFrames(state, alive, [&] {
        ErrorCode code = system.update(scene, 1.0f / 60.0f);
        code = code != 0 ? code : system.preDraw(scene);
        return code != 0 ? code : system.postProcess(scene);
    });
}
BENCHMARK(BM_ParticleAffectors)
    ->ArgNames({"capacity", "alive", "affectors"})
    ->Args({100000, 100000, 0})
    ->Args({100000, 100000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One collider's pass alone over `alive` particles: 0 a procedural collider without its object
// (no pass: the baseline), 1 a box, 2 an inverted sphere, 3 the depth images of a geometry
// buffer of the given width (height 9/16 of it), 4 a procedural object without a field yet. Each
// pass is its arguments' dispatch and its own.
void BM_ParticleColliders(benchmark::State& state)
{
    const UInt32 capacity = UInt32(state.range(0)), alive = UInt32(state.range(1)), kind = UInt32(state.range(2));
    const UInt32 width = UInt32(state.range(3));
    ParticleScene particles;
    if (!particles.create(capacity, alive, false) || Rendering::GeometryBuffer::CreateBuffers(width, width * 9 / 16) != 0)
    {
        state.SkipWithError("particle system creation failed");
        return;
    }
    ParticleSystem& system = particles.m_system;
    const ObjectRef<Emitter>& emitter = particles.m_emitter;
    ParticleColliderBase* collider = nullptr;
    switch (kind)
    {
    case 1: collider = system.createComponent<ShapeParticleCollider>(emitter); break;
    case 2:
    {
        auto* sphere = system.createComponent<ShapeParticleCollider>(emitter);
        sphere->m_shape = ShapeParticleCollider::SHAPE_SPHERE;
        sphere->m_invertShape = true;
        collider = sphere;
        break;
    }
    case 3: collider = system.createComponent<DepthParticleCollider>(emitter); break;
    default:
    {
        auto* procedural = system.createComponent<ProceduralParticleCollider>(emitter);
        if (kind == 4)
            procedural->m_sdf = particles.m_scene->createObject<Procedural>();
        collider = procedural;
        break;
    }
    }
    Scene& scene = *particles.m_scene;
    RunFrames(state, alive, [&] { return collider->collide(scene, 1.0f / 60.0f); });
}
BENCHMARK(BM_ParticleColliders)
    ->ArgNames({"capacity", "alive", "kind", "width"})
    ->Args({100000, 100000, 0, 960})
    ->Args({100000, 100000, 1, 960})
    ->Args({100000, 100000, 2, 960})
    ->Args({100000, 100000, 3, 960})
    ->Args({100000, 100000, 3, 1920})
    ->Args({100000, 100000, 4, 960})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The raytraced collider over `alive` particles against a sphere of about 2k triangles (radius 45
// around the particles' box) in the lighting system's acceleration structure, built once: its
// arguments' dispatch, the rays' preparation, the trace's own passes and the resolve.
void BM_RaytracedParticleCollider(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1));
    if (Rendering::VertexDataStore::Create(1u << 16, 1u << 16, 16, 64) != 0)
    {
        state.SkipWithError("vertex data store creation failed");
        return;
    }
    {
        ParticleScene particles;
        Lighting::LightingSystem lighting;
        std::vector<glm::vec3> positions;
        std::vector<UInt32> indices;
        ZorvaBench::MakeMesh(2048, positions, indices);
        Rendering::RenderInstance stored{};
        if (!CreateParticles(state, particles, false) || !ZorvaBench::Upload(positions, indices, stored))
            state.SkipWithError("scene creation failed");
        else
        {
            Scene& scene = *particles.m_scene;
            ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
            mesh->m_firstIndex = stored.m_firstIndex;
            mesh->m_baseVertex = stored.m_baseVertex;
            mesh->m_indexCount = stored.m_indexCount;
            mesh->m_boundsMin = glm::vec3(-1.0f);
            mesh->m_boundsMax = glm::vec3(1.0f);
            ObjectRef<Transform> transform = scene.createObject<Transform>();
            transform->m_matrix = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -60)), glm::vec3(45.0f));
            ObjectRef<Instance> instance = scene.createObject<Instance>();
            instance->m_mesh = mesh;
            instance->m_transform = transform;
            particles.m_system.m_linkedLightingSystem = &lighting;
            lighting.m_requirements = Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
            auto* collider = particles.m_system.createComponent<RaytracedParticleCollider>(particles.m_emitter);
            if (lighting.buildAccelerationStructure(scene) != 0 || collider == nullptr)
                state.SkipWithError("structure or collider creation failed");
            else
                RunFrames(state, alive, [&] { return collider->collide(scene, 1.0f / 60.0f); });
            particles.m_system.m_linkedLightingSystem = nullptr;
        }
        lighting.release();
    }
    Rendering::VertexDataStore::Destroy();
}
BENCHMARK(BM_RaytracedParticleCollider)
    ->ArgNames({"capacity", "alive"})
    ->Args({100000, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One use of the clone-to-particles affector over `alive` particles with `clones` picks for one
// input: three clears, then per emitter a count dispatch and the clone pass's two, and the CPU's
// placement of the picks read back five uses earlier.
void BM_CloneToParticles(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1)), clones = UInt32(state.range(2));
    ParticleScene particles;
    if (!CreateParticles(state, particles, false))
        return;
    Cloning::CloningSystem cloning;
    Scene& scene = *particles.m_scene;
    auto* affector = cloning.createComponent<Cloning::CloneToParticlesAffector>(scene.createObject<Transform>());
    if (affector == nullptr)
    {
        state.SkipWithError("affector creation failed");
        return;
    }
    Particles::ParticleEmitter entry;
    entry.m_emitterRef = particles.m_emitter;
    entry.m_emitterMask = 0xFFFFFFFF;
    affector->m_emitters.pushBack(entry);
    affector->m_cloneCount = clones;
    Cloning::MatrixList in, out;
    in.pushBack(glm::mat4(1.0f));
    const auto use = [&] {
        out.clear();
        return affector->apply(scene, in, out, 1.0f / 24.0f);
    };
    for (int i = 0; i < 6; ++i) // past the empty uses
    {
        use();
        NextFrame();
    }
    RunFrames(state, alive, use);
    state.counters["clones"] = double(out.size());
    cloning.release();
}
BENCHMARK(BM_CloneToParticles)
    ->ArgNames({"capacity", "alive", "clones"})
    ->Args({100000, 100000, 1000})
    ->Args({100000, 100000, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The mesh sampling tables of one instance of a sphere of about 2k triangles: by instance (the
// triangle counts and their sum) and by area (also the areas' draw, their sum and the arguments).
void BM_ParticleMeshScan(benchmark::State& state)
{
    const bool byArea = state.range(0) != 0;
    if (Rendering::VertexDataStore::Create(1u << 16, 1u << 16, 16, 64) != 0)
    {
        state.SkipWithError("vertex data store creation failed");
        return;
    }
    {
        std::vector<glm::vec3> positions;
        std::vector<UInt32> indices;
        ZorvaBench::MakeMesh(2048, positions, indices);
        Rendering::RenderInstance instance{};
        Particles::Internal::ParticleMesh mesh;
        if (!ZorvaBench::Upload(positions, indices, instance))
            state.SkipWithError("mesh upload failed");
        else
            RunFrames(state, indices.size() / 3, [&] {
                Rendering::BufferRange drawCommands = RenderInterface::AllocateDrawCommands(1);
                Rendering::BufferRange meshData = RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(1);
                if (const ErrorCode code = Rendering::RenderPass::WriteDrawCommands(drawCommands, meshData, &instance); code != 0)
                    return code;
                return byArea ? mesh.scanTriangles(&instance, drawCommands, meshData) : mesh.scanInstances(drawCommands);
            });
    }
    Rendering::VertexDataStore::Destroy();
}
BENCHMARK(BM_ParticleMeshScan)->ArgNames({"byArea"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The compaction alone, of systems half full and full, up to the largest a system holds. The
// processor time is the whole process's, the driver's threads included: it hardly moves with
// the machine's load, which the clock's time follows.
void BM_ParticleCompaction(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1));
    ParticleScene particles;
    if (!CreateParticles(state, particles, false))
        return;
    ParticleBuffers& buffers = *particles.m_emitter->getParticleBuffers();
    RunFrames(state, alive, [&] { return buffers.compactBuffers(1.0f / 60.0f); });
}
BENCHMARK(BM_ParticleCompaction)
    ->ArgNames({"capacity", "alive"})
    ->Args({100000, 50000})
    ->Args({100000, 100000})
    ->Args({1000000, 500000})
    ->Args({1000000, 1000000})
    ->Args({8388608, 8388608})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The density volume of the alive particles (spread over 100 units, cells of 1), after a
// compaction that makes the bounds be computed again, as every frame does.
void BM_ParticleVolumeBuild(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1));
    ParticleScene particles;
    if (!CreateParticles(state, particles, false))
        return;
    ParticleBuffers& buffers = *particles.m_emitter->getParticleBuffers();
    ParticleVolume volume;
    volume.m_cellSize = 1.0f;
    RunFrames(state, alive, [&] {
        const ErrorCode code = buffers.compactBuffers(1.0f / 60.0f);
        return code != 0 ? code : volume.buildVolume(buffers, 0xFFFFFFFF);
    });
}
BENCHMARK(BM_ParticleVolumeBuild)
    ->ArgNames({"capacity", "alive"})
    ->Args({100000, 50000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The hash grid of the alive particles (cells of 1 over their 100 units), after a compaction as
// every frame has. The clear and the scan cover the whole budget of 4096 x 512 cells whatever the
// count.
void BM_ParticleHashBuild(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1));
    ParticleScene particles;
    if (!CreateParticles(state, particles, false))
        return;
    ParticleBuffers& buffers = *particles.m_emitter->getParticleBuffers();
    Particles::Internal::ParticleHash grid;
    grid.m_cellSize = 1.0f;
    RunFrames(state, alive, [&] {
        const ErrorCode code = buffers.compactBuffers(1.0f / 60.0f);
        return code != 0 ? code : grid.buildGrid(buffers, 0xFFFFFFFF);
    });
}
BENCHMARK(BM_ParticleHashBuild)
    ->ArgNames({"capacity", "alive"})
    ->Args({4096, 4096})
    ->Args({16384, 16384})
    ->Args({65536, 65536})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The fluid affector's frame: the compaction, the solver's grid, partition, density and force
// passes, and the affect pass. The smoothing radius keeps about 30 neighbours within reach of a
// particle of the 100-unit cloud whatever its count, with the default 16 evaluated per cell.
void BM_ParticleSPH(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1));
    ParticleScene particles;
    if (!CreateParticles(state, particles, false))
        return;
    ParticleBuffers& buffers = *particles.m_emitter->getParticleBuffers();
    SPHParticleAffector* fluid = particles.m_system.createComponent<SPHParticleAffector>(particles.m_emitter);
    if (fluid == nullptr)
    {
        state.SkipWithError("affector creation failed");
        return;
    }
    fluid->m_smoothingRadius = float(std::cbrt(30.0 * 1e6 / (4.18879 * double(alive))));
    fluid->m_affectorRadius = 1000.0f;
    RunFrames(state, alive, [&] {
        const ErrorCode code = buffers.compactBuffers(1.0f / 60.0f);
        return code != 0 ? code : fluid->affect(*particles.m_scene, 1.0f / 60.0f);
    });
}
BENCHMARK(BM_ParticleSPH)
    ->ArgNames({"capacity", "alive"})
    ->Args({4096, 4096})
    ->Args({16384, 16384})
    ->Args({65536, 65536})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One colour shader's pass (speed through the default ramp), the compaction that starts the frame
// included.
void BM_ParticleColorShade(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1));
    ParticleScene particles;
    if (!CreateParticles(state, particles, false))
        return;
    ParticleBuffers& buffers = *particles.m_emitter->getParticleBuffers();
    PropertyParticleShader* shader = particles.m_system.createComponent<PropertyParticleShader>(particles.m_emitter);
    if (shader == nullptr)
    {
        state.SkipWithError("shader creation failed");
        return;
    }
    shader->m_propertyType = PropertyParticleShader::PROPERTY_TYPE_VELOCITY_LENGTH;
    RunFrames(state, alive, [&] {
        const ErrorCode code = buffers.compactBuffers(1.0f / 60.0f);
        return code != 0 ? code : shader->shade(*particles.m_scene);
    });
}
BENCHMARK(BM_ParticleColorShade)
    ->ArgNames({"capacity", "alive"})
    ->Args({100000, 50000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The line renderer's frame at a resolution: the grid, the ageing and packing of the connections,
// the new ones, and (with draw 1) the draw of every live one into the colour image. Cells of the
// mean spacing of the particles (some two lines a particle), 8 lines each of a life around a
// second, after 30 frames that fill the slots as a running system has them.
void BM_ParticleLines(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(0)), width = UInt32(state.range(1)), height = UInt32(state.range(2));
    const bool draw = state.range(3) != 0;
    ParticleScene particles;
    if (!particles.create(alive, alive, false) || Rendering::GeometryBuffer::CreateBuffers(width, height) != 0 ||
        Rendering::VertexDataStore::Create(1024, 1024, 64, 64) != 0 || Scene::CreateDefaultMeshes() != 0)
    {
        state.SkipWithError("set-up failed");
        return;
    }
    ParticleBuffers& buffers = *particles.m_emitter->getParticleBuffers();
    Upload(buffers.m_initialColorBuffer, std::vector<ParticleColor>(alive, ParticleColor{0x3C003C00u, 0x3C003C00u}));
    LineParticleRenderer* lines = particles.m_system.createComponent<LineParticleRenderer>(particles.m_emitter);
    Rendering::s_currentCamera = Camera();
    Rendering::s_currentCamera.m_aspectRatio = float(width) / float(height);
    Rendering::Internal::ViewConstants::GetInstance().update();
    lines->m_cellSize = std::cbrt(1e6f / float(alive));
    lines->m_lineConnectionAlpha = 0.5f;
    lines->m_lineConnectionLifeVariance = 0.5f;
    Scene& scene = *particles.m_scene;
    const auto frame = [&] {
        const ErrorCode code = lines->update(scene, 1.0f / 30.0f);
        return code != 0 || !draw ? code : lines->render(scene);
    };
    for (int i = 0; i < 30; ++i)
    {
        frame();
        NextFrame();
    }
    RunFrames(state, alive, frame);
    state.counters["lines"] = double(ReadBackFirst(lines->m_lineConnectionCounterBuffer));
    particles.m_system.release();
    Scene::DestroyDefaultMeshes();
    Rendering::VertexDataStore::Destroy();
}
BENCHMARK(BM_ParticleLines)
    ->ArgNames({"particles", "width", "height", "draw"})
    ->Args({10000, 960, 540, 0})
    ->Args({10000, 960, 540, 1})
    ->Args({10000, 1920, 1080, 1})
    ->Args({100000, 960, 540, 0})
    ->Args({100000, 960, 540, 1})
    ->Args({100000, 1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lighting shader's pass with 1 or 3 point lights that all hold a shadow slot, over a
// geometry buffer of the given width (height 9/16 of it) whose depth is a wall behind the
// particles: the volume build (cells of 1), per light the screen patch (a group per 8x8 pixels)
// and the particles' pass; the compaction that starts the frame included.
void BM_ParticleLightingShade(benchmark::State& state)
{
    const UInt32 alive = UInt32(state.range(1)), lightCount = UInt32(state.range(2)), width = UInt32(state.range(3));
    ParticleScene particles;
    if (!CreateParticles(state, particles, false))
        return;
    if (Rendering::GeometryBuffer::CreateBuffers(width, width * 9 / 16) != 0)
    {
        state.SkipWithError("geometry buffer creation failed");
        return;
    }
    Rendering::s_currentCamera = Camera();
    Rendering::s_currentCamera.m_flags &= ~UInt32(Rendering::CAMERA_FLAG_JITTER);
    Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
    view.update();
    const glm::vec4 clip = view.m_viewProjection * glm::vec4(0.0f, 0.0f, -100.0f, 1.0f);
    const float wallDepth = clip.z / clip.w * 0.5f + 0.5f;
    const float up[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    const float lit[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glClearTexImage(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &wallDepth);
    glClearTexImage(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_NORMAL).m_handle, 0, GL_RGBA, GL_FLOAT, up);
    glClearTexImage(Rendering::GeometryBuffer::s_shadowBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, lit);

    ParticleBuffers& buffers = *particles.m_emitter->getParticleBuffers();
    LightingParticleShader* shader = particles.m_system.createComponent<LightingParticleShader>(particles.m_emitter);
    if (shader == nullptr)
    {
        state.SkipWithError("shader creation failed");
        return;
    }
    shader->m_cellSize = 1.0f;
    g_shadowMapEntries.clear();
    g_frameShadowLights.clear();
    for (UInt32 i = 0; i < lightCount; ++i)
    {
        ObjectRef<Light> light = particles.m_scene->createObject<Light>();
        light->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(-40.0f + 40.0f * float(i), 60.0f, -60.0f));
        light->m_outerRadius = 200.0f;
        shader->m_lights.pushBack(light);
        *g_shadowMapEntries.emplace(light->m_id) = i;
        *g_frameShadowLights.emplace(light->m_id) = Int32(i);
    }
    RunFrames(state, alive, [&] {
        const ErrorCode code = buffers.compactBuffers(1.0f / 60.0f);
        return code != 0 ? code : shader->shade(*particles.m_scene);
    });
    g_shadowMapEntries.clear();
    g_frameShadowLights.clear();
}
BENCHMARK(BM_ParticleLightingShade)
    ->ArgNames({"capacity", "alive", "lights", "width"})
    ->Args({100000, 50000, 1, 960})
    ->Args({100000, 50000, 3, 960})
    ->Args({100000, 50000, 1, 1920})
    ->Args({100000, 50000, 3, 1920})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunRenderingBenchmarks(argc, argv, "ParticlesBench", 1 << 20); }
