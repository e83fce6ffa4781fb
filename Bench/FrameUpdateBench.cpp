// One frame of the runtime's update over a project of entity nodes spread on 16 layers that are
// all active: classification, the keyframed property saved, evaluated and restored through the
// frame archive, the dependency walk over three references per node, and the systems.
// BM_CodeModifierOverLayers: one code modifier driving an entity on each of 1 to 32 layers, with
// a script that does nothing, one that takes 30 ms, or none; "runs" counts its runs per frame.
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/NodePropertyRegistration.h"
#include "Framework/Runtime/Runtime.h"

#include <benchmark/benchmark.h>

#include <glm/vec3.hpp>

using namespace Framework;
using namespace Framework::Runtime;

namespace FrameBench
{
struct Entity : NodeBase
{
    Entity();
    void update(APIBase&) override
    {
        benchmark::DoNotOptimize(m_intensity);
        // Shared by all entities, so after a frame it holds the value of whichever entity updated
        // last.
        s_lastIntensity = m_intensity;
    }
    static inline float s_lastIntensity = 0.0f;

    float m_intensity = 1.0f;
    glm::vec3 m_color{0.5f};
    NodeRef<NODE_SYSTEM_SCENE> m_targets;
};
} // namespace FrameBench

namespace Framework
{
FW_NAMED_TYPE_RECORD(FrameBench::Entity, "Runtime::FrameBenchEntityNode");
FW_REGISTER_NODE_FACTORY(FrameBench::Entity);
} // namespace Framework

FrameBench::Entity::Entity() : NodeBase(GetTypeRecord<Entity>(), NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE)
{
    // The registry receives the address of each member, and the benchmarks look "m_intensity" up
    // by this exact string, so a rename has to be made in both places.
    registerProperty("m_intensity", &m_intensity);
    registerProperty("m_color", &m_color);
    registerProperty("m_targets", &m_targets);
}

namespace
{
constexpr UInt32 kLayerCount = 16;

void BM_FrameUpdate(benchmark::State& state)
{
    // The benchmark library calls this function several times, for each argument pair and while it
    // settles the iteration count; the static makes the map once for all those calls.
    static const bool built = (BuildNodeFactoryMap(), true);
    (void)built;
    const UInt32 nodeCount = static_cast<UInt32>(state.range(0));
    const bool keyframed = state.range(1) != 0;
    API runtime;
    Runtime::Internal::Project& project = runtime.m_project;
    for (UInt32 layerId = 0; layerId < kLayerCount; ++layerId)
    {
        Layer& layer = project.getOrCreateLayer(layerId);
        layer.m_id = layerId;
        layer.m_firstRange = {0, 0, 100000};
    }
    for (UInt32 id = 0; id < nodeCount; ++id)
    {
        // The remainder deals ids out to the layers in turn: id 17 lands on layer 1, and 256 nodes
        // give 16 per layer.
        Node& node = *Runtime::Internal::Project::getOrCreateNode(project.m_nodes[id % kLayerCount], id).first;
        node.m_id = id;
        node.m_firstRange = {0, 0, 100000};
        node.createInstance(GetTypeRecord<FrameBench::Entity>().m_hash);
        auto& entity = static_cast<FrameBench::Entity&>(*node.m_instance);
        // The modulo keeps each reference within the ids this loop creates: of 256 nodes, node 255
        // refers to 6, 19 and 32. Ids are stored, so a target may be created later than the node
        // that names it.
        for (UInt32 k = 1; k <= 3; ++k)
            entity.m_targets.add((id * 7 + k * 13) % nodeCount);
        if (!keyframed)
            continue;
        NodeProperty& intensity = entity.getProperty(HashName("m_intensity"));
        intensity.m_flags = NODE_PROPERTY_FLAG_KEYFRAMED;
        for (Int32 frame = 0; frame < 8; ++frame)
        {
            // insertKeyframe reports where the key went, and the value is written there. The keys
            // run from value 0 at time 0 to value 7 at time 70.
            UInt32 position = 0;
            NodeProperty::insertKeyframe(&intensity, 0, frame * 10, &position);
            intensity.keyframe(0, position).m_value = float(frame);
        }
    }
    runtime.m_playbackState = 1;
    double frame = 0.0;
    for (auto _ : state)
    {
        runtime.m_currentFrame = frame;
        // Time runs from 0 to 80 in half steps and then wraps, so most frames fall between two
        // keys and those after 70 lie past the last one.
        frame = frame < 80.0 ? frame + 0.5 : 0.0;
        benchmark::DoNotOptimize(runtime.update());
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(BM_FrameUpdate)->ArgsProduct({{256, 4096}, {0, 1}})->ArgNames({"nodes", "keyframed"})->Unit(benchmark::kMicrosecond);

// The script counts its runs in a global of the script context and hands the count out as V.
const char* const kModifierScripts[] = {
    nullptr,
    "if (typeof benchRuns == 'undefined') benchRuns = 0; benchRuns += 1; V = $V([benchRuns, 0, 0]);",
    "if (typeof benchRuns == 'undefined') benchRuns = 0; benchRuns += 1;"
    "var start = Date.now(); while (Date.now() - start < 30) {} V = $V([benchRuns, 0, 0]);",
};

void BM_CodeModifierOverLayers(benchmark::State& state)
{
    static const bool built = (BuildNodeFactoryMap(), true);
    (void)built;
    const UInt32 layerCount = static_cast<UInt32>(state.range(0));
    // Index 0 is the null script, the baseline without a modifier; range(1) must stay within the
    // three entries.
    const char* script = kModifierScripts[state.range(1)];
    API runtime;
    Runtime::Internal::Project& project = runtime.m_project;
    const auto add = [&](UInt32 layerId, UInt32 id, UInt64 type) -> NodeBase& {
        Node& node = *Runtime::Internal::Project::getOrCreateNode(project.m_nodes[layerId], id).first;
        node.m_id = id;
        node.m_firstRange = {0, 0, 100000};
        node.createInstance(type);
        node.m_instance->m_ownerNode = &node;
        return *node.m_instance;
    };
    for (UInt32 layerId = 0; layerId < layerCount; ++layerId)
    {
        Layer& layer = project.getOrCreateLayer(layerId);
        layer.m_id = layerId;
        layer.m_firstRange = {0, 0, 100000};
        // Entity ids start at 100, which keeps them clear of the modifier's id 1.
        NodeBase& entity = add(layerId, 100 + layerId, GetTypeRecord<FrameBench::Entity>().m_hash);
        if (!script)
            continue;
        entity.setPropertyFlags("m_intensity", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
        // Every entity connects to the same id 1, the modifier node added to layer 0 after this
        // loop.
        entity.getProperty(HashName("m_intensity")).m_modifierConnector->add(1);
    }
    if (script)
        static_cast<CodeModifierNode&>(add(0, 1, HashName("Runtime::CodeModifierNode"))).m_code.m_source = script;
    runtime.m_playbackState = 1;
    double frame = 0.0;
    float firstCount = 0.0f;
    for (auto _ : state)
    {
        runtime.m_currentFrame = frame;
        frame += 1.0;
        benchmark::DoNotOptimize(runtime.update());
        // True after the first iteration only, which gives the count that later runs are measured
        // from.
        if (frame == 1.0)
            firstCount = FrameBench::Entity::s_lastIntensity;
    }
    // Subtracting the first count cancels whatever the script's global started from: 5 after the
    // first frame and 14 after the tenth give 9 / 9 = 1 run per frame. A single iteration would
    // divide by zero.
    if (script && state.iterations() > 1)
        state.counters["runs"] = (FrameBench::Entity::s_lastIntensity - firstCount) / float(state.iterations() - 1);
}
// The slow script shows repeated runs in the time as well: four runs in a frame would take at
// least 120 ms, one run about 30.
BENCHMARK(BM_CodeModifierOverLayers)
    ->Args({32, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({32, 1})
    ->Args({1, 2})
    ->Args({4, 2})
    ->ArgNames({"layers", "script"})
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
