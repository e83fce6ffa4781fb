/*
 * Defines the single object of each particle program, the compile-time switches and the kernels
 * that other code reaches through ParticlePrograms.h, and owns the default snippets. A snippet
 * goes from a text in a constant table to a shader in a parallel array, both indexed by
 * DefaultSnippet. UseDefaultSnippet creates the shader the first time it is asked for, and
 * FindDefaultSnippet reports what such a call has already made. GetDefaultSnippetText reads the
 * table and needs neither.
 */
#include "Framework/Particles/ParticlePrograms.h"

#include "Framework/Rendering/Shader.h"

namespace Framework::Particles
{
// These match the extern declarations in the header one for one. Constructing a program also
// constructs its parameter members, which hand themselves to that object, so a second instance
// would carry its own set of indices.
ParticleSortProgram g_particleSortProgram;
ParticleBuffersProgram g_particleBuffersProgram;
ParticleAABBProgram g_particleAABBProgram;
ParticleEmitProgram g_particleEmitProgram;
ParticleAffectProgram g_particleAffectProgram;
ParticleCollideProgram g_particleCollideProgram;
ParticleShadeProgram g_particleShadeProgram;
ParticleShadowProgram g_particleShadowProgram;
ParticleRenderProgram g_particleRenderProgram;
ParticlePointProgram g_particlePointProgram;
ParticleLineProgram g_particleLineProgram;
ParticleMeshProgram g_particleMeshProgram;
ParticleVolumeProgram g_particleVolumeProgram;
ParticleHashProgram g_particleHashProgram;
TiledSPHProgram g_tiledSPHProgram;

// Each string spells the name of its own member. The compiler does not tie the two together, so a
// rename has to be made in both places.
Rendering::ContextSwitch ParticleSwitches::SORT_PARTICLES("SORT_PARTICLES");
Rendering::ContextSwitch ParticleSwitches::HAS_ANGLE_SPREAD("HAS_ANGLE_SPREAD");
Rendering::ContextSwitch ParticleSwitches::HAS_AGE_COEFFICIENTS("HAS_AGE_COEFFICIENTS");
Rendering::ContextSwitch ParticleSwitches::HAS_MESH_MOTION("HAS_MESH_MOTION");
Rendering::ContextSwitch ParticleSwitches::USE_NORMALIZE_BY_AREA("USE_NORMALIZE_BY_AREA");
Rendering::ContextSwitch ParticleSwitches::HASH_DEBUG("HASH_DEBUG");

// The first argument is the name that follows GetKernel in the header's accessors. Graphics
// kernels such as RenderPoint and DebugParticleTiles pass 1, 1, 1. The 64 of
// CompactParticleBuffers agrees with the groups of 64 particles that CompactionBuffer counts, so
// those two change together.
FW_DECLARE_KERNEL(CountParticles, 256, 1, 1)
FW_DECLARE_KERNEL(AdvectParticles, 64, 1, 1)
FW_DECLARE_KERNEL(UpdateParticles, 64, 1, 1)
FW_DECLARE_KERNEL(ScatterParticles, 256, 1, 1)
FW_DECLARE_KERNEL(ReprojectParticles, 64, 1, 1)

FW_DECLARE_KERNEL(ClampParticleBuffers, 64, 1, 1)
FW_DECLARE_KERNEL(UpdateParticleBuffers, 64, 1, 1)
FW_DECLARE_KERNEL(WriteParticleBuffers, 1, 1, 1)
FW_DECLARE_KERNEL(ResetParticleBuffers, 64, 1, 1)
FW_DECLARE_KERNEL(CompactParticleBuffers, 64, 1, 1)
FW_DECLARE_KERNEL(SegmentParticleBuffers, 64, 1, 1)

FW_DECLARE_KERNEL(CountParticleBounds, 1, 1, 1)
FW_DECLARE_KERNEL(ReduceParticleBounds, 128, 1, 1)
FW_DECLARE_KERNEL(ResolveParticleBounds, 1, 1, 1)

FW_DECLARE_KERNEL(EmitDeath, 64, 1, 1)
FW_DECLARE_KERNEL(EmitMesh, 64, 1, 1)
FW_DECLARE_KERNEL(EmitShape, 64, 1, 1)
FW_DECLARE_KERNEL(EmitTrail, 64, 1, 1)

FW_DECLARE_KERNEL(AffectCode, 64, 1, 1)
FW_DECLARE_KERNEL(AffectCurl, 64, 1, 1)
FW_DECLARE_KERNEL(AffectForce, 64, 1, 1)
FW_DECLARE_KERNEL(AffectMesh, 64, 1, 1)
FW_DECLARE_KERNEL(AffectSPH, 64, 1, 1)
FW_DECLARE_KERNEL(AffectTurbulence, 64, 1, 1)
FW_DECLARE_KERNEL(AffectVelocity, 64, 1, 1)
FW_DECLARE_KERNEL(AffectVortex, 64, 1, 1)

FW_DECLARE_KERNEL(CollideShape, 64, 1, 1)
FW_DECLARE_KERNEL(CollideDepth, 64, 1, 1)
FW_DECLARE_KERNEL(CollideProcedural, 64, 1, 1)
FW_DECLARE_KERNEL(CollideRaytracePrepare, 64, 1, 1)
FW_DECLARE_KERNEL(CollideRaytraceResolve, 64, 1, 1)

FW_DECLARE_KERNEL(ShadeDensity, 64, 1, 1)
FW_DECLARE_KERNEL(ShadeDistance, 64, 1, 1)
FW_DECLARE_KERNEL(ShadeImage, 64, 1, 1)
FW_DECLARE_KERNEL(ShadePosition, 64, 1, 1)
FW_DECLARE_KERNEL(ShadeProperty, 64, 1, 1)
FW_DECLARE_KERNEL(ShadeProcedural, 64, 1, 1)

FW_DECLARE_KERNEL(ClearShadows, 64, 1, 1)
FW_DECLARE_KERNEL(PatchShadows, 8, 8, 1)
FW_DECLARE_KERNEL(ResolveShadows, 64, 1, 1)

FW_DECLARE_KERNEL(RenderLine, 1, 1, 1)
FW_DECLARE_KERNEL(RenderPoint, 1, 1, 1)

FW_DECLARE_KERNEL(CountPoints, 1, 1, 1)

FW_DECLARE_KERNEL(CountParticleLines, 64, 1, 1)
FW_DECLARE_KERNEL(ScatterParticleLines, 64, 1, 1)
FW_DECLARE_KERNEL(CompactParticleLines, 64, 1, 1)
FW_DECLARE_KERNEL(ConnectParticleLines, 64, 1, 1)
FW_DECLARE_KERNEL(GenerateParticleLines, 1, 1, 1)

FW_DECLARE_KERNEL(WriteInstanceBuffer, 64, 1, 1)
FW_DECLARE_KERNEL(WriteTriangleBuffer, 64, 1, 1)
FW_DECLARE_KERNEL(WriteTriangleArgs, 1, 1, 1)
FW_DECLARE_KERNEL(WriteTriangleCount, 1, 1, 1)
FW_DECLARE_KERNEL(ResolveParticleAABB, 64, 1, 1)
FW_DECLARE_KERNEL(AllocateParticleTiles, 64, 1, 1)
FW_DECLARE_KERNEL(ResolveParticleTiles, 64, 1, 1)
FW_DECLARE_KERNEL(PopulateParticleTiles, 64, 1, 1)
FW_DECLARE_KERNEL(WriteParticleArgs, 1, 1, 1)
FW_DECLARE_KERNEL(FilterParticleTiles, 64, 1, 1)
FW_DECLARE_KERNEL(DebugParticleTiles, 1, 1, 1)

FW_DECLARE_KERNEL(WriteParticleHashClearArgs, 1, 1, 1)
FW_DECLARE_KERNEL(ClearParticleHash, 128, 1, 1)
FW_DECLARE_KERNEL(CountParticleHash, 64, 1, 1)
FW_DECLARE_KERNEL(WriteParticleHashArgs, 1, 1, 1)
FW_DECLARE_KERNEL(BuildParticleHash, 64, 1, 1)
FW_DECLARE_KERNEL(DebugParticleHash, 1, 1, 1)

FW_DECLARE_KERNEL(WritePartitionArgsTiled, 1, 1, 1)
FW_DECLARE_KERNEL(ComputePartitionTiled, 64, 1, 1)
FW_DECLARE_KERNEL(WriteSolverArgsTiled, 1, 1, 1)
FW_DECLARE_KERNEL(ComputeDensityTiled, 4, 4, 4)
FW_DECLARE_KERNEL(ComputeForceTiled, 4, 4, 4)
FW_DECLARE_KERNEL(DebugDensityTiled, 1, 1, 1)

namespace
{
// The order is that of DefaultSnippet, because the enum value is the index: 0 gives the zero
// vector, 1 and 2 a distance of 1e9, and 3 to 5 are empty bodies that change nothing. Leaving a
// text out would still compile and put a null pointer at the end.
constexpr const char* kDefaultSnippetTexts[DEFAULT_SNIPPET_COUNT] = {
    "vec3 main(in uint idx, in Particle particle) { return vec3(0.0f); }\r\n",
    "float main(in vec3 p) { return 1e9f; }\r\n",
    "float main(in vec3 p) { return 1e9f; }\r\n",
    "void main(in float s, in vec4 color) {}\r\n",
    "void main(in vec3 p, in vec4 color) {}\r\n",
    "void main(in vec3 uvw, in float d) {}\r\n",
};

// One object per slot, even where two texts are the same: each program keeps its own.
Rendering::Shader s_defaultSnippets[DEFAULT_SNIPPET_COUNT];
} // namespace

const Rendering::Shader* UseDefaultSnippet(DefaultSnippet snippet)
{
    // DEFAULT_SNIPPET_COUNT itself, 6, is already past the end of both arrays, so it is refused
    // before either is indexed.
    if (snippet >= DEFAULT_SNIPPET_COUNT)
        return nullptr;
    Rendering::Shader& shader = s_defaultSnippets[snippet];
    // An empty shader marks a snippet not created yet; once it is filled, later calls go straight
    // to the return.
    if (shader.isEmpty())
        if (const ErrorCode code = shader.create(kDefaultSnippetTexts[snippet], "main"); code != 0)
        {
            // The caller gets null and nothing remembers the failure: the next call tests
            // isEmpty() again.
            FW_CALL_FAILED(code, "shader.create(kDefaultSnippetTexts[snippet], \"main\")");
            return nullptr;
        }
    // The pointer leads into the static array, so the caller does not own it, and repeated calls
    // for one slot return the same address.
    return &shader;
}

// This never creates a shader, so null can mean a snippet not used yet as well as a value out of
// range.
const Rendering::Shader* FindDefaultSnippet(DefaultSnippet snippet)
{
    // The range test comes first, so the && stops before the array is indexed with a bad value.
    return snippet < DEFAULT_SNIPPET_COUNT && !s_defaultSnippets[snippet].isEmpty() ? &s_defaultSnippets[snippet] : nullptr;
}

const char* GetDefaultSnippetText(DefaultSnippet snippet)
{
    // For 1 this returns the distance text even if no shader was ever created from it.
    return snippet < DEFAULT_SNIPPET_COUNT ? kDefaultSnippetTexts[snippet] : nullptr;
}
} // namespace Framework::Particles
