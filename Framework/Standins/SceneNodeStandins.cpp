// STAND-IN: see SceneNodeStandins.h.
#include "Framework/Standins/SceneNodeStandins.h"

namespace Framework::Runtime
{
// Fixes the node type and system, so a derived class supplies only its type record.
ParticleEntityNodeBase::ParticleEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_PARTICLES)
{
}

// Same system, but registered as a component with its category.
ParticleComponentNodeBase::ParticleComponentNodeBase(const TypeRecord& typeRecord, Int32 category)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_PARTICLES), m_category(category)
{
}
} // namespace Framework::Runtime
