/*
 * Fills the property rows of the particle collider nodes and carries their values into the
 * collider components. Each update runs in the same order: synchronize brings the node's
 * components in line with the connected particle systems, values that need a lookup or a check are
 * resolved once, and forEachComponent then writes them to each component. copyColliderSettings
 * does the part common to the classes, and it limits only the copies, so the node's own members
 * keep the values that were entered.
 */
#include "Framework/Runtime/ParticleColliderNodes.h"

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/ParticleBinding.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/SceneObjects.h"

#include <cmath>

namespace Framework::Runtime
{
ParticleColliderNodeBase::ParticleColliderNodeBase(const TypeRecord& typeRecord)
    : ParticleComponentNodeBase(typeRecord, CATEGORY_COLLIDER)
{
    // The range here matches the clamp in copyColliderSettings, which limits whatever the member
    // holds when it is copied. Change the two together.
    FW_NODE_PROPERTY(m_dampeningFactor, 0.0f, 1.0f).help("The amount of dampening to be applied.");
    FW_NODE_PROPERTY(m_colliderSpread, 0.0f, 180.0f).help("The amount of random spread to be applied.");
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this collider.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) for this collider.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this collider.");
}

// Finds the rows by name, so the strings must follow any renaming of the members. The base
// constructor has added the rows before a derived constructor's body runs, which is why the
// derived classes can call this there.
void ParticleColliderNodeBase::removeTransformRows()
{
    removeProperty("m_translate");
    removeProperty("m_rotate");
    removeProperty("m_scale");
}

void ParticleColliderNodeBase::copyColliderSettings(Particles::ParticleColliderBase& collider) const
{
    // A dampening of 1.7 is copied as 1 and -0.2 as 0. A NaN comes out as 1, since fmin returns
    // its other argument.
    collider.m_dampeningFactor = std::fmax(0.0f, std::fmin(m_dampeningFactor, 1.0f));
    // Clamped while still in degrees, then converted: 90 gives about 1.5708, and 200 is first cut
    // to 180 and gives about 3.1416.
    collider.m_colliderSpread = std::fmax(0.0f, std::fmin(m_colliderSpread, 180.0f)) * 3.1415927f / 180.0f;
    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, collider.m_transform);
}

// --- Shape ----------------------------------------------------------------------------------

ShapeParticleCollider::ShapeParticleCollider() : ParticleComponentNode(GetTypeRecord<ShapeParticleCollider>())
{
    m_title = "3D shape collider";
    FW_NODE_PROPERTY(m_shape).help("The 3D shape to be colliding against.").combo(Enumerations::ShapeParticleColliderShape);
    FW_NODE_PROPERTY(m_invertShape).help("Whether to invert the collision shape.");
}

void ShapeParticleCollider::update(APIBase& runtime)
{
    // Comes before the loop so that a component made in this pass receives its settings in the
    // same update.
    synchronize(runtime);
    // The kernel branches on the shape: a word from a project file that names none is a box.
    const auto shape = static_cast<Particles::ShapeParticleCollider::Shape>(
        CheckEnumerationValue(static_cast<Int32>(m_shape), Enumerations::ShapeParticleColliderShape));
    forEachComponent([&](Particles::ShapeParticleCollider& collider) {
        collider.m_shape = shape;
        collider.m_invertShape = m_invertShape;
        copyColliderSettings(collider);
    });
}

// --- Depth ----------------------------------------------------------------------------------

DepthParticleCollider::DepthParticleCollider() : ParticleComponentNode(GetTypeRecord<DepthParticleCollider>())
{
    m_title = "Depth collider";
    FW_NODE_PROPERTY(m_depthThickness);
    // Only the rows go. copyColliderSettings still writes a transform, composed from the members'
    // defaults.
    removeTransformRows();
}

void DepthParticleCollider::update(APIBase& runtime)
{
    synchronize(runtime);
    forEachComponent([&](Particles::DepthParticleCollider& collider) {
        collider.m_depthThickness = m_depthThickness;
        copyColliderSettings(collider);
    });
}

// --- Raytraced ------------------------------------------------------------------------------

RaytracedParticleCollider::RaytracedParticleCollider()
    : ParticleComponentNode(GetTypeRecord<RaytracedParticleCollider>())
{
    m_title = "Raytraced collider";
    m_description = "The raytraced collider node allows to have particles collide\r\n"
                    "against the scene's geometry using raytracing.\r\n\r\n"
                    "Note that this only works against static geometry for now.";
    FW_NODE_PROPERTY(m_rayPushoff);
    removeTransformRows();
}

void RaytracedParticleCollider::update(APIBase& runtime)
{
    synchronize(runtime);
    // The runtime clears the bits before every frame's updates: the structure is built only in
    // frames where some collider still keeps a component.
    forEachComponent([&](Particles::RaytracedParticleCollider& collider) {
        // Or-ed in, so that requirements already requested in this frame stay set. Repeating it
        // for a second component changes nothing.
        runtime.m_lightingSystem.m_requirements |= Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
        collider.m_rayPushoff = m_rayPushoff;
        copyColliderSettings(collider);
    });
}

// --- Procedural -----------------------------------------------------------------------------

ProceduralParticleCollider::ProceduralParticleCollider()
    : ParticleComponentNode(GetTypeRecord<ProceduralParticleCollider>())
{
    m_title = "Procedural collider";
    FW_NODE_PROPERTY(m_sdf).help("The signed distance field to be used for colliding.");
    removeTransformRows();
}

void ProceduralParticleCollider::update(APIBase& runtime)
{
    synchronize(runtime);
    // Looked up once for the whole update, so all components of this node get the same field.
    const ObjectRef<Procedural> sdf = GetLinkedProcedural(runtime, m_sdf);
    forEachComponent([&](Particles::ProceduralParticleCollider& collider) {
        collider.m_sdf = sdf;
        copyColliderSettings(collider);
    });
}
} // namespace Framework::Runtime

namespace Framework
{
// These lines stand in namespace Framework, like the type records in the header, hence the
// Runtime:: prefix. ParticleColliderNodeBase has a type record but no factory, as it serves only
// as a base.
FW_REGISTER_NODE_FACTORY(Runtime::ShapeParticleCollider);
FW_REGISTER_NODE_FACTORY(Runtime::DepthParticleCollider);
FW_REGISTER_NODE_FACTORY(Runtime::RaytracedParticleCollider);
FW_REGISTER_NODE_FACTORY(Runtime::ProceduralParticleCollider);
} // namespace Framework
