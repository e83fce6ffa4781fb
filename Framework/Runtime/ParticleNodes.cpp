// STAND-IN: the particle node bases, with what the node helpers read; replaced when the particle nodes land.
#include "Framework/Runtime/ParticleNodes.h"

namespace Framework::Runtime
{
ParticleEntityNodeBase::ParticleEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_PARTICLES)
{
}

ParticleComponentNodeBase::ParticleComponentNodeBase(const TypeRecord& typeRecord, Int32 category)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_PARTICLES), m_category(category)
{
}
} // namespace Framework::Runtime
