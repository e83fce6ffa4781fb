#pragma once

// The collider components: each collide records indirect passes of "ParticleCollide" over the
// alive particles of its slots, inside a ParticleCollideState (Framework/Particles/ParticleStates.h).
// A particle found inside the collider's solid is put back on its surface and its velocity
// reflected off it, kept by the dampening and turned by the spread; the responses themselves
// are in Media/Shaders/ParticleCollide.comp.

#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Rendering/Buffer.h"

namespace Framework::Particles
{
// A box (the cube [-1, 1]^3) or a sphere (radius 1) placed by the transform; inverted, the solid
// is everything outside it, so particles are kept inside.
class ShapeParticleCollider : public ParticleColliderBase
{
public:
    enum Shape : UInt32
    {
        SHAPE_BOX = 0,
        SHAPE_SPHERE = 1,
    };

    ShapeParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode collide(Scene& scene, float elapsedTime) override;

    Shape m_shape = SHAPE_BOX;
    bool m_invertShape = false;
};

// The surfaces the frame drew into the geometry buffer's depth and normal images, each given
// m_depthThickness behind it: particles that went behind a surface by less than that are put
// back onto it. Only what the camera sees collides.
class DepthParticleCollider : public ParticleColliderBase
{
public:
    DepthParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode collide(Scene& scene, float elapsedTime) override;

    float m_depthThickness = 1.0f;
};

// The signed distance field of a procedural object, taken in the collider's space. Without a
// live object there is no pass; an object without a distance function of its own yet keeps
// the default one, with nothing near.
class ProceduralParticleCollider : public ParticleColliderBase
{
public:
    ProceduralParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode collide(Scene& scene, float elapsedTime) override;

    ObjectRef<Procedural> m_sdf;
};

// The scene's triangles through the lighting system's acceleration structure: each particle's
// step is traced as a ray, and a particle whose step crossed a triangle goes back to the crossing,
// pushed off the surface by 10^(m_rayPushoff - 3). Records nothing in a frame whose lighting
// system does not build the structure (its node asks for it while it keeps the collider).
class RaytracedParticleCollider : public ParticleColliderBase
{
public:
    RaytracedParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner);
    ~RaytracedParticleCollider() override;

    ErrorCode collide(Scene& scene, float elapsedTime) override;

    // How far a hit particle is lifted off the surface: 10^(rayPushoff - 3), the exponent held
    // within [kMinPushOffExponent, kMaxPushOffExponent]; a NaN takes the default's.
    static float PushOff(float rayPushoff);

    static constexpr float kDefaultRayPushoff = 1.0f;
    static constexpr float kMinPushOffExponent = -9.0f; // 1e-9: as good as no lift
    static constexpr float kMaxPushOffExponent = 3.0f;  // 1000: beyond any collider's scale

    float m_rayPushoff = kDefaultRayPushoff;
    Rendering::StorageBuffer<Raytracing::Ray> m_rayBuffer;
    Rendering::StorageBuffer<Raytracing::RayHit> m_rayHitBuffer;
    Rendering::StorageBuffer<UInt32> m_rayCountBuffer;
    Rendering::StorageBuffer<UInt32> m_rayIndexBuffer;
};
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ShapeParticleCollider);
FW_ENUM_TYPE_RECORD(Particles::ShapeParticleCollider::Shape);
FW_TYPE_RECORD(Particles::DepthParticleCollider);
FW_TYPE_RECORD(Particles::ProceduralParticleCollider);
FW_TYPE_RECORD(Particles::RaytracedParticleCollider);
} // namespace Framework
