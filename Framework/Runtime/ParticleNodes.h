#pragma once
// STAND-IN: the particle node bases, with what the node helpers read; replaced when the particle nodes land.

#include "Framework/Map.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"

namespace Framework::Runtime
{
// A particle system entity: owns one emitter object.
class ParticleEntityNodeBase : public NodeBase
{
public:
    explicit ParticleEntityNodeBase(const TypeRecord& typeRecord);

    ObjectRef<Emitter> m_emitter;
};

// A particle component; its connector holds the particle system entities it is attached to.
class ParticleComponentNodeBase : public NodeBase
{
public:
    enum Category : Int32
    {
        CATEGORY_EMITTER = 0,
        CATEGORY_AFFECTOR = 1,
        CATEGORY_COLLIDER = 2,
        CATEGORY_SHADER = 3,
        CATEGORY_RENDERER = 4,
    };

    ParticleComponentNodeBase(const TypeRecord& typeRecord, Int32 category);

    Int32 m_category;
    // Emitter handle of a particle system -> the emitter slot this node's component holds there.
    Map<UInt32, UInt32> m_emitterIndices;
};

class ParticleEmitterNodeBase : public ParticleComponentNodeBase
{
public:
    explicit ParticleEmitterNodeBase(const TypeRecord& typeRecord)
        : ParticleComponentNodeBase(typeRecord, CATEGORY_EMITTER)
    {
    }
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ParticleEntityNodeBase);
FW_TYPE_RECORD(Runtime::ParticleComponentNodeBase);
FW_TYPE_RECORD(Runtime::ParticleEmitterNodeBase);
} // namespace Framework
