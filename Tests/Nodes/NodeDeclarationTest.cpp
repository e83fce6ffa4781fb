// How a node class's constructor declares its properties, checked with the golden-table matcher
// that the node families' tables use.
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

namespace NodeDeclarationTest
{
using namespace Framework;
using namespace Framework::Runtime;

// Declares a small two-level node class and checks what its constructors leave in the property
// tables of a node. Base registers two properties; Declared then removes one, adds its own with
// ranges, groups and flags, and amends what the base registered. The first test compares a fresh
// node with a correct table and looks into the records behind it. The second compares a node with
// a deliberately wrong table and checks the messages, since the node families' tables rely on the
// same matcher.
struct Base : NodeBase
{
    // Takes the type record from the derived class, so the node carries the record of the final
    // class. This body runs before Declared's, which puts the base properties first in the order.
    explicit Base(const TypeRecord& type) : NodeBase(type, NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE)
    {
        FW_NODE_PROPERTY(m_shared).group("Shared properties");
        FW_NODE_PROPERTY(m_dropped).help("Not every class keeps this one.");
    }

    // Member initializers run before the constructor body, so the value is already in place when
    // the property is registered.
    float m_shared = 0.5f;
    bool m_dropped = true;
};

struct Declared : Base
{
    // Defined further down, after the type record that its initializer asks for.
    Declared();

    float m_amount = 0.1f;
    UInt32 m_iterations = 8;
    glm::vec3 m_direction{0.0f, -1.0f, 0.0f};
    glm::uvec3 m_grid{16, 16, 16};
    ModifierNodeBase::Operation m_operation = ModifierNodeBase::OPERATION_MULTIPLY;
    // The line break must come through unescaped in the default text, as the table row for m_label
    // expects.
    std::string m_label = "a\nb";
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes{CONNECTOR_MODE_MULTIPLE};
    AssetRef<ASSET_TYPE_TEXTURE> m_texture;
};
} // namespace NodeDeclarationTest

namespace Framework
{
// The registered name is independent of the C++ name; the record sits in Framework while the class
// lives in its own namespace.
FW_NAMED_TYPE_RECORD(NodeDeclarationTest::Declared, "Test::Declared");
} // namespace Framework

namespace NodeDeclarationTest
{
Declared::Declared() : Base(GetTypeRecord<Declared>())
{
    // Base gave this property index 1. Removing it before anything else is registered lets
    // m_amount take that index.
    removeProperty("m_dropped");
    FW_NODE_PROPERTY(m_amount, 0.0f, 1.0f).help("How much.");
    FW_NODE_PROPERTY(m_iterations, 1, 1024).flags(NODE_PROPERTY_FLAG_HIDDEN);
    FW_NODE_PROPERTY(m_direction, -1.0f, 1.0f);
    FW_NODE_PROPERTY(m_grid, 1, 512).group("Grid");
    FW_NODE_PROPERTY(m_operation).combo(Enumerations::ModifierNodeBaseOperation);
    FW_NODE_PROPERTY(m_label).flags(NODE_PROPERTY_FLAG_NO_UNDO);
    FW_NODE_PROPERTY(m_meshes);
    FW_NODE_PROPERTY(m_texture);
    // What a class says about keys it does not hold changes nothing.
    DeclaredProperty(*this, "m_dropped").help("dropped").group("Gone").flags(NODE_PROPERTY_FLAG_HIDDEN);
    // The key is held here, registered by Base without a help text. The description is added and
    // the base's group stays.
    DeclaredProperty(*this, "m_shared").help("Shared by every class of the family.");
}
} // namespace NodeDeclarationTest

using namespace Framework;
using namespace Framework::Runtime;
using NodeDeclarationTest::Declared;
using ZorvaTest::PropertyRow;

TEST(NodeDeclaration, PropertiesAreRegisteredUnderTheirKeysWithRangesGroupsAndFlags)
{
    Declared node;
    // The columns are index, key, type, default, flags, group, minimum and maximum. Those left out
    // at the end of a row expect no flags, no group and no range.
    const std::vector<PropertyRow> rows = {
        {0, "m_shared", "float", "0.5", 0, "Shared properties"},
        // The removed property's place goes to the next one registered.
        {1, "m_amount", "float", "0.1", 0, nullptr, 0.0, 1.0},
        {2, "m_iterations", "uint", "8", NODE_PROPERTY_FLAG_HIDDEN, nullptr, 1, 1024},
        {3, "m_direction", "glm::vec3", "(0, -1, 0)", 0, nullptr, -1.0, 1.0},
        {4, "m_grid", "glm::uvec3", "(16, 16, 16)", 0, "Grid", 1, 512},
        {5, "m_operation", "Runtime::ModifierNodeBase::Operation", "2"},
        {6, "m_label", "std::string", "a\nb", NODE_PROPERTY_FLAG_NO_UNDO},
        {7, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"},
        {8, "m_texture", "Runtime::AssetRef<Runtime::ASSET_TYPE_TEXTURE>", "none"},
    };
    EXPECT_TRUE(ZorvaTest::MatchesPropertyTable(node, rows));

    // The registration text's range part is never part of a key.
    EXPECT_EQ(node.m_nodeProperties.count(HashName("m_amount, 0.0f, 1.0f")), 0u);
    // The range is passed along with the member, yet the key must stop at the first comma, because
    // lookups hash the bare member name.
    EXPECT_STREQ(node.getProperty(HashName("m_amount")).m_name, "m_amount");
    EXPECT_STREQ(node.getProperty(HashName("m_amount")).m_description, "How much.");
    EXPECT_STREQ(node.getProperty(HashName("m_shared")).m_description, "Shared by every class of the family.");
    EXPECT_EQ(node.getProperty(HashName("m_operation")).m_editUserData, &Enumerations::ModifierNodeBaseOperation);
    // The reference maps hold the address of the member itself, so what is found through the map
    // is the node's own reference.
    EXPECT_EQ(node.m_nodeRefs.at(HashName("m_meshes")), &node.m_meshes);
    EXPECT_EQ(node.m_assetRefs.at(HashName("m_texture")), &node.m_texture);
}

TEST(NodeDeclaration, TheTableMatcherNamesEveryDifference)
{
    Declared node;
    // The matcher reads the live value, so a node changed after construction no longer shows its
    // defaults: "multiple" becomes "multiple 7".
    node.m_meshes.add(7);
    // The m_shared row is wrong in four columns at once, to show that the matcher goes on after
    // the first difference. The m_texture row is correct, and m_direction is left out to test the
    // opposite check, from the node to the table.
    const std::vector<PropertyRow> rows = {
        {1, "m_shared", "float", "0.25", NODE_PROPERTY_FLAG_HIDDEN, "Other"},
        {1, "m_amount", "float", "0.1", 0, nullptr, 0.0, 2.0},
        {2, "m_iterations", "float", "8", NODE_PROPERTY_FLAG_HIDDEN, nullptr, 1, 1024},
        {5, "m_operation", "Runtime::CombinerNode::CombineMode", "2"},
        {7, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"},
        {8, "m_texture", "Runtime::AssetRef<Runtime::ASSET_TYPE_TEXTURE>", "none"},
        {9, "m_missing", "bool", "false"},
    };
    const ::testing::AssertionResult result = ZorvaTest::MatchesPropertyTable(node, rows);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    // Searched as parts of the message, so further differences, such as the omitted m_grid and
    // m_label, do not disturb the test. An enumeration gets its own wording because the type name
    // in its record is just "enum".
    for (const char* expected : {
             "m_shared: index 0, expected 1",
             "m_shared: default \"0.5\", expected \"0.25\"",
             "m_shared: flags 0x0, expected 0x1",
             "m_shared: group \"Shared properties\", expected \"Other\"",
             "m_amount: range float [0.000000, 1.000000] uint [0, 0], expected [0.000000, 2.000000]",
             "m_iterations: type uint, expected float",
             "m_operation: an enumeration other than Runtime::CombinerNode::CombineMode",
             "m_meshes: default \"multiple 7\", expected \"multiple\"",
             "m_missing: not registered",
             "m_direction: registered (index 3) but not in the table",
         })
        EXPECT_NE(message.find(expected), std::string::npos) << expected << "\nin:" << message;
}
