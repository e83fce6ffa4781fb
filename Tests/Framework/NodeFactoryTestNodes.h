#pragma once

#include "Framework/NodeFactory.h"

namespace ZorvaTest
{
inline constexpr const char* kUnreferencedNodeName = "Runtime::UnreferencedTestNode";

// Registered in UnreferencedNodeTest.cpp, a source file no other code refers to.
struct UnreferencedTestNode
{
    Framework::UInt32 m_value = 42;
};
} // namespace ZorvaTest
