#include "Framework/NodeFactory.h"

#include "NodeFactoryTestNodes.h"

#include <gtest/gtest.h>

using namespace Framework;

namespace
{
Runtime::NodeBase* CreateFirst() { return reinterpret_cast<Runtime::NodeBase*>(1); }
Runtime::NodeBase* CreateSecond() { return reinterpret_cast<Runtime::NodeBase*>(2); }
void DestroyNothing(Runtime::NodeBase*) {}

const TypeRecord kDuplicateA{"Duplicate", HashName("Duplicate"), 8};
const TypeRecord kDuplicateB{"Duplicate", HashName("Duplicate"), 8};
} // namespace

TEST(NodeFactory, MapIsBuiltFromRegistrationsMadeBeforeMain)
{
    RegisterNodeFactory(&kDuplicateA, &CreateFirst, &DestroyNothing);
    RegisterNodeFactory(&kDuplicateB, &CreateSecond, &DestroyNothing);
    // Newest first: the first registration is the later one on the list.
    const NodeFactory* head = g_nodeFactoryList.load();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->m_type, &kDuplicateB);
    ASSERT_NE(head->m_next, nullptr);
    EXPECT_EQ(head->m_next->m_type, &kDuplicateA);
    BuildNodeFactoryMap();
    EXPECT_EQ(g_nodeFactoryList.load(), nullptr);

    // Registered in a source file that nothing references.
    const NodeFactoryFunctions* unreferenced = FindNodeFactory(HashName(ZorvaTest::kUnreferencedNodeName));
    ASSERT_NE(unreferenced, nullptr);
    Runtime::NodeBase* node = unreferenced->m_create();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(reinterpret_cast<ZorvaTest::UnreferencedTestNode*>(node)->m_value, 42u);
    unreferenced->m_destroy(node);
    EXPECT_EQ(unreferenced->m_create(), node); // the block went back to the class's pool
    unreferenced->m_destroy(node);

    // Two classes with one hash: the first registered wins.
    const NodeFactoryFunctions* duplicate = FindNodeFactory(HashName("Duplicate"));
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(duplicate->m_create, &CreateFirst);
    EXPECT_EQ(duplicate->m_type, &kDuplicateA);

    EXPECT_EQ(FindNodeFactory(HashName("NeverRegistered")), nullptr);
    ClearNodeFactoryMap();
    EXPECT_EQ(FindNodeFactory(HashName("Duplicate")), nullptr);
}
