// Node property costs on the paths that run per frame (saving and restoring keyframed values,
// evaluating tracks) and at project load (filling tracks).
#include "Tests/Runtime/NodePropertyTestNode.h"

#include <benchmark/benchmark.h>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// The per-frame update saves a keyframed value into a scratch archive and restores it afterwards.
void BM_SaveRestoreVec3(benchmark::State& state)
{
    PropertyTest::TestNode node;
    NodeProperty& record = node.getProperty(HashName("m_position"));
    Archive scratch;
    for (auto _ : state)
    {
        scratch.reset();
        Archive::Value& object = scratch.m_root.createValueForKey(Archive::Key("m_position"));
        record.m_serializeFunction(&record, &scratch, &object);
        node.m_position.x += 1.0f;
        record.m_deserializeFunction(&node, &record, &object);
    }
    benchmark::DoNotOptimize(node.m_position);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveRestoreVec3);

void BM_EvaluateKeyframes(benchmark::State& state)
{
    PropertyTest::TestNode node;
    NodeProperty& record = node.getProperty(HashName("m_blendAmount"));
    const Int32 count = static_cast<Int32>(state.range(0));
    for (Int32 i = 0; i < count; ++i)
    {
        UInt32 position = 0;
        NodeProperty::insertKeyframe(&record, 0, i * 4, &position);
        record.keyframe(0, position).m_value = static_cast<float>(i % 7);
    }
    float frame = 0.0f;
    float sum = 0.0f;
    for (auto _ : state)
    {
        sum += NodeProperty::evaluateKeyframes(&record, 0, frame);
        frame += 2.5f;
        if (frame > static_cast<float>(count * 4))
            frame = 0.0f;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateKeyframes)->Arg(16)->Arg(1024)->Arg(16384);

// Project files list keys in frame order; the reversed order is the worst case.
void BM_FillTrack(benchmark::State& state)
{
    const bool reversed = state.range(0) != 0;
    const Int32 count = static_cast<Int32>(NODE_PROPERTY_MAX_KEYFRAMES);
    for (auto _ : state)
    {
        PropertyTest::TestNode node;
        NodeProperty& record = node.getProperty(HashName("m_blendAmount"));
        for (Int32 i = 0; i < count; ++i)
            NodeProperty::insertKeyframe(&record, 0, reversed ? count - i : i, nullptr);
        benchmark::DoNotOptimize(record.m_keyframeCount[0]);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FillTrack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
