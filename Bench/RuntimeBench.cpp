// Project file reading and writing, and the node lookups the runtime does every frame.
#include "Framework/Archive.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodePropertyRegistration.h"
#include "Framework/Runtime/Runtime.h"

#include <benchmark/benchmark.h>

#include <glm/vec3.hpp>

using namespace Framework;
using namespace Framework::Runtime;

namespace BenchNodes
{
// The node type that fills the benchmark projects. Its members cover a float, a vector, a bool, an
// integer and a list of node references, so reading and writing pass through five kinds of
// property.
struct Entity : NodeBase
{
    Entity();
    float m_intensity = 1.0f;
    glm::vec3 m_color{0.5f};
    bool m_visible = true;
    UInt32 m_count = 3;
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes;
};
} // namespace BenchNodes

namespace Framework
{
// MakeProject creates its nodes from the hash of this very string, so the two must change
// together.
FW_NAMED_TYPE_RECORD(BenchNodes::Entity, "Runtime::BenchEntityNode");
FW_REGISTER_NODE_FACTORY(BenchNodes::Entity);
} // namespace Framework

BenchNodes::Entity::Entity() : NodeBase(GetTypeRecord<Entity>(), NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE)
{
    // The registered name is the key of the property: MakeProject looks up "m_intensity" by its
    // hash to give it keyframes.
    registerProperty("m_intensity", &m_intensity);
    registerProperty("m_color", &m_color);
    registerProperty("m_visible", &m_visible);
    registerProperty("m_count", &m_count);
    registerProperty("m_meshes", &m_meshes);
}

namespace
{
constexpr UInt32 kLayerCount = 16;

// A project of `nodeCount` nodes over 16 layers, each with a keyframed property of 8 keys and
// a few references to nodes of its layer, written into `archive`.
void MakeProject(UInt32 nodeCount, Archive& archive)
{
    // The static's initialiser runs on the first call alone, so the factory map is built once
    // however many benchmarks make a project. It must come before createInstance, which finds the
    // type by its hashed name.
    static const bool built = (BuildNodeFactoryMap(), true);
    (void)built;
    API runtime;
    auto& project = runtime.m_project;
    for (UInt32 layerId = 0; layerId < kLayerCount; ++layerId)
    {
        Layer& layer = project.getOrCreateLayer(layerId);
        layer.m_id = layerId;
        // The ranges follow each other with a gap of 10: layer 2 has 200 to 290.
        layer.m_firstRange = {0, Int32(layerId * 100), Int32(layerId * 100 + 90)};
    }
    for (UInt32 id = 0; id < nodeCount; ++id)
    {
        // Nodes are dealt out to the layers in turn, so 4096 nodes put 256 in each of the 16.
        Node& node = *Runtime::Internal::Project::getOrCreateNode(project.m_nodes[id % kLayerCount], id).first;
        node.m_id = id;
        node.createInstance(HashName("Runtime::BenchEntityNode"));
        node.setDefaultName();
        auto& entity = static_cast<BenchNodes::Entity&>(*node.m_instance);
        // Only seven different priorities, so SortByPriority meets many ties.
        entity.m_priority = float(id % 7);
        // Steps of 16 stay within the node's layer as long as nodeCount is a multiple of 16. With
        // 256 nodes, node 250 refers to 10, 26 and 42, which like itself are in layer 10.
        for (UInt32 k = 1; k <= 3; ++k)
            entity.m_meshes.add((id + k * kLayerCount) % nodeCount);
        NodeProperty& intensity = entity.m_nodeProperties.at(HashName("m_intensity"));
        intensity.m_flags = NODE_PROPERTY_FLAG_KEYFRAMED;
        for (Int32 frame = 0; frame < 8; ++frame)
        {
            UInt32 position = 0;
            // Keys go in at frames 0, 10, ... 70 with the values 0 to 7. The position handed back
            // tells where the key landed, and the value is written there.
            NodeProperty::insertKeyframe(&intensity, 0, frame * 10, &position);
            intensity.keyframe(0, position).m_value = float(frame);
        }
    }
    runtime.saveToArchive(archive);
}

void ProjectRead(benchmark::State& state)
{
    const auto nodeCount = static_cast<UInt32>(state.range(0));
    Archive archive;
    MakeProject(nodeCount, archive);
    for (auto _ : state)
    {
        // A new runtime for each iteration, so nothing is merged. Its construction and destruction
        // count in the time.
        API runtime;
        if (runtime.loadFromArchive(archive) != ERROR_CODE_NONE)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(runtime.m_project.m_nodes.size());
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(ProjectRead)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// Reading over a project that already holds the file: the merging path of a reload.
void ProjectReload(benchmark::State& state)
{
    const auto nodeCount = static_cast<UInt32>(state.range(0));
    Archive archive;
    MakeProject(nodeCount, archive);
    API runtime;
    // This first, untimed load creates the nodes, so each timed one finds them already there.
    runtime.loadFromArchive(archive);
    for (auto _ : state)
    {
        if (runtime.loadFromArchive(archive) != ERROR_CODE_NONE)
            state.SkipWithError("reload failed");
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(ProjectReload)->Arg(4096)->Unit(benchmark::kMillisecond);

void ProjectWrite(benchmark::State& state)
{
    const auto nodeCount = static_cast<UInt32>(state.range(0));
    // Declared outside the block below, so the loaded project outlives the archive it came from.
    API runtime;
    {
        // The source's member nodes go back to their pool, so the timed writes reuse them
        // rather than timing the pool's first growth.
        Archive source;
        MakeProject(nodeCount, source);
        runtime.loadFromArchive(source);
    }
    for (auto _ : state)
    {
        Archive archive;
        runtime.saveToArchive(archive);
        benchmark::DoNotOptimize(archive.m_root.members().size());
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(ProjectWrite)->Arg(4096)->Unit(benchmark::kMillisecond);

// findNode visits the layers' node maps in order: its cost grows with the layers that hold nodes.
void FindNode(benchmark::State& state)
{
    const UInt32 nodeCount = 4096;
    Archive archive;
    MakeProject(nodeCount, archive);
    API runtime;
    runtime.loadFromArchive(archive);
    UInt32 id = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(runtime.findNode(id));
        // The step is 2481 modulo 4096, an odd number, so all 4096 ids come up before one repeats.
        // It is also 1 modulo 16, so each lookup moves on to the next layer: 0, 2481, 866 lie in
        // layers 0, 1, 2. The time is thus an average over near and far layers.
        id = (id + 2654435761u) % nodeCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FindNode);

void SortByPriority(benchmark::State& state)
{
    const UInt32 nodeCount = 4096;
    Archive archive;
    MakeProject(nodeCount, archive);
    API runtime;
    runtime.loadFromArchive(archive);
    const auto length = static_cast<UInt32>(state.range(0));
    NodeRefBase list;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Sorting leaves the list in order, so it is refilled for each iteration with the timer
        // stopped; otherwise later iterations would sort a sorted list.
        list.clear();
        for (UInt32 i = 0; i < length; ++i)
            list.add((i * 37) % nodeCount);
        state.ResumeTiming();
        list.sortByPriority(runtime);
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(SortByPriority)->Arg(8)->Arg(32)->Arg(256);
} // namespace

BENCHMARK_MAIN();
