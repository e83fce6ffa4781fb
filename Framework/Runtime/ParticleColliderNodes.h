#pragma once

// Particle collider nodes: each keeps one collider component of its kind on every particle system
// node it is connected to (ParticleBinding.h) and copies the dampening, the spread, the placement
// and its own settings into it every frame.

#include "Framework/Particles/ParticleColliders.h"
#include "Framework/Runtime/ParticleNodes.h"

#include <glm/vec3.hpp>

namespace Framework::Runtime
{
class ParticleColliderNodeBase : public ParticleComponentNodeBase
{
public:
    explicit ParticleColliderNodeBase(const TypeRecord& typeRecord);

    // The dampening within [0, 1], the spread within [0, 180] degrees as radians, the transform
    // from its three parts (the identity for the classes that drop those rows).
    void copyColliderSettings(Particles::ParticleColliderBase& collider) const;

    float m_dampeningFactor = 0.1f;
    float m_colliderSpread = 0.0f; // degrees
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};

protected:
    // For the colliders that have no placement: their members keep the defaults.
    void removeTransformRows();
};

class ShapeParticleCollider : public ParticleComponentNode<ParticleColliderNodeBase, Particles::ShapeParticleCollider>
{
public:
    ShapeParticleCollider();
    void update(APIBase& runtime) override;

    Particles::ShapeParticleCollider::Shape m_shape = Particles::ShapeParticleCollider::SHAPE_BOX;
    bool m_invertShape = false;
};

class DepthParticleCollider : public ParticleComponentNode<ParticleColliderNodeBase, Particles::DepthParticleCollider>
{
public:
    DepthParticleCollider();
    void update(APIBase& runtime) override;

    float m_depthThickness = 1.0f;
};

// Asks the lighting system for its acceleration structure in every frame it keeps a component.
class RaytracedParticleCollider
    : public ParticleComponentNode<ParticleColliderNodeBase, Particles::RaytracedParticleCollider>
{
public:
    RaytracedParticleCollider();
    void update(APIBase& runtime) override;

    float m_rayPushoff = 1.0f;
};

class ProceduralParticleCollider
    : public ParticleComponentNode<ParticleColliderNodeBase, Particles::ProceduralParticleCollider>
{
public:
    ProceduralParticleCollider();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_PROCEDURALS> m_sdf{CONNECTOR_MODE_SINGLE};
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ParticleColliderNodeBase);
FW_TYPE_RECORD(Runtime::ShapeParticleCollider);
FW_TYPE_RECORD(Runtime::DepthParticleCollider);
FW_TYPE_RECORD(Runtime::RaytracedParticleCollider);
FW_TYPE_RECORD(Runtime::ProceduralParticleCollider);
} // namespace Framework
