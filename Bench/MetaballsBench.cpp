// The particle metaballs on llvmpipe: the metaballs mesh generator (hash build, dilation, Poly6
// field, marching cubes) and the particle field's gather, for 1k, 10k and 100k particles of one
// emitter in a ball whose volume grows with the count (the same density of particles), with the
// dispatches each makes per frame.

#include "Framework/Application.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/MetaballsMeshGenerator.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Procedurals/ProceduralComponents.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Framework;
using Rendering::RenderInterface;

namespace
{
Application g_application;

// Every dispatch, direct or indirect, is counted.
UInt64 g_dispatchCount = 0;
PFNGLDISPATCHCOMPUTEPROC g_realDispatchCompute = nullptr;
PFNGLDISPATCHCOMPUTEINDIRECTPROC g_realDispatchComputeIndirect = nullptr;

void GLAPIENTRY CountDispatch(GLuint x, GLuint y, GLuint z)
{
    ++g_dispatchCount;
    g_realDispatchCompute(x, y, z);
}
void GLAPIENTRY CountDispatchIndirect(GLintptr offset)
{
    ++g_dispatchCount;
    g_realDispatchComputeIndirect(offset);
}

template <typename T>
void Upload(Rendering::BufferBase& buffer, const std::vector<T>& values)
{
    glNamedBufferSubData(buffer.m_buffer, 0, GLsizeiptr(values.size() * sizeof(T)), values.data());
}

// `count` live particles of slot 0 that never die, uniformly in a ball of 0.05 count^(1/3): about
// one particle per 0.0005 cubic units, a dense blob.
bool SeedBall(Particles::ParticleBuffers& buffers, UInt32 count)
{
    if (buffers.create(count) != 0)
        return false;
    buffers.m_emitterIndexDispenser.allocate();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float radius = 0.05f * std::cbrt(float(count));
    std::vector<Particles::ParticlePosition> positions;
    while (positions.size() < count)
    {
        const glm::vec3 p(unit(random), unit(random), unit(random));
        if (glm::dot(p, p) <= 1.0f)
            positions.push_back({p * radius, 0});
    }
    std::vector<UInt32> alive(count);
    for (UInt32 i = 0; i < count; ++i)
        alive[i] = i;
    Upload(buffers.m_positionBuffer, positions);
    Upload(buffers.m_lifeBuffer, std::vector<float>(count, 1e30f));
    Upload(buffers.m_emitterBuffer, std::vector<UInt32>(count, 0u));
    Upload(buffers.m_aliveListBuffer, alive);
    Upload(buffers.m_aliveListCountBuffer, std::vector<UInt32>{count});
    Upload(buffers.m_deadListCountBuffer, std::vector<UInt32>{0u});
    return buffers.compactBuffers(0.0f) == 0;
}

// An emitter object with SeedBall's particles; none, with the error set, when they cannot be made.
ObjectRef<Emitter> SeededEmitter(benchmark::State& state, Scene& scene, UInt32 count)
{
    const ObjectRef<Emitter> emitter = scene.createObject<Emitter>();
    if (SeedBall(*emitter->getParticleBuffers(), count))
        return emitter;
    state.SkipWithError("the particles could not be made");
    return {};
}

void NextFrame()
{
    glFinish();
    RenderInterface::EndFrame();
    ++g_application.m_frameIndex;
    RenderInterface::BeginFrame();
    Scene::NewFrame();
}

// Frames of `work` (one update of a system), timed with the GPU drained; dispatches per frame as
// a counter. Five frames first, so the read-back has sized the mesh.
template <typename Work>
void RunFrames(benchmark::State& state, UInt32 particles, Work&& work)
{
    for (int i = 0; i < 6; ++i)
    {
        NextFrame();
        if (work() != 0)
        {
            state.SkipWithError("the update failed");
            return;
        }
    }
    glFinish();
    g_realDispatchCompute = __glewDispatchCompute;
    g_realDispatchComputeIndirect = __glewDispatchComputeIndirect;
    __glewDispatchCompute = CountDispatch;
    __glewDispatchComputeIndirect = CountDispatchIndirect;
    g_dispatchCount = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        NextFrame();
        state.ResumeTiming();
        const ErrorCode code = work();
        glFinish();
        if (code != 0)
        {
            state.SkipWithError("the update failed");
            break;
        }
    }
    __glewDispatchCompute = g_realDispatchCompute;
    __glewDispatchComputeIndirect = g_realDispatchComputeIndirect;
    state.SetItemsProcessed(Int64(state.iterations()) * particles);
    state.counters["dispatches"] = benchmark::Counter(double(g_dispatchCount) / double(std::max<Int64>(state.iterations(), 1)));
}

void BM_MetaballsMesh(benchmark::State& state)
{
    const UInt32 count = UInt32(state.range(0));
    auto scene = std::make_unique<Scene>();
    const ObjectRef<Emitter> emitter = SeededEmitter(state, *scene, count);
    if (!emitter.isValid())
        return;
    Geometry::GeometrySystem geometry;
    const ObjectRef<Mesh> mesh = scene->createObject<Mesh>();
    auto* metaballs = geometry.createComponent<Geometry::MetaballsMeshGenerator>(mesh);
    metaballs->m_particleEmitter.m_emitterRef = emitter;
    metaballs->m_particleEmitter.m_emitterMask = 0xFFFFFFFF;
    metaballs->m_cellSize = 0.025f;
    metaballs->m_isoSurfaceThreshold = 2.5f;
    RunFrames(state, count, [&] {
        geometry.m_meshIds.pushBack(mesh->m_id);
        return geometry.update(*scene, 0.0f);
    });
    state.counters["triangles"] = metaballs->m_triangleCount;
    geometry.release();
    scene.reset();
    for (DynamicMesh& record : g_dynamicMeshes)
        record.release();
    g_dynamicMeshes.clear();
    g_generatedMeshes.clear();
}
BENCHMARK(BM_MetaballsMesh)->ArgNames({"particles"})->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The gather alone: the snippet then visits the first 256 at every point it is sampled at.
void BM_ParticleFieldGather(benchmark::State& state)
{
    const UInt32 count = UInt32(state.range(0));
    auto scene = std::make_unique<Scene>();
    const ObjectRef<Emitter> emitter = SeededEmitter(state, *scene, count);
    if (!emitter.isValid())
        return;
    Procedurals::ProceduralSystem procedurals;
    const ObjectRef<Procedural> field = scene->createObject<Procedural>();
    auto* particles = procedurals.createComponent<Procedurals::ParticlesProceduralComponent>(field);
    Particles::ParticleEmitter entry;
    entry.m_emitterRef = emitter;
    entry.m_emitterMask = 0xFFFFFFFF;
    particles->m_emitters.pushBack(entry);
    RunFrames(state, count, [&] { return particles->installComponentState(*scene); });
    procedurals.release();
    scene.reset();
}
BENCHMARK(BM_ParticleFieldGather)->ArgNames({"particles"})->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    if (!ZorvaBench::CreateGLContext("MetaballsBench") || Rendering::Initialize(256, 256, 1 << 22) != 0 ||
        Internal::CreateShaderRegistries() != 0 || Rendering::VertexDataStore::Create(1 << 16, 1 << 16, 16, 16) != 0 ||
        Scene::CreateDefaultMeshes() != 0)
    {
        std::fprintf(stderr, "no OpenGL 4.5 core context\n");
        return 1;
    }
    RenderInterface::BeginFrame();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Scene::DestroyDefaultMeshes();
    Rendering::VertexDataStore::Destroy();
    Internal::DestroyShaderRegistries();
    return Rendering::Terminate() == 0 ? 0 : 1;
}
