/*
 * Checks the data model beneath the runtime: nodes and layers, the id lists that connect nodes,
 * the names they are given, the tables that hand out ids, and the list that links the runtimes.
 * Tests on nodes build a project by hand through the fixture, the way the reader would, and then
 * look at fields and lookups directly. Ids that such a test wants released later must be claimed
 * by the test itself, since adding a node this way doesn't touch the id tables. Several checks
 * depend on counters and list heads shared by the whole process, so they compare with a state
 * recorded or created at their own start.
 */
#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/Runtime.h"
#include "RuntimeTestNodes.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace Framework
{
// These registrations let createInstance find the test types by the hash of their names.
// ModifierTest.cpp creates entity and component nodes too and doesn't register them itself.
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestEntityNode);
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestComponentNode);
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestRootNode);
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestLogicNode);
} // namespace Framework

using namespace Framework;
using namespace Framework::Runtime;
using namespace ZorvaTest;

namespace
{
// Copies a list into a vector through getId, which hides that the first id is stored apart from
// the others. This lets a test compare contents and order at once.
std::vector<UInt32> Ids(const NodeRefBase& list)
{
    std::vector<UInt32> ids;
    for (UInt32 i = 0; i < list.m_idCount; ++i)
        ids.push_back(list.getId(i));
    return ids;
}

// Each test gets an empty runtime and may spread its nodes over several layers.
class NodeModel : public ::testing::Test
{
protected:
    void SetUp() override { BuildTestNodeFactories(); }

    // A node record of `type` in layer `layerId`, as the project reader makes them.
    Node& addNode(UInt32 layerId, UInt32 id, const char* type, float priority)
    {
        Node& node = *Runtime::Internal::Project::getOrCreateNode(m_runtime.m_project.m_nodes[layerId], id).first;
        node.m_id = id;
        EXPECT_TRUE(node.createInstance(HashName(type)));
        node.m_instance->m_priority = priority;
        // Callers hold on to this reference while they add more nodes, so the maps must not move
        // their records.
        return node;
    }

    API m_runtime;
};
} // namespace

// A list without room for several ids still refuses the id it already holds, but a different id
// takes its place. Multiple and root lists append, and the order of insertion is kept.
TEST(NodeRefList, AddRefusesNoneAndDuplicatesAndSingleListsReplace)
{
    NodeRefBase multiple(NODE_SYSTEM_SCENE, CONNECTOR_MODE_MULTIPLE);
    EXPECT_FALSE(multiple.add(INVALID_ID));
    EXPECT_TRUE(multiple.add(7));
    EXPECT_TRUE(multiple.add(3));
    EXPECT_TRUE(multiple.add(9));
    EXPECT_FALSE(multiple.add(3));
    EXPECT_FALSE(multiple.add(7));
    EXPECT_EQ(Ids(multiple), (std::vector<UInt32>{7, 3, 9}));

    NodeRefBase root(NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT);
    EXPECT_TRUE(root.add(1));
    EXPECT_TRUE(root.add(2));
    EXPECT_EQ(root.m_idCount, 2u);

    NodeRefBase single(NODE_SYSTEM_SPLINE, CONNECTOR_MODE_SINGLE);
    EXPECT_TRUE(single.add(4));
    EXPECT_FALSE(single.add(4));
    EXPECT_TRUE(single.add(5));
    EXPECT_EQ(Ids(single), (std::vector<UInt32>{5}));
    // The one id lives in the list object itself, so replacing it must not allocate the array for
    // further ids.
    EXPECT_EQ(single.m_otherIds, nullptr);

    // Clearing drops the ids but keeps what the list may connect to, so it can be filled again.
    multiple.clear();
    EXPECT_EQ(multiple.m_idCount, 0u);
    EXPECT_EQ(multiple.m_firstId, INVALID_ID);
    EXPECT_EQ(multiple.m_otherIds, nullptr);
    EXPECT_EQ(multiple.m_system, NODE_SYSTEM_SCENE);
    EXPECT_EQ(multiple.m_connectorMode, CONNECTOR_MODE_MULTIPLE);
}

TEST_F(NodeModel, SortByPriorityIsStableUpTo32IdsAndTreatsUnknownNodesAsZero)
{
    addNode(0, 1, "Runtime::TestComponentNode", 2.0f);
    addNode(0, 2, "Runtime::TestComponentNode", 1.0f);
    // Placed in another layer on purpose: sorting has to find nodes by id across layers.
    addNode(3, 3, "Runtime::TestComponentNode", 1.0f);
    addNode(3, 4, "Runtime::TestComponentNode", NAN);

    NodeRefBase list;
    for (UInt32 id : {1u, 2u, 3u})
        list.add(id);
    list.sortByPriority(m_runtime);
    // Nodes 2 and 3 share priority 1 and stay in the order they were added; node 1 with priority 2
    // moves to the end.
    EXPECT_EQ(Ids(list), (std::vector<UInt32>{2, 3, 1}));

    // Ids without nodes (and a NaN priority) count as 0 and keep their order.
    NodeRefBase unknown;
    for (UInt32 id : {40u, 4u, 1u, 30u, 20u})
        unknown.add(id);
    unknown.sortByPriority(m_runtime);
    // The first four all count as 0 and keep their order; node 1 moves behind them with its
    // priority of 2.
    EXPECT_EQ(Ids(unknown), (std::vector<UInt32>{40, 4, 30, 20, 1}));

    // Beyond 32 ids the order among equal priorities is free, but the priorities ascend.
    NodeRefBase longList;
    for (UInt32 id = 100; id < 140; ++id)
    {
        // Spreads the ids over the priorities 0 to 4, eight nodes to each, so there are many ties.
        // Ids 100, 101 and 102 get 0, 2 and 4.
        addNode(1, id, "Runtime::TestComponentNode", float((id * 7) % 5));
        longList.add(id);
    }
    longList.sortByPriority(m_runtime);
    ASSERT_EQ(longList.m_idCount, 40u);
    for (UInt32 i = 1; i < longList.m_idCount; ++i)
        EXPECT_LE(m_runtime.findNode(longList.getId(i - 1))->m_instance->m_priority,
                  m_runtime.findNode(longList.getId(i))->m_instance->m_priority);
}

// The node type decides what its own list accepts: an entity holds one id, a component several of
// its own system, a logic node several of any system, and a root uses the root mode.
TEST_F(NodeModel, BaseSetsUpTheOwnConnectorByNodeTypeAndTitlesFromTheClassName)
{
    struct Case
    {
        const char* type;
        NodeSystem system;
        ConnectorMode mode;
        const char* title;
    };
    // Titles are the class name without a leading "Runtime::"; a name without that prefix is used
    // whole. The root is the exception and calls itself "Root".
    const Case cases[] = {
        {"Runtime::TestEntityNode", NODE_SYSTEM_COUNT, CONNECTOR_MODE_SINGLE, "TestEntityNode"},
        {"Runtime::TestComponentNode", NODE_SYSTEM_GEOMETRY, CONNECTOR_MODE_MULTIPLE, "TestComponentNode"},
        {"TestLogicNode", NODE_SYSTEM_COUNT, CONNECTOR_MODE_MULTIPLE, "TestLogicNode"},
        {"Runtime::TestRootNode", NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT, "Root"},
    };
    for (const Case& c : cases)
    {
        Node node;
        // ASSERT, because the next line dereferences the instance.
        ASSERT_TRUE(node.createInstance(HashName(c.type))) << c.type;
        const NodeBase& instance = *node.m_instance;
        EXPECT_EQ(instance.m_ownerNode, &node);
        ASSERT_NE(instance.m_nodeRef, nullptr);
        EXPECT_TRUE(instance.m_ownsNodeRef);
        EXPECT_EQ(instance.m_nodeRef->m_system, c.system) << c.type;
        EXPECT_EQ(instance.m_nodeRef->m_connectorMode, c.mode) << c.type;
        EXPECT_EQ(instance.m_nodeRef->m_idCount, 0u);
        EXPECT_STREQ(instance.m_title, c.title);
        EXPECT_TRUE(instance.m_isEnabled);
        EXPECT_FALSE(instance.m_isExclusive);
        EXPECT_EQ(instance.m_priority, 0.0f);
    }
    // The title derived from the type record is still the class name, so "Root" is something the
    // instance sets for itself.
    EXPECT_STREQ(GetNodeTitle(GetTypeRecord<TestRootNode>()), "TestRootNode");
}

// The maps are keyed by the hash of the field name and point at the fields inside the instance.
// They are therefore valid only as long as that instance lives.
TEST_F(NodeModel, RegistrationFillsTheReferenceMaps)
{
    Node node;
    ASSERT_TRUE(node.createInstance(HashName("Runtime::TestEntityNode")));
    auto& entity = static_cast<TestEntityNode&>(*node.m_instance);
    EXPECT_EQ(entity.m_assetRefs.at(HashName("m_texture")), &entity.m_texture);
    EXPECT_EQ(entity.m_nodeRefs.at(HashName("m_meshes")), &entity.m_meshes);
    EXPECT_EQ(entity.m_nodeRefs.at(HashName("m_spline")), &entity.m_spline);
    EXPECT_EQ(entity.m_texture.m_assetType, ASSET_TYPE_TEXTURE);
    EXPECT_EQ(entity.m_spline.m_system, NODE_SYSTEM_SPLINE);
    EXPECT_EQ(entity.m_nodeProperties.size(), 8u);
}

TEST_F(NodeModel, CreateInstanceReplacesOnlyOnceTheNewInstanceExists)
{
    // The counter is shared by all tests in the process, so the checks compare with its value at
    // this point and not with zero.
    const int liveBefore = g_liveTestNodes;
    {
        Node node;
        ASSERT_TRUE(node.createInstance(HashName("Runtime::TestEntityNode")));
        NodeBase* first = node.m_instance;
        EXPECT_EQ(g_liveTestNodes, liveBefore + 1);

        ZorvaTest::LogCapture capture;
        // No type has this hash. The call must fail before it touches the old instance, and the
        // message shows the hash in decimal: 0x1234 is 4660.
        EXPECT_FALSE(node.createInstance(0x1234));
        EXPECT_EQ(node.m_instance, first);
        EXPECT_TRUE(capture.contains("Node of unrecognized type `4660' was supplied (0x4: Invalid data)"));

        ASSERT_TRUE(node.createInstance(HashName("Runtime::TestComponentNode")));
        EXPECT_EQ(node.m_instance->m_typeRecord->m_hash, HashName("Runtime::TestComponentNode"));
        EXPECT_EQ(node.m_instance->m_ownerNode, &node);
        // The new instance has replaced the old one, which was destroyed: still one more than at
        // the start.
        EXPECT_EQ(g_liveTestNodes, liveBefore + 1);
    }
    // Destroying the node has destroyed its instance.
    EXPECT_EQ(g_liveTestNodes, liveBefore);
}

// The number in a default name is the low 16 bits of the id plus one, padded to three digits. The
// id 0x00010000 has low bits 0 and gives 001, and 1233 gives 1234 without padding. An id of all
// ones has no number and gives the untitled name.
TEST(ResourceNames, DefaultsAndTruncation)
{
    char name[64];
    const struct
    {
        const char* prefix;
        UInt32 id;
        const char* expected;
    } cases[] = {
        {"Layer", 0x00010000u, "Layer.001"}, {"Layer", 99, "Layer.100"},       {"Camera", 41, "Camera.042"},
        {"Camera", 1233, "Camera.1234"},    {"Asset", 0xFFFFFFFFu, "<untitled>"}, {"Node", 0xFFFEu, "Node.65535"},
    };
    for (const auto& c : cases)
    {
        FormatDefaultName(name, sizeof(name), c.prefix, c.id);
        EXPECT_STREQ(name, c.expected);
    }

    const std::string longName(70, 'n');
    Layer layer;
    EXPECT_STREQ(layer.m_name, "<untitled>");
    layer.setName(longName.c_str());
    // A layer keeps 59 bytes of a name, a node 55.
    EXPECT_EQ(std::string(layer.m_name), longName.substr(0, 59));
    layer.m_id = 4;
    // A null name asks for the default one, here made from id 4.
    layer.setName(nullptr);
    EXPECT_STREQ(layer.m_name, "Layer.005");

    Node node;
    node.setName(longName.c_str());
    EXPECT_EQ(std::string(node.m_name), longName.substr(0, 55));
    // The upper half is the generation and doesn't count: the low half 2 gives 003.
    node.m_id = 0x00020002u;
    node.setDefaultName();
    EXPECT_STREQ(node.m_name, "Node.003");
}

// A name is cut before the character that would not fit whole, so the field holds valid UTF-8.
TEST(ResourceNames, CutsFallBetweenCharacters)
{
    // Leaves two of a node's 55 bytes free, so the characters that follow meet the limit at
    // different points: one of two bytes fits, one of three or four does not.
    const std::string ascii53(53, 'a');
    const struct
    {
        std::string text;
        std::string kept; // of a node's 55 bytes
    } cases[] = {
        {std::string(55, 'a'), std::string(55, 'a')},                       // fits exactly
        {ascii53 + "a\u65E5\u672C", ascii53 + "a"},                        // "日" would take bytes 55 to 57
        {ascii53 + "\u65E5", ascii53},                                      // 56 bytes: its last byte is cut
        {ascii53 + "\u00E9\u00E9", ascii53 + "\u00E9"},                     // two-byte characters, the second cut
        {ascii53 + "\U0001F600", ascii53},                                  // a four-byte character from byte 54
        {std::string(52, 'a') + "\U0001F600", std::string(52, 'a')},       // one whose last byte is cut
        {std::string(60, '\x80'), std::string(55, '\x80')},                 // no UTF-8: cut where it falls
        {std::string(55, 'a') + "\x80", std::string(55, 'a')},              // a stray byte after a whole character
        {ascii53 + "\u00E9\x80", ascii53 + "\u00E9"},
    };
    for (const auto& c : cases)
    {
        Node node;
        node.m_id = 7;
        ZorvaTest::LogCapture log;
        node.setName(c.text.c_str());
        EXPECT_EQ(std::string(node.m_name), c.kept) << c.text;
        // The message is expected exactly when something was cut, and it quotes the shortened
        // name.
        EXPECT_EQ(log.count("Name of node 7 is longer than 55 bytes; cut to `" + c.kept + "'"),
                  c.kept == c.text ? 0u : 1u)
            << c.text;
    }
    Layer layer;
    layer.m_id = 3;
    ZorvaTest::LogCapture log;
    // The three-byte character would need bytes 59 to 61, one of which exists, so it is dropped
    // whole and 58 bytes remain.
    layer.setName((std::string(58, 'a') + "\u65E5").c_str());
    EXPECT_EQ(std::string(layer.m_name), std::string(58, 'a'));
    EXPECT_EQ(log.count("Name of layer 3 is longer than 59 bytes"), 1u);
}

// The upper half of an id is its generation and the lower half its index. An entry stores the
// generation for the next holder in its upper half, and in its lower half either the mark for an
// index in use or the next free index.
TEST(ResourceIdTable, ClaimAndReleaseKeepGenerations)
{
    ResourceIdTable table(8192);
    const UInt32 id = (1u << 16) | 5u;
    EXPECT_TRUE(table.claim(id));
    // The holder has generation 1, so the entry is already prepared for generation 2.
    EXPECT_EQ(table.m_entries[5], (2u << 16) | ResourceIdTable::IN_USE);
    EXPECT_FALSE(table.claim(id));
    EXPECT_FALSE(table.claim((7u << 16) | 5u)); // the index is in use, whatever the generation
    // Index 5 was taken out of the middle of the free list, which still starts at 0.
    EXPECT_EQ(table.m_freeHead, 0u);

    table.release(5);
    // The released index goes to the head of the list and links to the former head, 0.
    EXPECT_EQ(table.m_entries[5], (2u << 16) | 0u);
    EXPECT_EQ(table.m_freeHead, 5u);
    table.release(5); // a second release must not link the index twice
    EXPECT_EQ(table.m_entries[5], (2u << 16) | 0u);

    // Generation 0xFFFF wraps to 0 for the next holder.
    EXPECT_TRUE(table.claim(0xFFFF0005u));
    EXPECT_EQ(table.m_entries[5], ResourceIdTable::IN_USE);

    ResourceIdTable layers(512);
    // The table holds the indices 0 to 511, so 512 is the first one refused.
    EXPECT_FALSE(layers.claim(512));
    EXPECT_FALSE(layers.claim(0xFFFFFFFFu));
    EXPECT_TRUE(layers.claim(511));
    // The upper half shows that an entry never claimed starts at generation 1.
    EXPECT_EQ(layers.m_entries[510], 0x10000u | 0xFFFFu); // unlinked: the list now ends before 511

    // Exhausting a small table empties the free list.
    ResourceIdTable small(3);
    // Takes the tail, then the head, then the last one left, so unlinking is tried at each place
    // in the list.
    EXPECT_TRUE(small.claim(2));
    EXPECT_TRUE(small.claim(0));
    EXPECT_TRUE(small.claim(1));
    EXPECT_EQ(small.m_freeHead, ResourceIdTable::END_OF_LIST);
    // Generation 1 of index 0: a new generation doesn't help while the index is held.
    EXPECT_FALSE(small.claim(0x10000u));
}

TEST_F(NodeModel, LookupsAndRemovalFollowAscendingLayerIds)
{
    Layer& low = m_runtime.m_project.getOrCreateLayer(2);
    low.m_id = 2;
    Layer& high = m_runtime.m_project.getOrCreateLayer(9);
    high.m_id = 9;
    // The same id in two layers. The higher layer is filled first, so that the order of creation
    // can't be what decides the lookup.
    Node& inHigh = addNode(9, 17, "Runtime::TestComponentNode", 0.0f);
    Node& inLow = addNode(2, 17, "Runtime::TestEntityNode", 0.0f);
    EXPECT_EQ(m_runtime.findNode(17), &inLow);
    // The search goes by the node's id, not by its address, which is why a node of the high layer
    // is reported in the low one.
    EXPECT_EQ(m_runtime.findNodeLayer(&inHigh), &low); // the layer that holds the id first
    EXPECT_EQ(m_runtime.findNode(18), nullptr);

    // Nodes and layers made by hand have not claimed their ids; without these claims the later
    // release could not be observed.
    ASSERT_TRUE(m_runtime.m_nodeIds.claim(17));
    ASSERT_TRUE(m_runtime.m_layerIds.claim(9));
    m_runtime.removeNode(inLow);
    // With the lower node gone, the same id now leads to the one in the higher layer.
    EXPECT_EQ(m_runtime.findNode(17), &inHigh);
    EXPECT_EQ(m_runtime.m_project.m_nodes.count(2), 1u); // an emptied inner map stays
    // The released index is the new head of the free list.
    EXPECT_EQ(m_runtime.m_nodeIds.m_freeHead, 17u);

    // Removing a layer takes its nodes and releases its id, even with no nodes left.
    m_runtime.removeLayer(high);
    EXPECT_EQ(m_runtime.findNode(17), nullptr);
    EXPECT_EQ(m_runtime.m_project.m_layers.count(9), 0u);
    EXPECT_EQ(m_runtime.m_layerIds.m_freeHead, 9u);
    // This layer's map of nodes is already empty, and it must disappear along with the layer.
    m_runtime.removeLayer(low);
    EXPECT_TRUE(m_runtime.m_project.m_layers.empty());
    EXPECT_TRUE(m_runtime.m_project.m_nodes.empty());
}

TEST(RuntimeList, RuntimesLinkThemselvesAndShutDownResetsEveryOne)
{
    API first;
    {
        API second;
        API third;
        // A new runtime goes to the head of the list, so the links run from the newest to the
        // oldest: third, second, first.
        EXPECT_EQ(Runtime::Internal::g_runtimeList.load(), &third);
        EXPECT_EQ(third.m_nextRuntime, &second);
        EXPECT_EQ(second.m_nextRuntime, &first);
        first.m_project.getOrCreateLayer(3).m_id = 3;
        second.m_project.getOrCreateAsset(4).m_id = 4;
        // Empties the projects but leaves the runtimes alive and linked; they are destroyed
        // normally afterwards.
        Runtime::Internal::ResetAllRuntimes();
        EXPECT_TRUE(first.m_project.m_layers.empty());
        EXPECT_TRUE(second.m_project.m_assets.empty());
    }
    // Destroying runtimes in any order unlinks them.
    EXPECT_EQ(Runtime::Internal::g_runtimeList.load(), &first);
    // An optional allows this runtime to be destroyed before the one created after it, which plain
    // scopes would not permit.
    std::optional<API> fourth(std::in_place);
    {
        API fifth;
        // The list is fifth, fourth, first at this point, so removing the fourth has to make the
        // fifth point at the first.
        fourth.reset(); // not at the head of the list
        EXPECT_EQ(fifth.m_nextRuntime, &first);
    }
    EXPECT_EQ(Runtime::Internal::g_runtimeList.load(), &first);
}
