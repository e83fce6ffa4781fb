/*
 * Supplies the node that the property tests work on, with members covering plain values, vectors,
 * text, an enumeration, a custom struct and both kinds of reference. The constructor registers the
 * members in order, and Property then fetches a record by name.
 */
#pragma once

#include "Framework/Runtime/NodePropertyRegistration.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>

namespace Framework
{
namespace PropertyTest
{
enum TestMode : Int32
{
    TEST_MODE_A,
    TEST_MODE_B,
    TEST_MODE_C,
};

// A node-defined value type: no default editor, writer or reader.
struct TestCurve
{
    float m_points[4];
};
} // namespace PropertyTest

FW_ENUM_TYPE_RECORD(PropertyTest::TestMode);
FW_TYPE_RECORD(PropertyTest::TestCurve);

namespace PropertyTest
{
// One member of every kind of property type.
struct TestNode : Runtime::NodeBase
{
    TestNode();

    float m_blendAmount = 0.5f;
    glm::vec2 m_size{1.0f, 2.0f};
    glm::vec3 m_position{1.0f, 2.0f, 3.0f};
    glm::vec4 m_color{0.1f, 0.2f, 0.3f, 0.4f};
    UInt32 m_iterations = 16;
    glm::uvec3 m_resolution{8, 16, 32};
    glm::uvec4 m_channels{0, 1, 2, 3};
    bool m_isVisible = true;
    std::string m_source = "a";
    TestMode m_mode = TEST_MODE_B;
    TestCurve m_curve{};
    Runtime::AssetRef<Runtime::ASSET_TYPE_TEXTURE> m_texture;
    Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE> m_targets;
};
} // namespace PropertyTest

// The constructor asks for this type record, so it is defined below this line and not inside the
// class.
FW_TYPE_RECORD(PropertyTest::TestNode);

// The order of these calls sets the record indices, counted from 0: m_channels is seventh and a
// test expects 6. Add new members at the end.
inline PropertyTest::TestNode::TestNode()
    : Runtime::NodeBase(GetTypeRecord<TestNode>(), Runtime::NODE_TYPE_COMPONENT, Runtime::NODE_SYSTEM_SCENE)
{
    // Only the text before the comma names the property; lookups use "m_blendAmount".
    registerProperty("m_blendAmount, 0.0f, 1.0f", &m_blendAmount);
    registerProperty("m_size", &m_size);
    registerProperty("m_position", &m_position);
    registerProperty("m_color", &m_color);
    registerProperty("m_iterations, 1, 1024", &m_iterations);
    registerProperty("m_resolution", &m_resolution);
    registerProperty("m_channels", &m_channels);
    registerProperty("m_isVisible", &m_isVisible);
    registerProperty("m_source", &m_source);
    registerProperty("m_mode", &m_mode);
    registerProperty("m_curve", &m_curve);
    registerProperty("m_texture", &m_texture);
    registerProperty("m_targets", &m_targets);
}

inline Runtime::NodeProperty& Property(Runtime::NodeBase& node, const char* name)
{
    return node.getProperty(HashName(name));
}
} // namespace Framework
