// Instance capture and view culling on the thread pool, and one frame's segment building,
// encoding and drawing (depth pre-pass and default pass) of 10k instances on the GPU.

#include "Framework/Application.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// No application loop runs here, so BM_EncodeAndDraw sets the window size itself before start-up
// and steps the frame index at the end of each iteration.
Application g_application;

// Looks from the origin down -z, and 16:9 matches the 320 x 180 target of BM_EncodeAndDraw. The
// far distance of 200 lies beyond both benchmarks' cubes: FillScene's largest radius is 2 + 999 *
// 0.15 = 151.85, so there the culling is decided by direction, not by distance.
Camera MakeCamera()
{
    Camera camera;
    camera.m_eye = glm::vec3(0.0f, 0.0f, 0.0f);
    camera.m_target = glm::vec3(0.0f, 0.0f, -1.0f);
    camera.m_aspectRatio = 16.0f / 9.0f;
    camera.m_fieldOfView = 0.8f;
    camera.m_near = 0.1f;
    camera.m_far = 200.0f;
    return camera;
}

// `count` unit cubes on a spiral around the camera: about half of them in view.
void FillScene(Scene& scene, UInt32 count, UInt32 seed)
{
    // One mesh is shared by all instances and carries just bounds and an index count. No vertices
    // are uploaded, so a scene filled this way is fit for capture and culling but not for drawing.
    ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
    mesh->m_indexCount = 36;
    mesh->m_boundsMin = glm::vec3(-0.5f);
    mesh->m_boundsMax = glm::vec3(0.5f);
    for (UInt32 i = 0; i < count; ++i)
    {
        // 2.39996 is the golden angle in radians, which spreads successive cubes evenly around the
        // camera. The seed continues the sequence from one scene to the next, so the scenes do not
        // repeat the same directions.
        const float angle = float(i + seed) * 2.39996f;
        // 7919 shares no factor with 1000, so 1000 successive cubes take 1000 different radii, in
        // scattered order: with seed 0, cube 0 lies at 2.0 and cube 1 at 2 + 919 * 0.15 = 139.85.
        // Seeds that are multiples of 25000 leave the radii as they are and change the angles
        // alone.
        const float radius = 2.0f + float((i * 7919u + seed) % 1000) * 0.15f;
        ObjectRef<Transform> transform = scene.createObject<Transform>();
        transform->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(radius * std::sin(angle),
                                                                         float(i % 17) - 8.0f, radius * std::cos(angle)));
        ObjectRef<Instance> instance = scene.createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
    }
}

// A scene holds at most 32768 instances: larger counts are spread over scenes of 25k.
void BM_CaptureAndCull(benchmark::State& state)
{
    const UInt32 total = UInt32(state.range(0));
    std::vector<std::unique_ptr<Scene>> scenes;
    for (UInt32 done = 0; done < total;)
    {
        // 100000 instances make four scenes of 25000, seeded 0, 25000, 50000 and 75000; 10000 make
        // a single scene.
        const UInt32 count = std::min(total - done, 25000u);
        scenes.push_back(std::make_unique<Scene>());
        FillScene(*scenes.back(), count, done);
        done += count;
    }
    // hardware_concurrency may return 0 when the count is unknown; the lower bound of 2 covers
    // that case too.
    ThreadPool::Create(std::max(2u, std::thread::hardware_concurrency()));
    const Camera camera = MakeCamera();
    UInt32 visible = 0;
    for (auto _ : state)
    {
        // Rewound once per iteration, ahead of the first scene and not between scenes, so that an
        // iteration stands for one frame over the whole set.
        GeometryBuffer::RewindScratchArrays();
        // Starts again in each iteration, so the counter reports one frame's visible instances and
        // not a sum that grows with the iteration count.
        visible = 0;
        for (const auto& scene : scenes)
        {
            RenderInstance* instances = nullptr;
            UInt32 count = 0;
            if (CaptureVisibleInstances(*scene, camera, instances, count) != 0)
            {
                state.SkipWithError("capture failed");
                break;
            }
            visible += count;
            benchmark::DoNotOptimize(instances);
        }
    }
    // Counts the instances tested, not those found visible, so the rate stays comparable when the
    // camera or the layout changes.
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["visible"] = visible;
    // The workers go before the scratch arrays, so no pool is left that could still write to them
    // when they are freed.
    ThreadPool::Destroy();
    GeometryBuffer::FreeScratchArrays();
}
// Wall time is the measure because the work is spread over the pool; the default processor time
// covers the main thread alone.
BENCHMARK(BM_CaptureAndCull)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of the fill's drawing of 10k cubes at 320 x 180: segments, the depth pre-pass's
// encoding and draw, the main clear and the default pass's encoding and draw, until the GPU is done.
void BM_EncodeAndDraw(benchmark::State& state)
{
    const UInt32 count = UInt32(state.range(0));
    g_application.m_windowWidth = 320;
    g_application.m_windowHeight = 180;
    // Each step returns 0 on success, and the chain stops at the first failure. The later steps
    // build on the earlier ones, and the teardown at the end of the function runs in exactly the
    // reverse order.
    if (Initialize(0x8000, 256, 1 << 20) != 0 || VertexDataStore::Create(1 << 16, 1 << 16, 16, 0x8000) != 0 ||
        SamplerState::CreateDefaultSamplerStates() != 0 || GeometryBuffer::CreateBuffers(320, 180) != 0 ||
        Scene::CreateDefaultMeshes() != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    RenderInterface::BeginFrame();
    GeometryBuffer::FlushAllocFlags();
    ThreadPool::Create(std::max(2u, std::thread::hardware_concurrency()));
    auto scene = std::make_unique<Scene>();
    const ObjectRef<Mesh> cube = scene->createCubeMesh();
    // A master copy, built once outside the timing. Each iteration draws from its own copy, so it
    // starts from the same order and values whatever the previous one did to its array.
    std::vector<RenderInstance> source(count);
    for (UInt32 i = 0; i < count; ++i)
    {
        RenderInstance& instance = source[i];
        instance = {};
        instance.m_firstIndex = cube->m_firstIndex;
        instance.m_baseVertex = cube->m_baseVertex;
        instance.m_indexCount = cube->m_indexCount;
        instance.m_opacity = 1.0f;
        instance.m_alphaTexture = -1;
        instance.m_meshId = -1;
        instance.m_materialId = -1;
        // A grid of 100 columns at z = -30; the integer division gives the row. Instance 250 is
        // column 50, row 2, at x = 0 and y = -11.5. The scale applies before the translation, so
        // it shrinks the cubes and leaves their spacing alone.
        instance.m_worldMatrix = glm::scale(
            glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 100) * 0.4f - 20.0f, float(i / 100) * 0.25f - 12.0f, -30.0f)),
            glm::vec3(0.1f));
        instance.m_previousWorldMatrix = instance.m_worldMatrix;
        // Instances 0, 3, 6 and so on are double-sided, which gives the segment building two kinds
        // to separate. The loops below read the flag from a segment's first instance, so they rely
        // on a segment never mixing the two.
        instance.m_flags = i % 3 == 0 ? RENDER_INSTANCE_FLAG_DOUBLE_SIDED : 0u;
    }
    s_currentCamera = MakeCamera();
    GeometryBufferProgram& depthProgram = g_geometryBufferProgram;

    for (auto _ : state)
    {
        RenderInterface::BeginFrame();
        GeometryBuffer::RewindScratchArrays();
        // Taken after the rewind and refilled in each iteration; this copying is part of the
        // measured time.
        RenderInstance* instances = AllocateRenderInstances(count);
        std::copy(source.begin(), source.end(), instances);
        Rendering::Internal::ViewConstants::GetInstance().update();
        UInt32 segmentCount = 0;
        const RenderSegment* segments = BuildRenderSegments(instances, count, segmentCount);

        // Taken before the passes change the pipeline state, program and double-sided flag, so
        // that restore() can put them back at the frame's end.
        const RenderStateSnapshot snapshot;
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
        RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT | RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT);
        for (UInt32 s = 0; s < segmentCount; ++s)
        {
            const UInt32 n = segments[s].getCount();
            const BufferRange drawCommands = RenderInterface::AllocateDrawCommands(n);
            const BufferRange meshData = RenderInterface::AllocateConstantBuffer<MeshData>(n);
            // This context takes the whole array and the segment's start index, whereas draw() in
            // the default pass takes a pointer to the segment's first instance.
            PreviousMeshDataContext previous{instances, segments[s].getStart(), nullptr, false};
            GeometryBuffer::WriteDepthPassCommands(drawCommands, meshData, previous);
            RenderInterface::s_doubleSided = (instances[segments[s].getStart()].m_flags & RENDER_INSTANCE_FLAG_DOUBLE_SIDED) != 0;
            RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
            RenderInterface::s_program = &depthProgram;
            // Binds just the range allocated for this segment, so it has to be set again for each
            // segment, before the submit.
            depthProgram.setResource(depthProgram.MeshDataBuffer,
                                     ShaderResourceAccess{meshData.m_texture, nullptr, 0, meshData.m_start, meshData.m_count});
            RenderInterface::Submit(drawCommands);
        }
        depthProgram.reflect();
        RenderInterface::s_doubleSided = false;
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_clearColorPipelineState;
        // Clears colour alone: the depth written by the pre-pass has to survive for the default
        // pass.
        RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT);
        for (UInt32 s = 0; s < segmentCount; ++s)
        {
            RenderInterface::s_doubleSided = (instances[segments[s].getStart()].m_flags & RENDER_INSTANCE_FLAG_DOUBLE_SIDED) != 0;
            segments[s].getRenderPass()->draw(&instances[segments[s].getStart()], segments[s].getCount());
        }
        RenderInterface::s_doubleSided = false;
        snapshot.restore();
        // Waits for the GPU inside the timed loop; without it the wall time would cover little
        // more than handing over the commands.
        glFinish();
        RenderInterface::EndFrame();
        ++g_application.m_frameIndex;
    }
    state.SetItemsProcessed(state.iterations() * count);

    ThreadPool::Destroy();
    GeometryBuffer::FreeScratchArrays();
    scene.reset();
    Scene::DestroyDefaultMeshes();
    GeometryBuffer::DestroyBuffers();
    SamplerState::DestroyDefaultSamplerStates();
    VertexDataStore::Destroy();
    Terminate();
}
BENCHMARK(BM_EncodeAndDraw)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "RenderPassBench"); }
