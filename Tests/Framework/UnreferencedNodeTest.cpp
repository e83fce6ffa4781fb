// A node registration in a source file that no other code references: it must still reach the
// factory map.
#include "NodeFactoryTestNodes.h"

namespace
{
using ZorvaTest::UnreferencedTestNode;

Framework::Runtime::NodeBase* Create()
{
    return reinterpret_cast<Framework::Runtime::NodeBase*>(Framework::BlockPool<UnreferencedTestNode>::New());
}

void Destroy(Framework::Runtime::NodeBase* node)
{
    Framework::BlockPool<UnreferencedTestNode>::Delete(reinterpret_cast<UnreferencedTestNode*>(node));
}

const Framework::TypeRecord kRecord{ZorvaTest::kUnreferencedNodeName, Framework::HashName(ZorvaTest::kUnreferencedNodeName),
                                    sizeof(UnreferencedTestNode)};
const Framework::NodeFactoryRegistration s_registration(&kRecord, &Create, &Destroy);
} // namespace
