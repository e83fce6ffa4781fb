/*
 * Four small node classes give the runtime tests real nodes to create, bind and destroy. Each
 * constructor hands its type record to NodeBase, registers the addresses of its own members as
 * properties and raises one counter that the destructor lowers again. The constructors are defined
 * below the type records because they ask for those records. The counter is an inline variable, so
 * all test sources in a program share it; a test should compare it with an earlier reading.
 */
#pragma once
// Node classes for the runtime tests, registered through the node factory in NodeModelTest.cpp.

#include "Framework/NodeFactory.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/NodePropertyRegistration.h"

#include <glm/vec3.hpp>

#include <string>

namespace ZorvaTest
{
using namespace Framework;
using namespace Framework::Runtime;

// Counts live instances of every test class, so tests can see when one is destroyed.
inline int g_liveTestNodes = 0;

struct TestEntityNode : NodeBase
{
    TestEntityNode();
    ~TestEntityNode() { --g_liveTestNodes; }

    float m_intensity = 1.0f;
    glm::vec3 m_color{0.5f, 0.5f, 0.5f};
    bool m_visible = true;
    std::string m_label = "entity";
    UInt32 m_count = 3;
    AssetRef<ASSET_TYPE_TEXTURE> m_texture;
    // The two references cover both connector modes, multiple here and single below.
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes{CONNECTOR_MODE_MULTIPLE};
    NodeRef<NODE_SYSTEM_SPLINE> m_spline{CONNECTOR_MODE_SINGLE};
};

struct TestComponentNode : NodeBase
{
    TestComponentNode();
    ~TestComponentNode() { --g_liveTestNodes; }

    float m_amount = 0.0f;
};

struct TestRootNode : NodeBase
{
    TestRootNode();
    ~TestRootNode() { --g_liveTestNodes; }

    bool m_useTAA = true;
};

struct TestLogicNode : NodeBase
{
    TestLogicNode();
    ~TestLogicNode() { --g_liveTestNodes; }
};
} // namespace ZorvaTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(ZorvaTest::TestEntityNode, "Runtime::TestEntityNode");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestComponentNode, "Runtime::TestComponentNode");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestRootNode, "Runtime::TestRootNode");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestLogicNode, "TestLogicNode");
} // namespace Framework

namespace ZorvaTest
{
inline TestEntityNode::TestEntityNode() : NodeBase(GetTypeRecord<TestEntityNode>(), NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE)
{
    ++g_liveTestNodes;
    // This registration text carries two numbers after the member name, unlike the others; the
    // default of 1 lies between them.
    registerProperty("m_intensity, 0.0f, 10.0f", &m_intensity);
    registerProperty("m_color", &m_color);
    registerProperty("m_visible", &m_visible);
    registerProperty("m_label", &m_label);
    registerProperty("m_count", &m_count);
    registerProperty("m_texture", &m_texture);
    registerProperty("m_meshes", &m_meshes);
    registerProperty("m_spline", &m_spline);
}

inline TestComponentNode::TestComponentNode()
    : NodeBase(GetTypeRecord<TestComponentNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_GEOMETRY)
{
    ++g_liveTestNodes;
    registerProperty("m_amount", &m_amount);
}

inline TestRootNode::TestRootNode() : NodeBase(GetTypeRecord<TestRootNode>(), NODE_TYPE_ROOT, NODE_SYSTEM_COUNT)
{
    ++g_liveTestNodes;
    m_title = "Root";
    registerProperty("m_useTAA", &m_useTAA);
}

inline TestLogicNode::TestLogicNode() : NodeBase(GetTypeRecord<TestLogicNode>(), NODE_TYPE_LOGIC, NODE_SYSTEM_COUNT)
{
    ++g_liveTestNodes;
}
} // namespace ZorvaTest

namespace ZorvaTest
{
// The application builds the factory map at start-up; test programs do it on first use.
inline void BuildTestNodeFactories()
{
    // A local static is initialised on the first call only, so later calls build nothing. The
    // comma expression runs the build for its effect and yields true as the value to store.
    static const bool built = (Framework::BuildNodeFactoryMap(), true);
    (void)built;
}
} // namespace ZorvaTest
