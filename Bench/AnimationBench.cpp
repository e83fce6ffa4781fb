// Animation and skinning: one evaluation of a skeleton's channels and hierarchy walk, and one
// frame's skinning dispatch of a mesh into its dynamic stream.
#include "Framework/Application.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Animation.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/Skinning.h"

#include "GLBenchContext.h"
#include "Tests/Scene/AnimationTables.h"

#include <benchmark/benchmark.h>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The render interface reads the frame index from the running application.
struct BenchApplication : Application
{
} g_application;

// Key k sits at k / 24 s, so the last key, 119, falls at about 4.958 s, slightly short of the five
// seconds.
constexpr UInt32 kKeyCount = 120; // five seconds at 24 keys per second

// A skeleton of `jointCount` nodes (joint i hangs below joint (i - 1) / 2), each driven by a
// translation and a rotation channel and moving one joint of one skin.
UInt32 BuildSkeleton(Scene& scene, UInt32 jointCount, UInt32& skinId)
{
    const ObjectRef<Animation> animation = scene.createObject<Animation>();
    const UInt32 animationId = animation->m_id;
    g_animationData.emplace(animationId);
    skinId = g_skinIds.take();
    SkinData& skin = *g_skinData.emplace(skinId);
    skin.m_inverseBindMatrices.resize(jointCount);
    skin.m_jointMatrices.resize(jointCount);
    std::vector<UInt32> nodes(jointCount);
    for (UInt32 i = 0; i < jointCount; ++i)
    {
        nodes[i] = g_animationNodeIds.take();
        AnimationNode& node = *g_animationNodes.emplace(nodes[i]);
        node.m_scale = glm::dvec3(1.0);
        node.m_jointUses.pushBack({skinId, i});
        // The channels built below drive translation and rotation alone, so the scale has to be
        // set by hand, in the node and in its target.
        g_animationTargets.emplace(nodes[i])->m_scale = glm::dvec3(1.0);
        *g_animationNodeRefCounts.emplace(nodes[i]) = 1;
        // The parent index is smaller than i, so the parent's table entry exists by now. Joints 5
        // and 6 both hang below joint 2; with 64 joints the deepest, 63, reaches the root in six
        // steps (31, 15, 7, 3, 1, 0).
        if (i != 0)
            g_animationNodes.find(nodes[(i - 1) / 2])->m_children.pushBack(nodes[i]);
        g_skinData.find(skinId)->m_inverseBindMatrices[i] = glm::mat4(1.0f);
    }
    AnimationData& data = *g_animationData.find(animationId);
    // Joint 0 is the single root; the others are reachable only through the child lists filled
    // above.
    data.m_rootNodes.pushBack(nodes[0]);
    data.m_skins.pushBack(skinId);
    for (UInt32 i = 0; i < jointCount; ++i)
        for (const Int32 path : {ANIMATION_PATH_TRANSLATION, ANIMATION_PATH_ROTATION})
        {
            // Two channels per joint: 64 joints give 128 channels and 15360 keys.
            AnimationChannel& channel = data.m_channels.emplaceBack();
            channel.m_node = nodes[i];
            channel.m_path = path;
            for (UInt32 k = 0; k < kKeyCount; ++k)
            {
                // Adding the joint index shifts the phase, so neighbouring joints hold different
                // values at the same key: key 10 of joint 2 has the angle 0.6.
                const float angle = 0.05f * float(k + i);
                channel.m_times.pushBack(float(k) / 24.0f);
                const glm::quat q = glm::angleAxis(angle, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
                // Rotations are packed as x, y, z, w by name, because the four-number constructor
                // of glm::quat takes w first by default. Translations keep y at 1 and swing along
                // z.
                channel.m_values.pushBack(path == ANIMATION_PATH_TRANSLATION ? glm::vec4(0.0f, 1.0f, std::sin(angle), 0.0f)
                                                                            : glm::vec4(q.x, q.y, q.z, q.w));
            }
        }
    return animationId;
}

// Channels sampled (binary search, slerp in doubles) and the walk writing joint matrices.
void BM_EvaluateAnimation(benchmark::State& state)
{
    auto scene = std::make_unique<Scene>();
    const UInt32 jointCount = UInt32(state.range(0));
    UInt32 skinId = 0;
    const UInt32 animationId = BuildSkeleton(*scene, jointCount, skinId);
    float time = 0.0f;
    for (auto _ : state)
    {
        Scene::EvaluateAnimation(animationId, time);
        // Advances like a 60 Hz player and wraps at five seconds, so the sampled keys change from
        // one iteration to the next. The last steps before the wrap, such as 299 / 60 = 4.983 s,
        // lie past the final key.
        time = std::fmod(time + 1.0f / 60.0f, 5.0f);
        benchmark::DoNotOptimize(g_skinData.find(skinId)->m_jointMatrices[jointCount - 1]);
    }
    // An item is one joint, which makes the rates for 64 and 256 joints directly comparable.
    state.SetItemsProcessed(state.iterations() * jointCount);
    // The tables are global and outlive the scene, so they are reset before the next run builds
    // its own skeleton.
    scene.reset();
    ZorvaTest::ResetAnimationTables();
}
BENCHMARK(BM_EvaluateAnimation)->Arg(64)->Arg(256);

// One frame of a skinned mesh of `range(0)` vertices with four joints each, out of 64: the
// joint upload, the dispatch and the index copy, finished on the GPU.
void BM_UpdateSkinning(benchmark::State& state)
{
    const UInt32 vertexCount = UInt32(state.range(0));
    // Zero means success for these two calls, while the store's allocate calls below return true
    // for it. The store is only created once Initialize has succeeded.
    if (Initialize(64, 8, 1 << 20) != 0 || VertexDataStore::Create(4 * vertexCount, 4 * vertexCount, vertexCount, 64) != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    VertexDataStore& store = *VertexDataStore::s_instance;
    auto scene = std::make_unique<Scene>();
    UInt32 skinId = 0;
    const UInt32 animationId = BuildSkeleton(*scene, 64, skinId);
    // The pose is computed once, outside the timed loop, so each iteration skins with the same
    // joint matrices and no channel sampling is measured.
    Scene::EvaluateAnimation(animationId, 1.0f);

    std::vector<Vertex> vertices(vertexCount);
    std::vector<VertexSkin> skins(vertexCount);
    for (UInt32 v = 0; v < vertexCount; ++v)
    {
        vertices[v] = {{float(v % 100), float(v / 100), 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
        // The offsets 0, 1, 7 and 13 give four different joints even where they wrap: vertex 60
        // uses 60, 61, 3 and 9. The weights add up to 1.
        skins[v] = {{v % 64, (v + 1) % 64, (v + 7) % 64, (v + 13) % 64}, {0.4f, 0.3f, 0.2f, 0.1f}};
    }
    const ObjectRef<Mesh> mesh = scene->createObject<Mesh>();
    UInt32 skinStart = 0;
    if (!store.allocateVertices(vertexCount, mesh->m_baseVertex) || !store.allocateIndices(3, mesh->m_firstIndex) ||
        !store.allocateSkins(vertexCount, skinStart))
    {
        state.SkipWithError("store allocation failed");
        return;
    }
    // The store hands out positions in elements, but OpenGL wants byte offsets, hence the
    // multiplication by the element size.
    glNamedBufferSubData(store.m_vertexBuffer->m_buffer, GLintptr(mesh->m_baseVertex) * sizeof(Vertex),
                         GLsizeiptr(vertexCount * sizeof(Vertex)), vertices.data());
    glNamedBufferSubData(store.m_skinBuffer->m_buffer, GLintptr(skinStart) * sizeof(VertexSkin),
                         GLsizeiptr(vertexCount * sizeof(VertexSkin)), skins.data());
    // A single triangle keeps the index copy tiny, so the time follows the vertex count.
    mesh->m_indexCount = 3;
    mesh->m_vertexCount = vertexCount;
    SkinInstance instance;
    instance.m_mesh = mesh;
    instance.m_skinStart = skinStart;
    g_skinData.find(skinId)->m_instances.pushBack(instance);

    for (auto _ : state)
    {
        RenderInterface::BeginFrame();
        Scene::UpdateSkinning();
        Scene::FlushDynamicMeshes();
        RenderInterface::EndFrame();
        g_application.m_frameIndex += 1;
        // Waits for the GPU inside the timed region; without it the loop would mostly measure how
        // fast commands are submitted.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * vertexCount);
    // Counts a source vertex and its skin read plus a skinned vertex written, hence two Vertex
    // sizes.
    state.SetBytesProcessed(state.iterations() * vertexCount * (2 * sizeof(Vertex) + sizeof(VertexSkin)));
    // Scene, dynamic meshes and tables go before the store, and Terminate comes last, because the
    // next vertex count runs the whole start-up again.
    scene.reset();
    for (DynamicMesh& record : g_dynamicMeshes)
        record.release();
    g_dynamicMeshes.clear();
    ZorvaTest::ResetAnimationTables();
    VertexDataStore::Destroy();
    Terminate();
}
// Wall-clock time is used since the thread may sleep in glFinish, which CPU time would leave out.
BENCHMARK(BM_UpdateSkinning)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // The context must exist before any benchmark runs, as the skinning one calls OpenGL directly.
    if (!ZorvaBench::CreateGLContext("AnimationBench"))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
