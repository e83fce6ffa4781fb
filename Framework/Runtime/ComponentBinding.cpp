/*
 * Looks up a node id's record and returns its instance, null without a record.
 */
#include "Framework/Runtime/ComponentBinding.h"

#include "Framework/Runtime/Runtime.h"

namespace Framework::Runtime
{
NodeBase* FindNodeInstance(const APIBase& runtime, UInt32 id)
{
    const Node* record = runtime.findNode(id);
    return record ? record->m_instance : nullptr;
}
} // namespace Framework::Runtime
