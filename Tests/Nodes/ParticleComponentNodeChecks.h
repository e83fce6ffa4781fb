#pragma once

#include "Framework/Runtime/ParticleNodes.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <utility>

namespace ZorvaTest
{
// Each class (full name, display title) makes a particle component node of the category.
template <size_t N>
void ExpectParticleComponentNodes(const std::pair<const char*, const char*> (&cases)[N], Framework::Int32 category)
{
    using namespace Framework::Runtime;
    NodeTestRuntime kit;
    for (const auto& [type, title] : cases)
    {
        NodeBase* node = kit.create(type);
        ASSERT_NE(node, nullptr) << type;
        EXPECT_STREQ(node->m_title, title);
        EXPECT_EQ(node->m_nodeType, NODE_TYPE_COMPONENT);
        EXPECT_EQ(node->m_nodeSystem, NODE_SYSTEM_PARTICLES);
        EXPECT_EQ(static_cast<ParticleComponentNodeBase*>(node)->m_category, category);
    }
}
} // namespace ZorvaTest
