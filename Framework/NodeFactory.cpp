/*
 * Collects node class registrations in an atomic list while statics are initialised, then turns
 * the list into a map from type hash to create and destroy functions. Lookups and listings read
 * the map alone, so a class registered after the build is not found until the map is built again.
 */
#include "Framework/NodeFactory.h"

#include "Framework/Logger.h"
#include "Framework/Map.h"

namespace Framework
{
constinit std::atomic<NodeFactory*> g_nodeFactoryList{nullptr};

namespace
{
// Function-local so it exists before any registration or start-up code asks for it.
Map<UInt64, NodeFactoryFunctions>& NodeFactories()
{
    static Map<UInt64, NodeFactoryFunctions> s_nodeFactories;
    return s_nodeFactories;
}
} // namespace

void RegisterNodeFactory(const TypeRecord* type, NodeCreateFunction create, NodeDestroyFunction destroy)
{
    void* block = BlockPool<NodeFactory>::Allocate();
    if (block == nullptr)
    {
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to register the node factory of `%s'", type->m_name);
        return;
    }
    NodeFactory* factory = new (block) NodeFactory{type, create, destroy, nullptr};
    // The node is published before its link is set, so the list must not be walked while
    // registrations still run.
    factory->m_next = g_nodeFactoryList.exchange(factory);
}

void BuildNodeFactoryMap()
{
    Map<UInt64, NodeFactoryFunctions>& factories = NodeFactories();
    NodeFactory* factory = g_nodeFactoryList.exchange(nullptr);
    // Walked newest first, later writes overwrite: the first-registered class of a hash wins.
    while (factory != nullptr)
    {
        // Read before Release gives the block back to the pool.
        NodeFactory* next = factory->m_next;
        factories.insert_or_assign(factory->m_type->m_hash, NodeFactoryFunctions{factory->m_create, factory->m_destroy, factory->m_type});
        BlockPool<NodeFactory>::Release(factory);
        factory = next;
    }
}

const NodeFactoryFunctions* FindNodeFactory(UInt64 typeHash)
{
    const Map<UInt64, NodeFactoryFunctions>& factories = NodeFactories();
    const auto found = factories.find(typeHash);
    // Points into the map, so it must not be used after ClearNodeFactoryMap.
    return found != factories.end() ? &found->second : nullptr;
}

void GetNodeFactories(Vector<const NodeFactoryFunctions*>& out)
{
    out.clear();
    for (const auto& [hash, functions] : NodeFactories())
        out.pushBack(&functions);
}

void ClearNodeFactoryMap()
{
    NodeFactories().clear();
}
} // namespace Framework
