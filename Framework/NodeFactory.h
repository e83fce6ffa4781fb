#pragma once

#include "Framework/BlockPool.h"
#include "Framework/TypeRecord.h"
#include "Framework/Vector.h"

#include <atomic>
#include <new>

namespace Framework
{
namespace Runtime
{
class NodeBase;
} // namespace Runtime

using NodeCreateFunction = Runtime::NodeBase* (*)();
using NodeDestroyFunction = void (*)(Runtime::NodeBase* node);

// One registration per node class, pushed before main and turned into g_nodeFactories at start-up.
struct NodeFactory
{
    const TypeRecord* m_type;
    NodeCreateFunction m_create;
    NodeDestroyFunction m_destroy;
    NodeFactory* m_next;
};

struct NodeFactoryFunctions
{
    NodeCreateFunction m_create;
    NodeDestroyFunction m_destroy;
    const TypeRecord* m_type; // the class's record, for listing what can be created
};

// Newest registration first; null once BuildNodeFactoryMap has consumed it.
extern std::atomic<NodeFactory*> g_nodeFactoryList;

// Pushes a registration; safe during static initialisation. A registration that finds its pool
// exhausted is reported and dropped.
void RegisterNodeFactory(const TypeRecord* type, NodeCreateFunction create, NodeDestroyFunction destroy);
// Start-up: moves the list into the map keyed by type hash. When two classes share a hash, the
// one registered first wins.
void BuildNodeFactoryMap();
// The create and destroy functions of a node type hash, or null.
const NodeFactoryFunctions* FindNodeFactory(UInt64 typeHash);
// Every class in the map, in ascending type hash.
void GetNodeFactories(Vector<const NodeFactoryFunctions*>& out);
// Shut-down: empties the map.
void ClearNodeFactoryMap();

struct NodeFactoryRegistration
{
    NodeFactoryRegistration(const TypeRecord* type, NodeCreateFunction create, NodeDestroyFunction destroy)
    {
        RegisterNodeFactory(type, create, destroy);
    }
};

namespace Runtime
{
// Constructs a T in a block of its pool; null when the pool has no block.
template <typename T>
NodeBase* CreateNode()
{
    return BlockPool<T>::New();
}

template <typename T>
void DestroyNode(NodeBase* node)
{
    BlockPool<T>::Delete(static_cast<T*>(node));
}
} // namespace Runtime
} // namespace Framework

#define FW_NODE_FACTORY_CONCAT_(a, b) a##b
#define FW_NODE_FACTORY_CONCAT(a, b) FW_NODE_FACTORY_CONCAT_(a, b)

// Registers node class Type (named relative to Framework, with a type record) before main. Use
// at namespace Framework scope in the class's source file; nothing needs to reference that file.
#define FW_REGISTER_NODE_FACTORY(Type)                                                             \
    static const ::Framework::NodeFactoryRegistration FW_NODE_FACTORY_CONCAT(s_nodeFactory, __LINE__)( \
        &GetTypeRecord<Type>(), &Runtime::CreateNode<Type>, &Runtime::DestroyNode<Type>)
