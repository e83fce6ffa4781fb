#pragma once

// The emitter components: each emit records at most one pass of "ParticleEmit" with a kernel of
// its own, inside a ParticleEmitState (Framework/Particles/ParticleStates.h).

#include "Framework/Particles/Internal/ParticleMesh.h"
#include "Framework/Particles/ParticleComponents.h"

namespace Framework::Particles
{
// Emits in or on a unit shape placed by the emitter's transform (the shapes' geometry:
// Media/Shaders/ParticleEmit.comp, SampleShape).
class ShapeParticleEmitter : public ParticleEmitterBase
{
public:
    enum Shape : UInt32
    {
        SHAPE_BOX = 0,
        SHAPE_CONE = 1,
        SHAPE_SPHERE = 2,
        SHAPE_CYLINDER = 3,
        SHAPE_HEMISPHERE = 4,
        SHAPE_TRIANGLE = 5,
        SHAPE_PLANE = 6,
        SHAPE_DISK = 7,
        SHAPE_LINE = 8,
        SHAPE_COUNT = 9,
    };

    ShapeParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode emit(Scene& scene, float emitElapsedTime) override;

    Shape m_shape = SHAPE_SPHERE;
    bool m_emitOnSurface = false;
};

// Emits on the triangles, vertices or edges of mesh instances, by area or by triangle. The
// instances are taken in their meshes' own space (identity placement); the emitter's transform
// places the particles.
class MeshParticleEmitter : public ParticleEmitterBase
{
public:
    enum EmitMode : UInt32
    {
        EMIT_MODE_TRIANGLES = 0,
        EMIT_MODE_VERTICES = 1,
        EMIT_MODE_EDGES = 2,
    };

    MeshParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    // No pass without live drawable instances or without particles to emit.
    ErrorCode emit(Scene& scene, float emitElapsedTime) override;
    // One item of the collection: the draw record of m_meshes[index] into the particle mesh's
    // records of this frame (ParticleMesh::CollectInstance).
    void collectInstance(UInt32 index);

    EmitMode m_emitMode = EMIT_MODE_TRIANGLES;
    bool m_normalizeByArea = true;
    Vector<ObjectRef<Instance>> m_meshes; // instances or groups; rewritten in place on every emit
    Internal::ParticleMesh m_particleMesh;
};

// Emits where particles of the masked source slots die in this step, at most the pass's count.
// The step is the one the frame's compaction ages them by (the system's clamped step, the pass's
// own outside a system frame).
class DeathParticleEmitter : public ParticleEmitterBase
{
public:
    DeathParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode emit(Scene& scene, float emitElapsedTime) override;
};

// Emits on the particles of the masked source slots, which the new ones then follow. Without
// source slots (mask 0xFFFFFFFF) it records nothing and counts nothing.
class TrailParticleEmitter : public ParticleEmitterBase
{
public:
    TrailParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode emit(Scene& scene, float emitElapsedTime) override;

    bool m_inheritInitialPosition = true;
};

// Emission driven from the screen by its node; it records no pass of its own.
class ScreenParticleEmitter : public ParticleEmitterBase
{
public:
    ScreenParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode emit(Scene&, float) override { return ERROR_CODE_NONE; }
};
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ShapeParticleEmitter);
FW_ENUM_TYPE_RECORD(Particles::ShapeParticleEmitter::Shape);
FW_TYPE_RECORD(Particles::MeshParticleEmitter);
FW_ENUM_TYPE_RECORD(Particles::MeshParticleEmitter::EmitMode);
FW_TYPE_RECORD(Particles::ScreenParticleEmitter);
FW_TYPE_RECORD(Particles::DeathParticleEmitter);
FW_TYPE_RECORD(Particles::TrailParticleEmitter);
} // namespace Framework
