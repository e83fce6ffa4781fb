/*
 * Declares the interface between the particle code and its shaders: the parameters each GPU
 * program takes, the access it needs to them and the kernels it offers. Programs pass data on
 * through buffers declared under the same names. ParticleEmit fills the particle buffers,
 * ParticleAffect builds up the accelerations that ParticleSort reads, and ParticleBuffers keeps
 * the alive and dead lists. ParticleMesh, ParticleVolume, ParticleHash and TiledSPH prepare tables
 * for other passes, while shading, shadowing and rendering use the results. The default snippets
 * fill in where a component has no shader code of its own.
 */
#pragma once

// The GPU programs of the particles: the system's own ("ParticleSort"), the lists' ("ParticleBuffers",
// "ParticleAABB") and the five that the components run ("ParticleEmit", "ParticleAffect",
// "ParticleCollide", "ParticleShade", "ParticleRender"), with their kernels, compile-time switches
// and default snippets. The kernels' sources declare their storage blocks per kernel
// (FW_KERNEL_<Name>): a stage counts every block declared, used or not, and these programs
// declare more than its sixteen.

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"

namespace Framework::Rendering
{
// The functions below handle shaders by pointer alone, so this declaration is enough and the full
// header is included by the .cpp, which creates them.
class Shader;
}

namespace Framework::Particles
{
using Rendering::ShaderParameterIndex;
// Access is given per program, not per kernel: a buffer that one kernel writes and another reads
// has to be declared with both. Parameters without this argument, mostly plain values, take the
// constructor's default.
inline constexpr UInt32 kRead = Rendering::SHADER_PARAMETER_ACCESS_READ;
inline constexpr UInt32 kWrite = Rendering::SHADER_PARAMETER_ACCESS_WRITE;
// Also the access for a buffer that a pass updates in place, such as the positions in
// ParticleSort.
inline constexpr UInt32 kReadWrite = Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE;

// Moves the particles: positions and velocities are updated in place, with the accelerations as
// input. Each member passes its enclosing object to its constructor and so belongs to that
// program; the base is constructed before the members, which is why the pointer can be used in
// their initialisers.
struct ParticleSortProgram : Rendering::ProgramDeclaration<ParticleSortProgram>
{
    // Static, so that the base template, which receives this struct as its argument, can reach the
    // name through the type without a virtual call.
    static constexpr const char* kProgramName = "ParticleSort";
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer", kRead};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kReadWrite};
    // ParticleAffect is the one other program that declares this buffer, and it writes it. The
    // affectors therefore have to run before the advection of a step, or their push is missing
    // from that step.
    ShaderParameterIndex AccelerationBuffer{this, "AccelerationBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kReadWrite};
    // Input here; of the programs in this header, ParticleAffect is the one that writes it, and
    // ParticleShade and ParticleRender read it as well.
    ShaderParameterIndex MotionBuffer{this, "MotionBuffer", kRead};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex LightingBuffer{this, "LightingBuffer", kReadWrite};
    // Kept apart from LightingBuffer so that older values can still be read while new ones are
    // written; TemporalBlend is the parameter that goes with mixing the two.
    ShaderParameterIndex PreviousLightingBuffer{this, "PreviousLightingBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    // Declared kRead in every program that has it, so no kernel of this header fills it. Its
    // contents have to be brought in line with PerEmitterCountBuffer before a pass that reads both
    // is dispatched.
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kReadWrite};
    // Read here while PerEmitterFlagsBuffer is being changed. ParticleBuffers is the program that
    // writes both.
    ShaderParameterIndex PreviousPerEmitterFlagsBuffer{this, "PreviousPerEmitterFlagsBuffer", kRead};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    // A second list beside AliveListBuffer: with reading and writing in one buffer, an entry could
    // be overwritten before another invocation had read it.
    ShaderParameterIndex NextAliveListBuffer{this, "NextAliveListBuffer", kWrite};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    ShaderParameterIndex ParticleIndexBuffer{this, "ParticleIndexBuffer", kReadWrite};
    ShaderParameterIndex MaxEmitterIndexCount{this, "MaxEmitterIndexCount"};
    ShaderParameterIndex PerEmitterFlags{this, "PerEmitterFlags"};
    ShaderParameterIndex ElapsedTime{this, "ElapsedTime"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex TemporalBlend{this, "TemporalBlend"};
};

// Keeps track of which particle places are in use, sorting them into alive and dead lists as the
// particles age. Parameters named alike in two programs are still separate indices, each tied to
// its own program object.
struct ParticleBuffersProgram : Rendering::ProgramDeclaration<ParticleBuffersProgram>
{
    static constexpr const char* kProgramName = "ParticleBuffers";
    // Ages change here while LifeBuffer is only read. ParticleEmit is the one program that writes
    // a life, so it stays as emission set it for as long as the particle exists.
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer", kReadWrite};
    ShaderParameterIndex LifeBuffer{this, "LifeBuffer", kRead};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    // This is the one program that writes the counts per emitter slot. ParticleEmit adds particles
    // without touching them, so new particles enter these counts when a pass of this program next
    // updates them.
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kReadWrite};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kWrite};
    ShaderParameterIndex PreviousPerEmitterFlagsBuffer{this, "PreviousPerEmitterFlagsBuffer", kWrite};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kReadWrite};
    // Readable and writable here, where ParticleSort can only write it: kernels of this program
    // also take the next list as their input.
    ShaderParameterIndex NextAliveListBuffer{this, "NextAliveListBuffer", kReadWrite};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kReadWrite};
    ShaderParameterIndex NextAliveListCountBuffer{this, "NextAliveListCountBuffer", kReadWrite};
    // Read by ParticleEmit, which gives the places of dead particles to new ones. Both programs
    // also change DeadListCountBuffer, so their passes must not overlap.
    ShaderParameterIndex DeadListBuffer{this, "DeadListBuffer", kWrite};
    ShaderParameterIndex DeadListCountBuffer{this, "DeadListCountBuffer", kReadWrite};
    // Meant for the CPU, which gets the values some time after the GPU wrote them; by then the
    // live buffers may have moved on.
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", kWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex MaxEmitterIndexCount{this, "MaxEmitterIndexCount"};
    ShaderParameterIndex EmitterResetFlags{this, "EmitterResetFlags"};
    ShaderParameterIndex MaxParticleCount{this, "MaxParticleCount"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    // The same step has to reach the death emission. Suppose a particle has age 0.95 and life 1: a
    // compaction step of 0.1 takes it past its life, while a death pass using 0.03 would see 0.98
    // and emit nothing for it.
    ShaderParameterIndex ElapsedTime{this, "ElapsedTime"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    // Passed in as a value because the kernels have different group sizes. A count of 1000 needs
    // 16 groups of 64 but only 4 of 256; with 15 groups of 64 the last 40 particles would be left
    // out.
    ShaderParameterIndex GroupSize{this, "GroupSize"};
    // Per slot and dead, the counts of each group of 64 compacted particles: the compaction's
    // places come from their scan instead of atomics, so they are the same on every run. Beside
    // them the cells the scan covers and the dead count to append to. Scratch of the frame.
    ShaderParameterIndex CompactionBuffer{this, "CompactionBuffer", kReadWrite};
    // With 200 particles there are four groups, three of 64 and a last one of 8. The last group's
    // start follows from the counts of the three before it, whatever order the GPU runs them in.
    ShaderParameterIndex CompactionCountBuffer{this, "CompactionCountBuffer", kReadWrite};
};

// Reduces the positions of the alive particles to bounds, held per axis and side in six buffers
// while the reduction runs and then written out as a box.
struct ParticleAABBProgram : Rendering::ProgramDeclaration<ParticleAABBProgram>
{
    static constexpr const char* kProgramName = "ParticleAABB";
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    // Handed on to ParticleVolume, which reads it under the same name. The box is current only
    // once the resolve kernel has run.
    ShaderParameterIndex AABBBuffer{this, "AABBBuffer", kWrite};
    // Read as well as written, since a reduction takes its own earlier results as input. For x
    // positions 3, -2 and 5 the minimum ends at -2 and the maximum at 5.
    ShaderParameterIndex MinBoundsXBuffer{this, "MinBoundsXBuffer", kReadWrite};
    ShaderParameterIndex MinBoundsYBuffer{this, "MinBoundsYBuffer", kReadWrite};
    ShaderParameterIndex MinBoundsZBuffer{this, "MinBoundsZBuffer", kReadWrite};
    ShaderParameterIndex MaxBoundsXBuffer{this, "MaxBoundsXBuffer", kReadWrite};
    ShaderParameterIndex MaxBoundsYBuffer{this, "MaxBoundsYBuffer", kReadWrite};
    ShaderParameterIndex MaxBoundsZBuffer{this, "MaxBoundsZBuffer", kReadWrite};
    ShaderParameterIndex BoundsCountBuffer{this, "BoundsCountBuffer", kWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};

// One parameter set for four emission kernels, of which each needs a part: the mesh tables concern
// EmitMesh, and the source particles concern EmitDeath and EmitTrail.
struct ParticleEmitProgram : Rendering::ProgramDeclaration<ParticleEmitProgram>
{
    static constexpr const char* kProgramName = "ParticleEmit";
    ShaderParameterIndex CountBuffer{this, "CountBuffer", kReadWrite};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer", kRead};
    ShaderParameterIndex DrawCommandBuffer{this, "DrawCommandBuffer", kRead};
    // Death and trail emission read their source particles from the buffers they emit into.
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kReadWrite};
    // Only written at emission. ParticleAffect, the other program that has it, reads and updates
    // it afterwards, so a particle's entry has to be set when its place is taken.
    ShaderParameterIndex MeshPositionBuffer{this, "MeshPositionBuffer", kWrite};
    // Readable too, because a trail particle can take over the initial position of the particle it
    // is emitted on (TrailParticleEmitter::m_inheritInitialPosition).
    ShaderParameterIndex InitialPositionBuffer{this, "InitialPositionBuffer", kReadWrite};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kReadWrite};
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer", kReadWrite};
    // No other program in this header writes lives; ageing, affecting, shading and drawing all
    // compare against what was stored here.
    ShaderParameterIndex LifeBuffer{this, "LifeBuffer", kReadWrite};
    // Records the slot a particle belongs to and has no other writer. A place taken over from a
    // dead particle needs a new entry, or the particle would go on counting for the slot of the
    // dead one.
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kReadWrite};
    ShaderParameterIndex LightingBuffer{this, "LightingBuffer", kWrite};
    // The emission colour, kept unchanged by the later programs so that shading can start from it
    // again in each frame.
    ShaderParameterIndex InitialColorBuffer{this, "InitialColorBuffer", kWrite};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kReadWrite};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kReadWrite};
    // A count that stays fixed during the pass. AliveListCountBuffer moves as new particles are
    // appended, so a kernel going through the existing ones by that count could run into those it
    // has just added.
    ShaderParameterIndex PreviousAliveListCountBuffer{this, "PreviousAliveListCountBuffer", kRead};
    // Entries are read and left in place; what changes as places are taken is DeadListCountBuffer.
    // An empty dead list means there is no place left to emit into.
    ShaderParameterIndex DeadListBuffer{this, "DeadListBuffer", kRead};
    ShaderParameterIndex DeadListCountBuffer{this, "DeadListCountBuffer", kReadWrite};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    // This table and the triangle tables below are built by ParticleMesh, whose passes have to be
    // finished before mesh emission samples them.
    ShaderParameterIndex InstanceIndexBuffer{this, "InstanceIndexBuffer", kRead};
    ShaderParameterIndex TriangleCountBuffer{this, "TriangleCountBuffer", kRead};
    ShaderParameterIndex TriangleIndexBuffer{this, "TriangleIndexBuffer", kRead};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", kRead};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", kRead};
    ShaderParameterIndex Life{this, "Life"};
    ShaderParameterIndex LifeVariance{this, "LifeVariance"};
    ShaderParameterIndex Color{this, "Color"};
    ShaderParameterIndex ColorVariance{this, "ColorVariance"};
    ShaderParameterIndex Velocity{this, "Velocity"};
    ShaderParameterIndex VelocitySpread{this, "VelocitySpread"};
    ShaderParameterIndex EmittedParticleCount{this, "EmittedParticleCount"};
    ShaderParameterIndex MaxParticleCount{this, "MaxParticleCount"};
    ShaderParameterIndex MaxEmittedCount{this, "MaxEmittedCount"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    // The slot the new particles go to, as opposed to EmitterMask, which names the source slots
    // for death and trail emission. A trail emitter with the mask 0xFFFFFFFF has no source and
    // records no pass.
    ShaderParameterIndex EmitterIndex{this, "EmitterIndex"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    // For death emission this has to be the step the frame's compaction uses, so that both agree
    // on which particles die.
    ShaderParameterIndex ElapsedTime{this, "ElapsedTime"};
    ShaderParameterIndex Transform{this, "Transform"};
    ShaderParameterIndex Params{this, "Params"};
};

// Affectors do not move anything themselves: positions and velocities are kRead, and the effect
// goes into AccelerationBuffer. Several affectors can thus act on the same particles before
// ParticleSort moves them.
struct ParticleAffectProgram : Rendering::ProgramDeclaration<ParticleAffectProgram>
{
    static constexpr const char* kProgramName = "ParticleAffect";
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer", kRead};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer", kRead};
    ShaderParameterIndex DrawCommandBuffer{this, "DrawCommandBuffer", kRead};
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer", kRead};
    ShaderParameterIndex LifeBuffer{this, "LifeBuffer", kRead};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex MeshPositionBuffer{this, "MeshPositionBuffer", kReadWrite};
    ShaderParameterIndex InitialPositionBuffer{this, "InitialPositionBuffer", kRead};
    // Read and write, so that a pass can combine its own result with what earlier affectors left
    // there, as BlendMode and BlendAmount ask for.
    ShaderParameterIndex AccelerationBuffer{this, "AccelerationBuffer", kReadWrite};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex MotionBuffer{this, "MotionBuffer", kReadWrite};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    // Shared by several programs that each read and write it, so a pass has to keep the flags it
    // does not own instead of storing a fresh value over them.
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kReadWrite};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    ShaderParameterIndex InstanceIndexBuffer{this, "InstanceIndexBuffer", kRead};
    ShaderParameterIndex TriangleCountBuffer{this, "TriangleCountBuffer", kRead};
    ShaderParameterIndex TriangleIndexBuffer{this, "TriangleIndexBuffer", kRead};
    // Written by TiledSPH, the one other program that declares it. The solver's passes have to be
    // complete before AffectSPH reads the forces.
    ShaderParameterIndex ForceBuffer{this, "ForceBuffer", kRead};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", kRead};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", kRead};
    // Shader code rather than particle data. The default text takes an index and a Particle and
    // returns vec3(0.0f), so a pass without its own code contributes nothing.
    ShaderParameterIndex ParticleShader{this, "ParticleShader", kRead};
    ShaderParameterIndex BlendMode{this, "BlendMode"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex AffectType{this, "AffectType"};
    ShaderParameterIndex IsTrailWeighted{this, "IsTrailWeighted"};
    // Belongs to Transform below: the two have to be set from the same matrix, or going into the
    // affector's space and coming back would not cancel out.
    ShaderParameterIndex TransformInverse{this, "TransformInverse"};
    // Goes with the switch HAS_AGE_COEFFICIENTS, under which an affector's strength follows the
    // particles' age.
    ShaderParameterIndex AgeCoefficients{this, "AgeCoefficients"};
    ShaderParameterIndex AffectorRadius{this, "AffectorRadius"};
    // Goes with HAS_ANGLE_SPREAD, the switch for spread directions.
    ShaderParameterIndex AffectorSpread{this, "AffectorSpread"};
    ShaderParameterIndex VelocityScale{this, "VelocityScale"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex ElapsedTime{this, "ElapsedTime"};
    ShaderParameterIndex Transform{this, "Transform"};
    ShaderParameterIndex Params{this, "Params"};
};

// Corrects particles in place after a hit. The kernels differ in what they test against: a shape,
// the depth buffer, an SDF snippet or traced rays. The ray variant needs two kernels, one before
// and one after the tracing.
struct ParticleCollideProgram : Rendering::ProgramDeclaration<ParticleCollideProgram>
{
    static constexpr const char* kProgramName = "ParticleCollide";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer", kRead};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    // Written along with the velocity: a particle that has passed a surface needs both its place
    // and its direction corrected, or it would go on moving into the surface.
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kReadWrite};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kReadWrite};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", kReadWrite}; // the resolve reads the prepared rays
    // Read only, so the hits come from a trace run between CollideRaytracePrepare and
    // CollideRaytraceResolve. Resolving without that trace would use the hits of some earlier one.
    ShaderParameterIndex RayHitBuffer{this, "RayHitBuffer", kRead};
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", kReadWrite};
    ShaderParameterIndex RayIndexBuffer{this, "RayIndexBuffer", kReadWrite};
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer", kRead};
    ShaderParameterIndex ShapeBuffer{this, "ShapeBuffer", kRead};
    ShaderParameterIndex VertexBuffer{this, "VertexBuffer", kRead};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer", kRead};
    ShaderParameterIndex DampeningFactor{this, "DampeningFactor"};
    // Goes with HAS_ANGLE_SPREAD, as AffectorSpread does in ParticleAffect.
    ShaderParameterIndex ColliderSpread{this, "ColliderSpread"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex ElapsedTime{this, "ElapsedTime"};
    // The default returns a distance of 1e9 for every point, so a particle is never near a surface
    // and is left alone.
    ShaderParameterIndex SDFShader{this, "SDFShader", kRead};
    ShaderParameterIndex Params{this, "Params"};
    ShaderParameterIndex Transform{this, "Transform"};
    ShaderParameterIndex TransformInverse{this, "TransformInverse"};
};

// Works out particle colours by blending one shading pass after another into ColorBuffer. The
// particles' motion data are read only, so shading never changes how they move.
struct ParticleShadeProgram : Rendering::ProgramDeclaration<ParticleShadeProgram>
{
    static constexpr const char* kProgramName = "ParticleShade";
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer", kRead};
    ShaderParameterIndex LifeBuffer{this, "LifeBuffer", kRead};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex InitialPositionBuffer{this, "InitialPositionBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex MotionBuffer{this, "MotionBuffer", kRead};
    // Blending needs the colour already there, hence both accesses. With two colour passes on one
    // slot, the first starts from the emission colour and the second from the first one's result.
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kReadWrite};
    ShaderParameterIndex InitialColorBuffer{this, "InitialColorBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kReadWrite};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    ShaderParameterIndex ColorConstantBuffer{this, "ColorConstantBuffer", kRead};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer", kRead};
    // The three volume buffers are produced by ParticleVolume, so shading by density has to come
    // after the volume is built.
    ShaderParameterIndex VolumeAABBBuffer{this, "VolumeAABBBuffer", kRead};
    ShaderParameterIndex VolumeTileBuffer{this, "VolumeTileBuffer", kRead};
    ShaderParameterIndex VolumeDensityBuffer{this, "VolumeDensityBuffer", kRead};
    // The volume's layout as ParticleVolume knows it under CellSize, TileSize and MaxTileCount.
    // Other values here would look up the wrong cells.
    ShaderParameterIndex VolumeCellSize{this, "VolumeCellSize"};
    ShaderParameterIndex VolumeTileSize{this, "VolumeTileSize"};
    ShaderParameterIndex VolumeMaxTileCount{this, "VolumeMaxTileCount"};
    ShaderParameterIndex UseAlphaAsBlendMask{this, "UseAlphaAsBlendMask"};
    ShaderParameterIndex MaxParticleCount{this, "MaxParticleCount"};
    // The default returns 1e9, which counts as nothing near. ColorShader and PositionShader
    // default to empty bodies, so the colour stays as it was.
    ShaderParameterIndex SDFShader{this, "SDFShader", kRead};
    ShaderParameterIndex ColorShader{this, "ColorShader", kRead};
    ShaderParameterIndex PositionShader{this, "PositionShader", kRead};
    ShaderParameterIndex BlendMode{this, "BlendMode"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BlendChannels{this, "BlendChannels"};
    // Spelled InverseTransform here but TransformInverse in ParticleAffect and ParticleCollide.
    // The string has to follow the shader source, so the spelling cannot be carried over from one
    // program to another.
    ShaderParameterIndex InverseTransform{this, "InverseTransform"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    // The slots a colour pass of this frame shaded before: their particles blend onto the shaded
    // colour, the others onto their emission colour.
    ShaderParameterIndex ShadedEmitterMask{this, "ShadedEmitterMask"};
    ShaderParameterIndex Intensity{this, "Intensity"};
    ShaderParameterIndex Transform{this, "Transform"};
    ShaderParameterIndex Params{this, "Params"};
};

// The lighting shader's (LightingParticleShader): the particles lit through their density volume
// and the lights' screen-space shadow channels darkened behind it.
struct ParticleShadowProgram : Rendering::ProgramDeclaration<ParticleShadowProgram>
{
    static constexpr const char* kProgramName = "ParticleShadow";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer", kRead};
    // Updated in place, because the particles darken shadow values that the lights' own shadow
    // passes have already put there.
    ShaderParameterIndex RWShadowBuffer{this, "RWShadowBuffer", kReadWrite};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    // The result for the particles themselves. ParticleRender reads it when drawing, so the
    // lighting passes have to come first.
    ShaderParameterIndex LightingBuffer{this, "LightingBuffer", kReadWrite};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kReadWrite};
    ShaderParameterIndex LightDataBuffer{this, "LightDataBuffer", kRead};
    ShaderParameterIndex PatchLightBuffer{this, "PatchLightBuffer", kRead};
    // The number of valid entries in PatchLightBuffer; the buffer can be larger than what a frame
    // uses.
    ShaderParameterIndex PatchLightCount{this, "PatchLightCount"};
    // Volume data from ParticleVolume, bound under the same names as in ParticleShade and with the
    // same need for matching cell and tile sizes.
    ShaderParameterIndex VolumeAABBBuffer{this, "VolumeAABBBuffer", kRead};
    ShaderParameterIndex VolumeTileBuffer{this, "VolumeTileBuffer", kRead};
    ShaderParameterIndex VolumeDensityBuffer{this, "VolumeDensityBuffer", kRead};
    ShaderParameterIndex VolumeCellSize{this, "VolumeCellSize"};
    ShaderParameterIndex VolumeTileSize{this, "VolumeTileSize"};
    ShaderParameterIndex VolumeMaxTileCount{this, "VolumeMaxTileCount"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
    ShaderParameterIndex PerEmitterFlags{this, "PerEmitterFlags"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex Ambient{this, "Ambient"};
    ShaderParameterIndex Absorbance{this, "Absorbance"};
    // Two separate scales on the one Absorbance, so that the shadow on geometry can be made
    // stronger or weaker without changing how the particles shade each other.
    ShaderParameterIndex AbsorbanceScaleForGeometry{this, "AbsorbanceScaleForGeometry"};
    ShaderParameterIndex AbsorbanceScaleForParticles{this, "AbsorbanceScaleForParticles"};
};

// Draws points and lines. The access given here is kRead throughout, so drawing leaves the
// particle buffers as they are and can be repeated for several views.
struct ParticleRenderProgram : Rendering::ProgramDeclaration<ParticleRenderProgram>
{
    static constexpr const char* kProgramName = "ParticleRender";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer", kRead};
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer", kRead};
    ShaderParameterIndex LifeBuffer{this, "LifeBuffer", kRead};
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex LightingBuffer{this, "LightingBuffer", kRead};
    ShaderParameterIndex InitialColorBuffer{this, "InitialColorBuffer", kRead};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex MotionBuffer{this, "MotionBuffer", kRead};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex InitialPositionBuffer{this, "InitialPositionBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    // There is no alive count beside it: how many particles to draw comes from the draw command
    // that ParticlePoint or ParticleLine has written.
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kRead};
    // Filled by ParticleLine for the line renderer, together with the index buffer below.
    ShaderParameterIndex LineConnectionBuffer{this, "LineConnectionBuffer", kRead};
    ShaderParameterIndex LineConnectionIndexBuffer{this, "LineConnectionIndexBuffer", kRead};
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer", kRead};
    ShaderParameterIndex Params{this, "Params"};
    ShaderParameterIndex DoFParams{this, "DoFParams"};
    // The default is an empty body that leaves the size as it is.
    ShaderParameterIndex SizeShader{this, "SizeShader", kRead};
    ShaderParameterIndex InputMode{this, "InputMode"};
    ShaderParameterIndex InputScale{this, "InputScale"};
    ShaderParameterIndex WrapModes{this, "WrapModes"};
    ShaderParameterIndex BlobPower{this, "BlobPower"};
    ShaderParameterIndex BlobSmoothness{this, "BlobSmoothness"};
    ShaderParameterIndex ParticleTexture{this, "ParticleTexture"};
    ShaderParameterIndex PointScaling{this, "PointScaling"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex MaxParticleCount{this, "MaxParticleCount"};
};

// Turns particle counts into a draw command on the GPU, so the CPU does not have to know how many
// particles are alive when it records the draw.
struct ParticlePointProgram : Rendering::ProgramDeclaration<ParticlePointProgram>
{
    static constexpr const char* kProgramName = "ParticlePoint";
    // Output here and in ParticleLine. In ParticleEmit, ParticleAffect and ParticleMesh the same
    // name is an input holding mesh draw records.
    ShaderParameterIndex DrawCommandBuffer{this, "DrawCommandBuffer", kWrite};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    // The counts per slot allow a draw of the masked emitters alone; AliveListCountBuffer covers
    // the whole list.
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
};

// The line renderer's grid and connection passes (Framework/Particles/ParticleRenderers.h).
struct ParticleLineProgram : Rendering::ProgramDeclaration<ParticleLineProgram>
{
    static constexpr const char* kProgramName = "ParticleLine";
    ShaderParameterIndex AgeBuffer{this, "AgeBuffer", kRead};
    ShaderParameterIndex LifeBuffer{this, "LifeBuffer", kRead};
    // The draw command for the lines, whose number is known only on the GPU once the connections
    // are made.
    ShaderParameterIndex DrawCommandBuffer{this, "DrawCommandBuffer", kWrite};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    ShaderParameterIndex ParticleGridBuffer{this, "ParticleGridBuffer", kReadWrite};
    ShaderParameterIndex ParticleGridHashBuffer{this, "ParticleGridHashBuffer", kReadWrite};
    ShaderParameterIndex ParticleGridCountBuffer{this, "ParticleGridCountBuffer", kReadWrite};
    // Read only in this program, while the counts beside it are written: the indices have to be
    // worked out from the counts between the count pass and the scatter pass.
    ShaderParameterIndex ParticleGridIndexBuffer{this, "ParticleGridIndexBuffer", kRead};
    ShaderParameterIndex ParticleGridElementBuffer{this, "ParticleGridElementBuffer", kReadWrite};
    // Read and write because connections have a life of their own: existing ones are gone through
    // again and compacted, and new ones are added.
    ShaderParameterIndex LineConnectionBuffer{this, "LineConnectionBuffer", kReadWrite};
    ShaderParameterIndex LineConnectionIndexBuffer{this, "LineConnectionIndexBuffer", kReadWrite};
    ShaderParameterIndex LineConnectionCountBuffer{this, "LineConnectionCountBuffer", kReadWrite};
    ShaderParameterIndex LineConnectionCounterBuffer{this, "LineConnectionCounterBuffer", kReadWrite};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex CellCount{this, "CellCount"};
    ShaderParameterIndex ElapsedTime{this, "ElapsedTime"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    ShaderParameterIndex LinesPerParticle{this, "LinesPerParticle"};
    ShaderParameterIndex LineConnectionAlpha{this, "LineConnectionAlpha"};
    ShaderParameterIndex LineConnectionAlphaVariance{this, "LineConnectionAlphaVariance"};
    ShaderParameterIndex LineConnectionLife{this, "LineConnectionLife"};
    ShaderParameterIndex LineConnectionLifeVariance{this, "LineConnectionLifeVariance"};
};

// The mesh sampling tables (Framework/Particles/Internal/ParticleMesh.h): compute and, for the
// triangle areas, a vertex and a geometry stage drawn without attachments.
struct ParticleMeshProgram : Rendering::ProgramDeclaration<ParticleMeshProgram>
{
    static constexpr const char* kProgramName = "ParticleMesh";
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer", kRead};
    // The draw records collected for the particle mesh, one for each instance that goes into the
    // tables (MeshParticleEmitter::collectInstance).
    ShaderParameterIndex DrawCommandBuffer{this, "DrawCommandBuffer", kRead};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", kWrite};
    ShaderParameterIndex InstanceIndexBuffer{this, "InstanceIndexBuffer", kReadWrite};
    // Used within this program alone. Area weighting makes a triangle of area 3 three times as
    // likely to be sampled as one of area 1, instead of equally likely.
    ShaderParameterIndex TriangleAreaBuffer{this, "TriangleAreaBuffer", kReadWrite};
    // This and TriangleIndexBuffer are what ParticleEmit and ParticleAffect read later, so the
    // tables have to be complete before either samples the mesh.
    ShaderParameterIndex TriangleCountBuffer{this, "TriangleCountBuffer", kReadWrite};
    ShaderParameterIndex TriangleIndexBuffer{this, "TriangleIndexBuffer", kReadWrite};
    ShaderParameterIndex MaxTriangleCount{this, "MaxTriangleCount"};
    ShaderParameterIndex InstanceCount{this, "InstanceCount"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};

// Builds a sparse density volume from the particles: tiles are allocated where they are needed,
// filled with density and then filtered. ParticleShade and ParticleShadow read the result.
struct ParticleVolumeProgram : Rendering::ProgramDeclaration<ParticleVolumeProgram>
{
    static constexpr const char* kProgramName = "ParticleVolume";
    ShaderParameterIndex AABBBuffer{this, "AABBBuffer", kRead};
    // The tiles in use, gathered on the GPU; later passes can then work on these instead of the
    // whole volume.
    ShaderParameterIndex OccupiedTileBuffer{this, "OccupiedTileBuffer", kReadWrite};
    ShaderParameterIndex OccupiedTileCountBuffer{this, "OccupiedTileCountBuffer", kReadWrite};
    // Written by the bounds' resolve, read by every kernel after it.
    ShaderParameterIndex VolumeAABBBuffer{this, "VolumeAABBBuffer", kReadWrite};
    ShaderParameterIndex VolumeTileBuffer{this, "VolumeTileBuffer", kReadWrite};
    // The density appears twice, once for reading and once for writing. A blur needs the two
    // apart, because reading neighbours that have already been blurred would change the result.
    ShaderParameterIndex VolumeDensityBuffer{this, "VolumeDensityBuffer", kRead};
    ShaderParameterIndex RWVolumeDensityBuffer{this, "RWVolumeDensityBuffer", kReadWrite};
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex InitialColorBuffer{this, "InitialColorBuffer", kRead};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kRead};
    // Readable as well here, unlike in the other programs that declare it with kWrite.
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", kReadWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex BlurDirection{this, "BlurDirection"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex BlurFalloff{this, "BlurFalloff"};
    ShaderParameterIndex CellSize{this, "CellSize"};
    ShaderParameterIndex TileSize{this, "TileSize"};
    // The limit on tiles in the volume. ParticleShade and ParticleShadow take the same limit as
    // VolumeMaxTileCount.
    ShaderParameterIndex MaxTileCount{this, "MaxTileCount"};
    ShaderParameterIndex MaxOccupiedTileCount{this, "MaxOccupiedTileCount"};
};

// The hash grid (Framework/Particles/Internal/ParticleHash.h).
struct ParticleHashProgram : Rendering::ProgramDeclaration<ParticleHashProgram>
{
    static constexpr const char* kProgramName = "ParticleHash";
    ShaderParameterIndex EmitterBuffer{this, "EmitterBuffer", kRead};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer", kRead};
    ShaderParameterIndex InitialColorBuffer{this, "InitialColorBuffer", kRead};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer", kRead};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer", kRead};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer", kRead};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer", kRead};
    ShaderParameterIndex PerEmitterFlagsBuffer{this, "PerEmitterFlagsBuffer", kRead};
    // Passed on to TiledSPH, which reads it to find a particle's neighbours; the grid therefore
    // has to be built before the solver starts.
    ShaderParameterIndex ParticleHashBuffer{this, "ParticleHashBuffer", kReadWrite};
    ShaderParameterIndex ParticleHashListBuffer{this, "ParticleHashListBuffer", kReadWrite};
    ShaderParameterIndex ParticleHashCountBuffer{this, "ParticleHashCountBuffer", kReadWrite};
    // Belongs to HASH_DEBUG, the switch under which the per-cell debug records are kept.
    ShaderParameterIndex ParticleHashDebugBuffer{this, "ParticleHashDebugBuffer", kReadWrite};
    // Read only here although the counts are written, so it has to be derived from them between
    // the counting and the building of the grid.
    ShaderParameterIndex ParticleHashIndexBuffer{this, "ParticleHashIndexBuffer", kRead};
    ShaderParameterIndex ParticleHashOverflowBuffer{this, "ParticleHashOverflowBuffer", kReadWrite};
    ShaderParameterIndex AsyncReadbackBuffer{this, "AsyncReadbackBuffer", kWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex ParticleHashScanCountBuffer{this, "ParticleHashScanCountBuffer", kWrite};
    // TiledSPH declares this and ParticleHashCellSize too. Both programs need the same two values,
    // since a position hashed with another cell size leads to another cell.
    ShaderParameterIndex ParticleHashMaxTileCount{this, "ParticleHashMaxTileCount"};
    ShaderParameterIndex ParticleHashCellSize{this, "ParticleHashCellSize"};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    ShaderParameterIndex GroupSize{this, "GroupSize"};
};

// The fluid solver (Framework/Particles/Internal/TiledSPH.h).
struct TiledSPHProgram : Rendering::ProgramDeclaration<TiledSPHProgram>
{
    static constexpr const char* kProgramName = "TiledSPH";
    // The solver's result, which reaches the particles through ParticleAffect's AffectSPH. The
    // solver does not write positions or velocities.
    ShaderParameterIndex ForceBuffer{this, "ForceBuffer", kWrite};
    // Written by the density kernel and read by the force kernel, which is why the densities of
    // all particles have to be finished before forces are computed.
    ShaderParameterIndex DensityBuffer{this, "DensityBuffer", kReadWrite};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer", kRead};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer", kRead};
    ShaderParameterIndex ParticleHashBuffer{this, "ParticleHashBuffer", kRead};
    // Written and read within this program: the partition passes sort the grid's tiles, and the
    // solver passes then go through them.
    ShaderParameterIndex ParticleHashTileBuffer{this, "ParticleHashTileBuffer", kReadWrite};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex ParticleHashScanCountBuffer{this, "ParticleHashScanCountBuffer", kWrite};
    ShaderParameterIndex ParticleHashMaxTileCount{this, "ParticleHashMaxTileCount"};
    ShaderParameterIndex ParticleHashCellSize{this, "ParticleHashCellSize"};
    ShaderParameterIndex MaxParticleCount{this, "MaxParticleCount"};
    ShaderParameterIndex SmoothingRadius{this, "SmoothingRadius"};
    ShaderParameterIndex SurfaceTension{this, "SurfaceTension"};
    ShaderParameterIndex PressureScale{this, "PressureScale"};
    ShaderParameterIndex RestDensity{this, "RestDensity"};
    ShaderParameterIndex ForceClamp{this, "ForceClamp"};
    ShaderParameterIndex Viscosity{this, "Viscosity"};
    ShaderParameterIndex Gravity{this, "Gravity"};
    // In the usual SPH formulation these three factors depend on the smoothing radius h alone;
    // poly6 has 315 / (64 pi h^9), so halving h makes it 512 times larger. A change of
    // SmoothingRadius therefore calls for new factors.
    ShaderParameterIndex Poly6Kernel{this, "Poly6Kernel"};
    ShaderParameterIndex SpikyGradient{this, "SpikyGradient"};
    ShaderParameterIndex SpikyLaplacian{this, "SpikyLaplacian"};
};

// One shared object per program, defined in ParticlePrograms.cpp. A new program needs its struct,
// a line here and a definition there.
extern ParticleSortProgram g_particleSortProgram;
extern ParticleBuffersProgram g_particleBuffersProgram;
extern ParticleAABBProgram g_particleAABBProgram;
extern ParticleEmitProgram g_particleEmitProgram;
extern ParticleAffectProgram g_particleAffectProgram;
extern ParticleCollideProgram g_particleCollideProgram;
extern ParticleShadeProgram g_particleShadeProgram;
extern ParticleShadowProgram g_particleShadowProgram;
extern ParticleRenderProgram g_particleRenderProgram;
extern ParticlePointProgram g_particlePointProgram;
extern ParticleLineProgram g_particleLineProgram;
extern ParticleMeshProgram g_particleMeshProgram;
extern ParticleVolumeProgram g_particleVolumeProgram;
extern ParticleHashProgram g_particleHashProgram;
extern TiledSPHProgram g_tiledSPHProgram;

// Compile-time switches, each set around the dispatches or draws that need it and put back after.
struct ParticleSwitches
{
    // Has to be set alike for advection and for the draws that follow: a draw that reads the
    // sorted list needs an advection that wrote the keys.
    static Rendering::ContextSwitch SORT_PARTICLES;        // advection writes sort keys; renderers read the sorted list
    // The related values are VelocitySpread, AffectorSpread and ColliderSpread. One switch serves
    // all three programs, so leaving it on after a pass would affect the next one.
    static Rendering::ContextSwitch HAS_ANGLE_SPREAD;      // an emitter, affector or collider spreads its directions
    static Rendering::ContextSwitch HAS_AGE_COEFFICIENTS;  // an affector's strength follows the particles' age
    static Rendering::ContextSwitch HAS_MESH_MOTION;       // the mesh affector's passes
    // Set from the component's choice, such as MeshParticleEmitter::m_normalizeByArea. The
    // building and the sampling of the tables have to use the same setting.
    static Rendering::ContextSwitch USE_NORMALIZE_BY_AREA; // mesh sampling weighs triangles by area
    static Rendering::ContextSwitch HASH_DEBUG;            // the hash grid keeps its per-cell debug records
};

// ParticleSort
Rendering::Kernel* GetKernelCountParticles();
// Each accessor from here on has a line in ParticlePrograms.cpp with the same kernel name. Adding
// a kernel takes both, and a source that declares its storage blocks under FW_KERNEL_ with that
// name.
Rendering::Kernel* GetKernelAdvectParticles();
Rendering::Kernel* GetKernelUpdateParticles();
Rendering::Kernel* GetKernelScatterParticles();
Rendering::Kernel* GetKernelReprojectParticles();
// ParticleBuffers
Rendering::Kernel* GetKernelClampParticleBuffers();
Rendering::Kernel* GetKernelUpdateParticleBuffers();
Rendering::Kernel* GetKernelWriteParticleBuffers();
Rendering::Kernel* GetKernelResetParticleBuffers();
// Takes its places from a scan over the counts per group, so those counts have to be written and
// scanned before it is dispatched.
Rendering::Kernel* GetKernelCompactParticleBuffers();
Rendering::Kernel* GetKernelSegmentParticleBuffers();
// ParticleAABB
Rendering::Kernel* GetKernelCountParticleBounds();
// The middle step of three: the count prepares the dispatch, this reduces the positions, and the
// resolve writes the finished box.
Rendering::Kernel* GetKernelReduceParticleBounds();
Rendering::Kernel* GetKernelResolveParticleBounds();
// ParticleEmit
Rendering::Kernel* GetKernelEmitDeath();
Rendering::Kernel* GetKernelEmitMesh();
Rendering::Kernel* GetKernelEmitShape();
Rendering::Kernel* GetKernelEmitTrail();
// ParticleAffect
Rendering::Kernel* GetKernelAffectCode();
Rendering::Kernel* GetKernelAffectCurl();
Rendering::Kernel* GetKernelAffectForce();
Rendering::Kernel* GetKernelAffectMesh();
Rendering::Kernel* GetKernelAffectSPH();
Rendering::Kernel* GetKernelAffectTurbulence();
Rendering::Kernel* GetKernelAffectVelocity();
Rendering::Kernel* GetKernelAffectVortex();
// ParticleCollide
Rendering::Kernel* GetKernelCollideShape();
Rendering::Kernel* GetKernelCollideDepth();
Rendering::Kernel* GetKernelCollideProcedural();
// Writes the rays; CollideRaytraceResolve reads them again together with their hits, so RayBuffer
// must stay untouched in between.
Rendering::Kernel* GetKernelCollideRaytracePrepare();
Rendering::Kernel* GetKernelCollideRaytraceResolve();
// ParticleShade
Rendering::Kernel* GetKernelShadeDensity();
Rendering::Kernel* GetKernelShadeDistance();
Rendering::Kernel* GetKernelShadeImage();
Rendering::Kernel* GetKernelShadePosition();
Rendering::Kernel* GetKernelShadeProperty();
Rendering::Kernel* GetKernelShadeProcedural();
// ParticleShadow
Rendering::Kernel* GetKernelClearShadows();
Rendering::Kernel* GetKernelPatchShadows();
Rendering::Kernel* GetKernelResolveShadows();
// ParticleRender (graphics kernels)
Rendering::Kernel* GetKernelRenderLine();
Rendering::Kernel* GetKernelRenderPoint();
// ParticlePoint
Rendering::Kernel* GetKernelCountPoints();
// ParticleLine
Rendering::Kernel* GetKernelCountParticleLines();
Rendering::Kernel* GetKernelScatterParticleLines();
Rendering::Kernel* GetKernelCompactParticleLines();
// Runs on the grid that the count and scatter passes have built, since it looks for partners among
// nearby particles.
Rendering::Kernel* GetKernelConnectParticleLines();
Rendering::Kernel* GetKernelGenerateParticleLines();
// ParticleMesh
Rendering::Kernel* GetKernelWriteInstanceBuffer();
Rendering::Kernel* GetKernelWriteTriangleBuffer(); // drawn (vertex and geometry stages), then dispatched
Rendering::Kernel* GetKernelWriteTriangleArgs();
Rendering::Kernel* GetKernelWriteTriangleCount();
// ParticleVolume
Rendering::Kernel* GetKernelResolveParticleAABB();
Rendering::Kernel* GetKernelAllocateParticleTiles();
Rendering::Kernel* GetKernelResolveParticleTiles();
// Puts the particles' density into tiles, so the tiles have to be allocated and resolved first and
// filtering has to wait until this is done.
Rendering::Kernel* GetKernelPopulateParticleTiles();
Rendering::Kernel* GetKernelWriteParticleArgs();
Rendering::Kernel* GetKernelFilterParticleTiles();
Rendering::Kernel* GetKernelDebugParticleTiles(); // graphics: the debug view
// ParticleHash
Rendering::Kernel* GetKernelClearParticleHash();
Rendering::Kernel* GetKernelCountParticleHash();
// Comes before ClearParticleHash, which takes its dispatch size from the arguments written here.
Rendering::Kernel* GetKernelWriteParticleHashClearArgs();
Rendering::Kernel* GetKernelWriteParticleHashArgs();
// Last of the grid's passes. It places particles by the counts of CountParticleHash and the
// indices derived from them.
Rendering::Kernel* GetKernelBuildParticleHash();
Rendering::Kernel* GetKernelDebugParticleHash(); // graphics
// TiledSPH
Rendering::Kernel* GetKernelWritePartitionArgsTiled();
Rendering::Kernel* GetKernelComputePartitionTiled();
Rendering::Kernel* GetKernelWriteSolverArgsTiled();
Rendering::Kernel* GetKernelComputeDensityTiled();
// Reads the densities, so it is dispatched after ComputeDensityTiled with a barrier between the
// two.
Rendering::Kernel* GetKernelComputeForceTiled();
Rendering::Kernel* GetKernelDebugDensityTiled(); // graphics

// The snippets the component programs take when no pass gives one of its own, each created from
// its text on first use and kept until exit.
enum DefaultSnippet : UInt32
{
    // The values index the texts and the shaders in ParticlePrograms.cpp, so they stay dense from
    // 0 and a new one goes before the count, with its text at the same place.
    DEFAULT_SNIPPET_AFFECT_PARTICLE = 0, // "ParticleShader" of ParticleAffect: moves nothing
    // Kept apart from DEFAULT_SNIPPET_SHADE_SDF although both texts are the same, so that each
    // program has a shader object of its own.
    DEFAULT_SNIPPET_COLLIDE_SDF = 1,     // "SDFShader" of ParticleCollide: nothing near
    DEFAULT_SNIPPET_SHADE_SDF = 2,       // "SDFShader" of ParticleShade: nothing near
    DEFAULT_SNIPPET_SHADE_COLOR = 3,     // "ColorShader" of ParticleShade: the colour unchanged
    DEFAULT_SNIPPET_SHADE_POSITION = 4,  // "PositionShader" of ParticleShade: the colour unchanged
    DEFAULT_SNIPPET_RENDER_SIZE = 5,     // "SizeShader" of ParticleRender: the size unchanged
    // Sizes both arrays and serves as the bound check: 5 is the last valid snippet, and 6 or more
    // gives null from all three functions.
    DEFAULT_SNIPPET_COUNT = 6,
};

// The default snippet, created on this first use; null when that fails (reported).
const Rendering::Shader* UseDefaultSnippet(DefaultSnippet snippet);
// The default snippet when an earlier use created it, else null.
const Rendering::Shader* FindDefaultSnippet(DefaultSnippet snippet);
// The source text whether or not a shader has been created from it; null for a value out of range.
// The text is a string literal and must not be freed.
const char* GetDefaultSnippetText(DefaultSnippet snippet);
} // namespace Framework::Particles
