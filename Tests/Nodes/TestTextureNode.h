#pragma once
// A texture node that passes on the texture a test gives it. Each test program that uses it
// registers it once: FW_REGISTER_NODE_FACTORY(ZorvaTest::TestTextureNode) at Framework scope.

#include "Framework/NodeFactory.h"
#include "Framework/Runtime/TexturingNodes.h"

namespace ZorvaTest
{
struct TestTextureNode : Framework::Runtime::TexturingEntityNodeBase
{
    TestTextureNode();
};
} // namespace ZorvaTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(ZorvaTest::TestTextureNode, "ZorvaTest::TestTextureNode");
}

inline ZorvaTest::TestTextureNode::TestTextureNode()
    : TexturingEntityNodeBase(Framework::GetTypeRecord<TestTextureNode>())
{
}
