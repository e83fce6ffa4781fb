// The registered node classes as the runtime finds them: by the hash of their full names, with
// pooled creation, the properties of their golden tables, and all of them in one fixture project.
#include "Framework/BlockPool.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/RootNode.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <map>

using namespace Framework;
using namespace Framework::Runtime;

// Walks the engine's registered node classes and checks what the runtime relies on: lookup by the
// hash of the full name, creation from a pool, and properties that match each class's table. Base
// classes must be refused, and enumeration records must keep distinct hashes. One test empties a
// pool by hand to see a failed creation. The last loads a fixture project with one node of each
// class and runs it for some frames. Most loops go over GetEngineNodeClasses, so a newly
// registered class is covered at once and needs a property table and a fixture node.
TEST(NodeRegistry, EveryClassIsFoundByItsFullNameAndGivesItsBlockBackWhenDestroyed)
{
    const auto classes = ZorvaTest::GetEngineNodeClasses();
    // Without this an empty list would pass, as the loop would check nothing.
    ASSERT_FALSE(classes.empty());
    for (const NodeFactoryFunctions* functions : classes)
    {
        const TypeRecord& type = *functions->m_type;
        SCOPED_TRACE(type.m_name);
        // Compares the factory's address, so a second class under the same name hash would show up
        // here.
        EXPECT_EQ(FindNodeFactory(HashName(type.m_name)), functions);
        EXPECT_EQ(type.m_hash, HashName(type.m_name));

        NodeBase* node = functions->m_create();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->m_typeRecord, &type);
        EXPECT_TRUE(node->m_isEnabled);
        EXPECT_EQ(node->m_priority, 0.0f);
        functions->m_destroy(node);
        NodeBase* again = functions->m_create();
        // The pool hands out the block freed last, so the same address comes back as long as
        // nothing else of the class is created in between. The old pointer is compared, not
        // followed.
        EXPECT_EQ(again, node) << "the block went back to the class's pool";
        functions->m_destroy(again);
    }
}

// What a refused non-finite value falls back to before a finite one entered: the value a new node
// of the class holds, also where a class sets a base class's member after the base registered it.
TEST(NodeRegistry, EveryFloatPropertyKeepsTheValueANewNodeHolds)
{
    for (const NodeFactoryFunctions* functions : ZorvaTest::GetEngineNodeClasses())
    {
        SCOPED_TRACE(functions->m_type->m_name);
        // Created through a node record, as the runtime does, and the record holds the instance
        // while its properties are checked.
        Node node;
        ASSERT_TRUE(node.createInstance(functions->m_type->m_hash));
        for (const auto& [hash, record] : node.m_instance->m_nodeProperties)
        {
            // A count of 0 skips the property. Otherwise m_data, which points at the live member,
            // is read as that many consecutive floats. The comparison is exact, so a NaN default
            // would fail too.
            const UInt32 count = GetNumericComponentCount(record.m_type);
            for (UInt32 c = 0; c < count; ++c)
                EXPECT_EQ(record.m_finiteValue[c], static_cast<const float*>(record.m_data)[c]) << record.m_name << " " << c;
        }
    }
}

TEST(NodeRegistry, BaseClassesAreNoNodeTypes)
{
    const char* const kBases[] = {
        "Runtime::NodeBase",
        "Runtime::ModifierNodeBase",
        "Runtime::CompositingEntityNodeBase",
        "Runtime::CompositingComponentNodeBase",
        "Runtime::ProceduralNodeBase",
        "Runtime::ProceduralEntityNodeBase",
        "Runtime::ProceduralComponentNodeBase",
        "Runtime::TexturingEntityNodeBase",
        "Runtime::TexturingComponentNodeBase",
        "Runtime::GeneratorNodeBase",
        "Runtime::LightingEntityNodeBase",
        "Runtime::LightingComponentNodeBase",
        "Runtime::ShadingEntityNodeBase",
        "Runtime::ShadingComponentNodeBase",
        "Runtime::GeometryEntityNodeBase",
        "Runtime::GeometryComponentNodeBase",
        "Runtime::ParticleEntityNodeBase",
        "Runtime::ParticleEmitterNodeBase",
        "Runtime::ParticleComponentNodeBase",
        "Runtime::SplineEntityNodeBase",
        "Runtime::SplineComponentNodeBase",
        "Runtime::SceneEntityNodeBase",
        "Runtime::SceneComponentNodeBase",
    };
    // The lookup map has to exist first; otherwise a failed lookup would not show that the base
    // class is absent from it.
    ZorvaTest::EnsureNodeFactoryMap();
    ZorvaTest::LogCapture capture;
    for (const char* base : kBases)
    {
        // A fresh record for each name, so the null check cannot be affected by an earlier
        // attempt.
        Node record;
        EXPECT_FALSE(record.createInstance(HashName(base))) << base;
        EXPECT_EQ(record.m_instance, nullptr) << base;
    }
    // The message gives the type as a decimal hash, since the name cannot be recovered from a hash
    // that is not registered. One of the bases stands for the rest.
    EXPECT_TRUE(capture.contains("Node of unrecognized type `" + std::to_string(HashName("Runtime::SceneEntityNodeBase")) +
                                 "' was supplied (0x4: Invalid data)"));
}

TEST(NodeRegistry, EnumerationRecordsReadEnumWithTheHashOfTheirFullName)
{
    // Keeps the name a record shows apart from the full name its hash is made from; for
    // enumerations the two differ.
    struct Case
    {
        const TypeRecord& record;
        const char* fullName;
        const char* name;
        UInt32 size;
    };
    const Case cases[] = {
        {GetTypeRecord<ModifierNodeBase::Operation>(), "Runtime::ModifierNodeBase::Operation", "enum", 4},
        {GetTypeRecord<CombinerNode::CombineMode>(), "Runtime::CombinerNode::CombineMode", "enum", 4},
        {GetTypeRecord<TimeModifierNode::UpdateMode>(), "Runtime::TimeModifierNode::UpdateMode", "enum", 4},
        // Value structures and classes keep their names.
        {GetTypeRecord<BeatModifierNode::Function>(), "Runtime::BeatModifierNode::Function",
         "Runtime::BeatModifierNode::Function", 1},
        {GetTypeRecord<ModifierNodeBase>(), "Runtime::ModifierNodeBase", "Runtime::ModifierNodeBase",
         sizeof(ModifierNodeBase)},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.record.m_name, c.name) << c.fullName;
        // All three enumerations show "enum", so the hash is what tells them apart.
        EXPECT_EQ(c.record.m_hash, HashName(c.fullName)) << c.fullName;
        EXPECT_EQ(c.record.m_size, c.size) << c.fullName;
    }
}

TEST(NodeRegistry, AnExhaustedPoolMakesNoNodeAndLeavesTheRecordAsItWas)
{
    ZorvaTest::NodeTestRuntime kit;
    // Created while the pool still works, so the record below has an instance to lose.
    NodeBase* node = kit.create<ConstantModifierNode>();
    ASSERT_NE(node, nullptr);

    // No free block and no chunk to be had, as when the heap refuses one.
    using Pool = BlockPool<ConstantModifierNode>;
    void* const head = Pool::s_head;
    const UInt32 chunkCount = Pool::s_chunkCount;
    // A null head means no free block, and a chunk count past the highest index keeps the pool
    // from adding a chunk. Both are needed, or the creation would succeed.
    Pool::s_head = nullptr;
    Pool::s_chunkCount = Pool::kMaxChunkIndex + 1;
    EXPECT_EQ(Runtime::CreateNode<ConstantModifierNode>(), nullptr);
    EXPECT_FALSE(kit.recordOf(*node).createInstance(GetTypeRecord<ConstantModifierNode>().m_hash));
    // A failed creation must not release or replace the instance that the record already holds.
    EXPECT_EQ(kit.recordOf(*node).m_instance, node);
    // Put back before the runtime is destroyed, because its node returns to this same pool. The
    // checks above are EXPECTs, which do not leave the test early, so these lines are reached.
    Pool::s_head = head;
    Pool::s_chunkCount = chunkCount;
}

TEST(NodeRegistry, EveryClassMatchesItsPropertyTable)
{
    for (const NodeFactoryFunctions* functions : ZorvaTest::GetEngineNodeClasses())
    {
        const TypeRecord& type = *functions->m_type;
        const ZorvaTest::PropertyTable* table = ZorvaTest::FindPropertyTable(type.m_hash);
        if (table == nullptr)
        {
            // Reports and goes on, so one run lists all classes that lack a table.
            ADD_FAILURE() << type.m_name << " has no property table";
            continue;
        }
        // A new node for each comparison, because the default column is checked against live
        // values.
        NodeBase* node = functions->m_create();
        ASSERT_NE(node, nullptr) << type.m_name;
        EXPECT_TRUE(ZorvaTest::MatchesPropertyTable(*node, table->m_rows));
        functions->m_destroy(node);
    }
}

TEST(NodeRegistry, TheFixtureProjectHoldsOneNodeOfEachClassAndRuns)
{
    // As at start-up: procedural and material nodes keep snippets there.
    ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
    // Destroys the registries on any way out, including a failed ASSERT. It is declared before the
    // runtime, so it is destroyed after it, when the nodes that keep snippets there are gone. It
    // comes after the creation, so a failed creation is not undone.
    struct RegistryScope
    {
        ~RegistryScope() { Framework::Internal::DestroyShaderRegistries(); }
    } registryScope;
    // Starts before the project loads, so messages from loading count as well as those from the
    // frames.
    ZorvaTest::LogCapture capture;
    ZorvaTest::NodeTestRuntime kit;
    ASSERT_EQ(kit.load(ZORVA_SOURCE_DIR "/Tests/Nodes/Data/NodeClasses.zorva"), 0);
    EXPECT_FALSE(capture.contains("unrecognized type"));

    // Counts instances by type hash over all layers, leaving out records without an instance.
    std::map<UInt64, UInt32> counts;
    for (const auto& [layerId, nodes] : kit.m_runtime.m_project.m_nodes)
        for (const auto& [id, node] : nodes)
            if (node.m_instance)
                ++counts[node.m_instance->m_typeRecord->m_hash];
    // Indexing the map gives 0 for a class that is absent, so a missing node fails just as a
    // duplicate does. The message prints the id to put into the fixture.
    for (const NodeFactoryFunctions* functions : ZorvaTest::GetEngineNodeClasses())
        EXPECT_EQ(counts[functions->m_type->m_hash], 1u)
            << functions->m_type->m_name << " (\"m_nodeTypeId\": \"" << functions->m_type->m_hash
            << "\") should have one node in the fixture";

    // Two consecutive frames and then a jump to 48, so nodes are run both step by step and across
    // a gap.
    for (double frame : {1.0, 2.0, 48.0})
        EXPECT_EQ(kit.runFrame(frame), 0) << frame;
    EXPECT_EQ(capture.failureCount(), 0u);
}
