// One frame's modifier walk: a node with eight float properties, each fed by the same chain of
// modifiers (constant -> clamp -> math noise -> combiner), so every modifier runs once and is
// blended into several properties, as in a typical animated material.
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/NodeProperty.h"
#include "Framework/Runtime/Runtime.h"

#include <benchmark/benchmark.h>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// Builds a graph of modifier nodes and times its evaluation. Nodes are created by id and type
// name, and connections refer to the source node's id. Each chain adds four modifiers whose
// combiner feeds all eight colours of one destination node. An iteration resets the modifiers,
// advances the frame and evaluates from the destination. The node factory map must be built before
// the first node is created.
NodeBase& AddNode(API& runtime, UInt32 id, const char* type)
{
    Node& node = *Runtime::Internal::Project::getOrCreateNode(runtime.m_project.m_nodes[0], id).first;
    node.m_id = id;
    node.createInstance(HashName(type));
    return *node.m_instance;
}

// Makes the node with this id an input of the named property. The flag is set first, because the
// next line uses the property's connector without checking it.
void Connect(NodeBase& node, const char* name, UInt32 id)
{
    node.setPropertyFlags(name, NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    node.getProperty(HashName(name)).m_modifierConnector->add(id);
}

void BM_EvaluateModifiers(benchmark::State& state)
{
    // The static initializer runs once per process, although the library calls this function again
    // for each argument and while it settles the iteration count.
    static const bool built = (BuildNodeFactoryMap(), true);
    (void)built;
    API runtime;
    // The destination: a colour modifier has eight vec4 colour properties.
    NodeBase& destination = AddNode(runtime, 0, "Runtime::ColorModifierNode");
    // Node 0 is the destination and chain c takes ids 1 + 4c to 4 + 4c, so the second chain has 5
    // to 8.
    const UInt32 chains = static_cast<UInt32>(state.range(0));
    Vector<ModifierNodeBase*> modifiers;
    UInt32 id = 1;
    for (UInt32 c = 0; c < chains; ++c)
    {
        NodeBase& constant = AddNode(runtime, id, "Runtime::ConstantModifierNode");
        NodeBase& clamp = AddNode(runtime, id + 1, "Runtime::ClampModifierNode");
        auto& math = static_cast<MathModifierNode&>(AddNode(runtime, id + 2, "Runtime::MathModifierNode"));
        NodeBase& combiner = AddNode(runtime, id + 3, "Runtime::CombinerNode");
        math.m_function = MathModifierNode::FUNCTION_PERLIN_NOISE;
        Connect(clamp, "m_value", id);
        // The noise node has no input of its own; it joins the clamped constant only here, as the
        // combiner's second value.
        Connect(combiner, "m_value1", id + 1);
        Connect(combiner, "m_value2", id + 2);
        static const char* const kColors[] = {"m_color0", "m_color1", "m_color2", "m_color3",
                                              "m_color4", "m_color5", "m_color6", "m_color7"};
        // Every chain connects to the same eight colours, so with 16 chains each colour blends 16
        // inputs.
        for (const char* name : kColors)
            Connect(destination, name, id + 3);
        for (UInt32 k = 0; k < 4; ++k)
            modifiers.pushBack(static_cast<ModifierNodeBase*>(runtime.findNode(id + k)->m_instance));
        id += 4;
    }
    double frame = 0.0;
    for (auto _ : state)
    {
        // The reset makes each iteration repeat the whole walk; its cost is part of the time.
        for (ModifierNodeBase* modifier : modifiers)
            ResetModifier(*modifier);
        runtime.m_currentFrame = frame;
        frame += 1.0;
        EvaluateModifiers(runtime, &destination);
        benchmark::DoNotOptimize(static_cast<ColorModifierNode&>(destination).m_colors[0]);
    }
    // Items are modifiers, four per chain, without the destination: 64 for 16 chains and 512 for
    // 128.
    state.SetItemsProcessed(state.iterations() * modifiers.size());
}
BENCHMARK(BM_EvaluateModifiers)->Arg(1)->Arg(16)->Arg(128);
} // namespace

BENCHMARK_MAIN();
