// The particle programs on llvmpipe: every kernel builds in the variants its passes use, within
// the per-stage limits (sixteen storage blocks); the component states bind what their kind
// shares and leave the program, switches and camera as they found them; the generated snippets
// build into their programs.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ViewConstants.h"

#include "Particles/ParticleTestComponents.h"
#include "Rendering/ProgramTestSupport.h"
#include "Shading/ShadingTestSupport.h"
#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
// One row of the build table. The kernel is held as a getter, so building the table looks up no
// kernel; the loop in EveryKernelBuildsInEveryVariant calls the getter when the row's turn comes.
struct KernelCase
{
    Rendering::Program* program;
    Rendering::Kernel* (*kernel)();
    std::vector<Rendering::ContextSwitch*> variants; // each compiled on its own as well
};

// Tells compute from graphics by the program's source: with compute text the kernel's compiled
// program must be nonzero, and without it the kernel is linked together with a fragment stage. A
// kernel with no compute stage inside a program that has compute text would take the wrong branch,
// which is why GetKernelDebugParticleTiles is checked by a direct LinksWithFragmentStage call
// instead.
bool Compiles(Rendering::Program& program, Rendering::Kernel* kernel)
{
    if (program.m_computeSource != nullptr && program.m_computeSource->m_text != nullptr)
        return program.getCompiledComputeProgram(kernel).m_program != 0;
    return LinksWithFragmentStage(program, kernel);
}

// The default snippets bound, as the states bind them.
void BindDefaultSnippets()
{
    // The same four programs are reflected at the end of EveryKernelBuildsInEveryVariant, so a
    // program given a snippet here needs its entry in that list too.
    g_particleAffectProgram.setShader(g_particleAffectProgram.ParticleShader, UseDefaultSnippet(DEFAULT_SNIPPET_AFFECT_PARTICLE));
    g_particleCollideProgram.setShader(g_particleCollideProgram.SDFShader, UseDefaultSnippet(DEFAULT_SNIPPET_COLLIDE_SDF));
    g_particleShadeProgram.setShader(g_particleShadeProgram.SDFShader, UseDefaultSnippet(DEFAULT_SNIPPET_SHADE_SDF));
    g_particleShadeProgram.setShader(g_particleShadeProgram.ColorShader, UseDefaultSnippet(DEFAULT_SNIPPET_SHADE_COLOR));
    g_particleShadeProgram.setShader(g_particleShadeProgram.PositionShader, UseDefaultSnippet(DEFAULT_SNIPPET_SHADE_POSITION));
    g_particleRenderProgram.setShader(g_particleRenderProgram.SizeShader, UseDefaultSnippet(DEFAULT_SNIPPET_RENDER_SIZE));
}

// Builds each row once with no variant switch turned on by the test, then once per variant.
// GetKernelEmitMesh, for example, is built three times: plain, with HAS_ANGLE_SPREAD and with
// USE_NORMALIZE_BY_AREA. Combinations of two switches are not built here.
TEST(ParticlePrograms, EveryKernelBuildsInEveryVariant)
{
    using S = ParticleSwitches;
    Rendering::ContextSwitch* const spread = &S::HAS_ANGLE_SPREAD;
    const std::vector<KernelCase> cases = {
        {&g_particleSortProgram, &GetKernelCountParticles, {}},
        {&g_particleSortProgram, &GetKernelAdvectParticles, {&S::SORT_PARTICLES}},
        {&g_particleSortProgram, &GetKernelUpdateParticles, {}},
        {&g_particleSortProgram, &GetKernelScatterParticles, {}},
        {&g_particleSortProgram, &GetKernelReprojectParticles, {}},
        {&g_particleBuffersProgram, &GetKernelClampParticleBuffers, {}},
        {&g_particleBuffersProgram, &GetKernelUpdateParticleBuffers, {}},
        {&g_particleBuffersProgram, &GetKernelWriteParticleBuffers, {}},
        {&g_particleBuffersProgram, &GetKernelResetParticleBuffers, {}},
        {&g_particleBuffersProgram, &GetKernelCompactParticleBuffers, {}},
        {&g_particleBuffersProgram, &GetKernelSegmentParticleBuffers, {}},
        {&g_particleAABBProgram, &GetKernelCountParticleBounds, {}},
        {&g_particleAABBProgram, &GetKernelReduceParticleBounds, {}},
        {&g_particleAABBProgram, &GetKernelResolveParticleBounds, {}},
        {&g_particleEmitProgram, &GetKernelEmitDeath, {spread}},
        {&g_particleEmitProgram, &GetKernelEmitMesh, {spread, &S::USE_NORMALIZE_BY_AREA}},
        {&g_particleEmitProgram, &GetKernelEmitShape, {spread}},
        {&g_particleEmitProgram, &GetKernelEmitTrail, {spread}},
        {&g_particleAffectProgram, &GetKernelAffectCode, {spread, &S::HAS_AGE_COEFFICIENTS}},
        {&g_particleAffectProgram, &GetKernelAffectCurl, {spread, &S::HAS_AGE_COEFFICIENTS}},
        {&g_particleAffectProgram, &GetKernelAffectForce, {spread, &S::HAS_AGE_COEFFICIENTS}},
        {&g_particleAffectProgram, &GetKernelAffectMesh, {spread, &S::HAS_AGE_COEFFICIENTS, &S::HAS_MESH_MOTION}},
        {&g_particleAffectProgram, &GetKernelAffectSPH, {spread, &S::HAS_AGE_COEFFICIENTS}},
        {&g_particleAffectProgram, &GetKernelAffectTurbulence, {spread, &S::HAS_AGE_COEFFICIENTS}},
        {&g_particleAffectProgram, &GetKernelAffectVelocity, {spread, &S::HAS_AGE_COEFFICIENTS}},
        {&g_particleAffectProgram, &GetKernelAffectVortex, {spread, &S::HAS_AGE_COEFFICIENTS}},
        {&g_particleCollideProgram, &GetKernelCollideShape, {spread}},
        {&g_particleCollideProgram, &GetKernelCollideDepth, {spread}},
        {&g_particleCollideProgram, &GetKernelCollideProcedural, {spread}},
        {&g_particleCollideProgram, &GetKernelCollideRaytracePrepare, {spread}},
        {&g_particleCollideProgram, &GetKernelCollideRaytraceResolve, {spread}},
        {&g_particleShadeProgram, &GetKernelShadeDensity, {}},
        {&g_particleShadeProgram, &GetKernelShadeDistance, {}},
        {&g_particleShadeProgram, &GetKernelShadeImage, {}},
        {&g_particleShadeProgram, &GetKernelShadePosition, {}},
        {&g_particleShadeProgram, &GetKernelShadeProperty, {}},
        {&g_particleShadeProgram, &GetKernelShadeProcedural, {}},
        {&g_particleShadowProgram, &GetKernelClearShadows, {}},
        {&g_particleShadowProgram, &GetKernelPatchShadows, {}},
        {&g_particleShadowProgram, &GetKernelResolveShadows, {}},
        {&g_particleRenderProgram, &GetKernelRenderLine, {&S::SORT_PARTICLES}},
        {&g_particleRenderProgram, &GetKernelRenderPoint, {&S::SORT_PARTICLES}},
        {&g_particlePointProgram, &GetKernelCountPoints, {}},
        {&g_particleLineProgram, &GetKernelCountParticleLines, {}},
        {&g_particleLineProgram, &GetKernelScatterParticleLines, {}},
        {&g_particleLineProgram, &GetKernelCompactParticleLines, {}},
        {&g_particleLineProgram, &GetKernelConnectParticleLines, {}},
        {&g_particleLineProgram, &GetKernelGenerateParticleLines, {}},
        // The mesh affector's passes run with HAS_MESH_MOTION on.
        {&g_particleMeshProgram, &GetKernelWriteInstanceBuffer, {&S::HAS_MESH_MOTION}},
        {&g_particleMeshProgram, &GetKernelWriteTriangleBuffer, {&S::HAS_MESH_MOTION}},
        {&g_particleMeshProgram, &GetKernelWriteTriangleArgs, {&S::HAS_MESH_MOTION}},
        {&g_particleMeshProgram, &GetKernelWriteTriangleCount, {&S::HAS_MESH_MOTION}},
        {&g_particleHashProgram, &GetKernelClearParticleHash, {}},
        {&g_particleHashProgram, &GetKernelCountParticleHash, {&S::HASH_DEBUG}},
        {&g_particleHashProgram, &GetKernelWriteParticleHashArgs, {}},
        {&g_particleHashProgram, &GetKernelBuildParticleHash, {}},
        {&g_tiledSPHProgram, &GetKernelWritePartitionArgsTiled, {}},
        {&g_tiledSPHProgram, &GetKernelComputePartitionTiled, {}},
        {&g_tiledSPHProgram, &GetKernelWriteSolverArgsTiled, {}},
        {&g_tiledSPHProgram, &GetKernelComputeDensityTiled, {}},
        {&g_tiledSPHProgram, &GetKernelComputeForceTiled, {}},
    };
    // The snippets go in before the first build, because the affect, collide, shade and render
    // programs take part of their code from these shader parameters.
    BindDefaultSnippets();
    for (const KernelCase& c : cases)
    {
        Rendering::Kernel* kernel = c.kernel();
        // One capture serves the whole row, so a failing variant also prints what the plain build
        // and the variants before it logged.
        LogCapture log;
        EXPECT_TRUE(Compiles(*c.program, kernel)) << kernel->m_name << "\n" << ::testing::PrintToString(log.messages());
        for (Rendering::ContextSwitch* variant : c.variants)
        {
            // The switch goes back at the end of each pass of the loop, which keeps one variant
            // from leaking into the next one's build.
            const Rendering::ScopedContextSwitch on(*variant, true);
            EXPECT_TRUE(Compiles(*c.program, kernel))
                << kernel->m_name << " with " << variant->m_name << "\n" << ::testing::PrintToString(log.messages());
        }
    }
    {
        // The volume's debug view is the one graphics kernel of a compute program.
        LogCapture log;
        EXPECT_TRUE(LinksWithFragmentStage(g_particleVolumeProgram, GetKernelDebugParticleTiles()))
            << ::testing::PrintToString(log.messages());
    }
    // No state object was made in this test, so no destructor follows the snippet bindings; the
    // programs are reflected by hand instead. The casts give the braced list one element type,
    // without which the loop over four different program classes would not compile.
    for (Rendering::Program* program : {static_cast<Rendering::Program*>(&g_particleAffectProgram),
                                        static_cast<Rendering::Program*>(&g_particleCollideProgram),
                                        static_cast<Rendering::Program*>(&g_particleShadeProgram),
                                        static_cast<Rendering::Program*>(&g_particleRenderProgram)})
        program->reflect();
}

// ---------------------------------------------------------------------------------------------
// States

const void* BoundResource(const Rendering::Program& program, UInt32 index)
{
    // The parameter keeps its value as raw bytes, so they are copied into a typed object before
    // use. The type is checked afterwards, and a parameter that holds no resource gives nullptr.
    // The result is untyped so that tests can compare it with the address of whichever buffer they
    // expect.
    Rendering::ShaderResourceAccess access;
    std::memcpy(&access, program.m_parameters[index].m_value, sizeof(access));
    return program.m_parameters[index].m_type == Rendering::SHADER_PARAMETER_TYPE_RESOURCE ? access.m_resource : nullptr;
}

// Unlike BoundResource and BoundSnippet this does not look at the parameter's type: T must be the
// type the state bound, or the bytes are read as something else. The cast to void* keeps compilers
// from warning about a memcpy into a class type such as glm::mat4.
template <typename T>
T BoundValue(const Rendering::Program& program, UInt32 index)
{
    T value;
    std::memcpy(static_cast<void*>(&value), program.m_parameters[index].m_value, sizeof(T));
    return value;
}

// The stored value is the shader's pointer itself, so what is copied is the pointer and tests
// compare identity, not source text. A parameter of another type gives nullptr.
const Rendering::Shader* BoundSnippet(const Rendering::Program& program, UInt32 index)
{
    const Rendering::Shader* shader = nullptr;
    std::memcpy(&shader, program.m_parameters[index].m_value, sizeof(shader));
    return program.m_parameters[index].m_type == Rendering::SHADER_PARAMETER_TYPE_SHADER ? shader : nullptr;
}

// Used once a state has gone out of scope, to show that its destructor left no parameter set. A
// program without parameters also passes.
bool AllUnbound(const Rendering::Program& program)
{
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
        if (program.m_parameters[i].m_type != Rendering::SHADER_PARAMETER_TYPE_UNSET)
            return false;
    return true;
}

// The component states under test act on construction and undo it on destruction, so the tests put
// each one in a scope of its own: checks inside the scope see the bindings, checks after it see
// the clean-up. The 256 particles created here are the MaxParticleCount the emit test expects.
class ParticleStates : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        ASSERT_EQ(buffers().create(256), 0);
    }
};

// Each case makes a state, reads back what it bound, then lets it go and checks that switch,
// program and parameters are released.
TEST_F(ParticleStates, TheEmitStateCountsBindsAndTurnsTheSpreadVariantOnForAnySpread)
{
    TestEmitter* emitter = m_system.createComponent<TestEmitter>(m_emitter);
    ASSERT_NE(emitter, nullptr);
    // A translation and a scale give different products in the two orders, so the Transform check
    // also fixes the order. System times own transform takes the origin to (2, 4, 6); the reverse
    // would leave it at (1, 2, 3).
    emitter->m_transform = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    emitter->m_systemTransform = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    // Not a number differs from zero yet is not greater than zero, so this case tells a test for
    // inequality from a test for a positive spread. The variant is expected to be on.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float spread;
        bool variant;
    } cases[] = {{0.0f, false}, {0.25f, true}, {nan, true}};
    ParticleEmitProgram& program = g_particleEmitProgram;
    for (const auto& c : cases)
    {
        emitter->m_velocitySpread = c.spread;
        {
            const ParticleEmitState state(*emitter, 1.0f / 60.0f);
            EXPECT_EQ(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled, c.variant) << c.spread;
            EXPECT_EQ(Rendering::RenderInterface::s_program, &program);
            EXPECT_EQ(state.m_emittedParticleCount, 166u);
            EXPECT_EQ(state.m_emitterMask, 0xFFFFFFFFu);
            EXPECT_EQ(BoundResource(program, program.PositionBuffer), &buffers().m_positionBuffer);
            // The names cross here: the program's previous count is expected to be the buffers'
            // m_nextAliveListCountBuffer. Matching them up by name would break this check.
            EXPECT_EQ(BoundResource(program, program.PreviousAliveListCountBuffer), &buffers().m_nextAliveListCountBuffer);
            EXPECT_EQ(BoundResource(program, program.LightingBuffer), &buffers().m_lightingBuffers[buffers().m_currentBufferIndex]);
            EXPECT_EQ(BoundValue<UInt32>(program, program.EmittedParticleCount), 166u);
            EXPECT_EQ(BoundValue<UInt32>(program, program.MaxParticleCount), 256u);
            // The emitter is the first component made on fresh buffers, so it holds slot 0.
            EXPECT_EQ(BoundValue<Int32>(program, program.EmitterIndex), 0);
            EXPECT_EQ(BoundValue<glm::mat4>(program, program.Transform), emitter->m_systemTransform * emitter->m_transform);
        }
        EXPECT_FALSE(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled);
        EXPECT_EQ(Rendering::RenderInterface::s_program, nullptr);
        EXPECT_TRUE(AllUnbound(program));
        // Every case expects the same 166 particles, so the emitter is reset before the next state
        // counts again.
        emitter->reset();
    }
}

// Covers two kinds of component in turn. Each state is local to its loop body, so it is destroyed
// before the next case builds its own on the same program.
TEST_F(ParticleStates, TheAffectAndCollideStatesBindClampedSettingsAndDoubleInverses)
{
    TestAffector* affector = m_system.createComponent<TestAffector>(m_emitter);
    ASSERT_NE(affector, nullptr);
    affector->m_transform = glm::translate(glm::mat4(1.0f), glm::vec3(4, 0, 0));
    // Set once, outside the loop, so that both coefficient cases run with it.
    affector->m_blendAmount = std::numeric_limits<float>::quiet_NaN();
    ParticleAffectProgram& affect = g_particleAffectProgram;
    // The first vector is all ones and must leave the switch off; the second differs in w alone,
    // which is enough to turn it on. The second case comes last so that the check after the loop
    // sees a switch that really had to be turned off.
    for (const glm::vec4& coefficients : {glm::vec4(1.0f), glm::vec4(1, 1, 1, 0.5f)})
    {
        affector->m_ageCoefficients = coefficients;
        const ParticleAffectState state(*affector, 0.5f);
        EXPECT_EQ(ParticleSwitches::HAS_AGE_COEFFICIENTS.m_enabled, coefficients.w != 1.0f);
        EXPECT_EQ(BoundValue<float>(affect, affect.BlendAmount), 1.0f) << "an amount that is not a number gives 1";
        // The comparison is exact: the inverse of a move by 4 in x must be a move by -4, with no
        // rounding left in any element.
        EXPECT_EQ(BoundValue<glm::mat4>(affect, affect.TransformInverse),
                  glm::translate(glm::mat4(1.0f), glm::vec3(-4, 0, 0)));
        EXPECT_EQ(BoundSnippet(affect, affect.ParticleShader), FindDefaultSnippet(DEFAULT_SNIPPET_AFFECT_PARTICLE));
        EXPECT_EQ(BoundResource(affect, affect.PerEmitterFlagsBuffer),
                  &buffers().m_perEmitterFlagsBuffers[buffers().m_currentBufferIndex]);
    }
    EXPECT_FALSE(ParticleSwitches::HAS_AGE_COEFFICIENTS.m_enabled);
    EXPECT_TRUE(AllUnbound(affect));

    TestCollider* collider = m_system.createComponent<TestCollider>(m_emitter);
    ParticleCollideProgram& collide = g_particleCollideProgram;
    const struct
    {
        // The bound factor is one minus the dampening, held to 0..1. So 0.1 gives 0.9, -2 gives 3
        // and is cut to 1, and 3 gives -2 and is raised to 0. The check allows for float rounding,
        // since 1 - 0.1 is not exact.
        float dampening, bound;
    } dampenings[] = {{0.1f, 0.9f}, {0.0f, 1.0f}, {-2.0f, 1.0f}, {3.0f, 0.0f}};
    for (const auto& c : dampenings)
    {
        collider->m_dampeningFactor = c.dampening;
        const ParticleCollideState state(*collider, 0.5f);
        EXPECT_FLOAT_EQ(BoundValue<float>(collide, collide.DampeningFactor), c.bound) << c.dampening;
    }
    EXPECT_TRUE(AllUnbound(collide));
}

// Three outcomes are told apart by the bound list: the sorted list when the mask covers every slot
// in use, the gathered list in m_nextAliveListBuffer when it does not, and the plain alive list
// when sorting is off or gathering fails.
TEST_F(ParticleStates, TheRenderStateDrawsTheSortedListOrItsSlotsGatheredWithoutJitter)
{
    m_system.createComponent<TestEmitter>(m_emitter); // slots 0 and 1 in use
    m_system.createComponent<TestEmitter>(m_emitter);
    TestRenderer* renderer = m_system.createComponent<TestRenderer>(m_emitter);
    ParticleBuffers& b = buffers();
    ParticleRenderProgram& program = g_particleRenderProgram;
    // Set beforehand so that the state has something to clear; the checks want it gone while the
    // state lives and back once it is destroyed.
    Rendering::s_currentCamera.m_flags |= Rendering::CAMERA_FLAG_JITTER;

    // A list of the renderer's particles alone is drawn as it is (SORT_PARTICLES); the unsorted
    // list, every slot's, is walked by slot: without sorting, and when the gathering fails.
    const struct
    {
        // With slots 0 and 1 in use, 0b11 covers as much as 0xFFFFFFFF and needs no gathering,
        // while 0b01 and 0b10 each leave a slot out. 0b100 names a slot nobody holds, yet still
        // draws from the gathered list. Unsorted, even 0b10 binds the whole list and
        // SORT_PARTICLES stays off.
        const char* name;
        bool sort;
        UInt32 mask;
        bool gatherFails;
        const Rendering::BufferBase* list;
        bool drawnAsListed;
    } cases[] = {
        {"every slot in use", true, 0xFFFFFFFF, false, &b.m_sortedAliveListBuffer, true},
        {"both slots named", true, 0b11, false, &b.m_sortedAliveListBuffer, true},
        {"one of two slots, gathering failed", true, 0b01, true, &b.m_aliveListBuffer, false},
        {"one of two slots", true, 0b10, false, &b.m_nextAliveListBuffer, true},
        {"a free slot only", true, 0b100, false, &b.m_nextAliveListBuffer, true},
        {"unsorted", false, 0b10, false, &b.m_aliveListBuffer, false},
    };
    for (const auto& c : cases)
    {
        b.m_sortParticles = c.sort;
        renderer->m_emitterMask = c.mask;
        renderer->m_system = c.gatherFails ? nullptr : &m_system; // the gathering needs its system's buffer
        {
            // Opened before the state, because the failed gathering is logged while the state is
            // constructed. That case must log exactly one failure and the others none.
            LogCapture log;
            const ParticleRenderState state(*renderer);
            EXPECT_EQ(BoundResource(program, program.AliveListBuffer), c.list) << c.name;
            EXPECT_EQ(ParticleSwitches::SORT_PARTICLES.m_enabled, c.drawnAsListed) << c.name;
            EXPECT_EQ(Rendering::s_currentCamera.m_flags & Rendering::CAMERA_FLAG_JITTER, 0u) << c.name;
            EXPECT_EQ(log.failureCount(), c.gatherFails ? 1u : 0u) << c.name;
        }
        EXPECT_NE(Rendering::s_currentCamera.m_flags & Rendering::CAMERA_FLAG_JITTER, 0u) << c.name;
        EXPECT_FALSE(ParticleSwitches::SORT_PARTICLES.m_enabled);
    }
    // Read after all cases, so it also shows that the two that follow "one of two slots", the free
    // slot and the unsorted list, did not replace the mask of the last gathering.
    EXPECT_EQ(b.m_filteredEmitterMask, 0b10u) << "gathered for the one-slot renderer";
    // The camera is global and outlives the test, so the flag set above is taken off again.
    Rendering::s_currentCamera.m_flags &= ~Rendering::CAMERA_FLAG_JITTER;
    EXPECT_TRUE(AllUnbound(program));
}

// ---------------------------------------------------------------------------------------------
// Generated snippets

TEST_F(ParticleStates, GeneratedSnippetsBuildIntoTheirProgramsWithTheirConstants)
{
    // The same generators are bound as a colour, a position and a size snippet, and the resulting
    // source is searched and built each time. Builds happen while the state is alive, since the
    // bindings go away with it.
    TestShader* shader = m_system.createComponent<TestShader>(m_emitter);
    TestRenderer* renderer = m_system.createComponent<TestRenderer>(m_emitter);
    ParticleShadeProgram& shade = g_particleShadeProgram;
    ParticleRenderProgram& render = g_particleRenderProgram;

    // Without generators and before any pass made the defaults, a size snippet is built from its
    // main alone (the line renderer's first draw).
    if (FindDefaultSnippet(DEFAULT_SNIPPET_RENDER_SIZE) == nullptr)
    {
        // Reached only if nothing earlier in the process has made the defaults, for example when
        // this test runs alone; after the other state tests the block is skipped.
        ASSERT_EQ(renderer->bindSizeShader(), 0);
        EXPECT_EQ(BoundSnippet(render, render.SizeShader), &renderer->m_shader);
        // rfind with position 0 can match at the very start only, so this checks that the source
        // begins with main and has nothing in front of it.
        EXPECT_EQ(renderer->m_shaderSource.rfind("void main(in vec3 uvw, inout float d)", 0), 0u);
        render.reflect();
    }

    TestGenerator first("Scale", 0.25f), second("Gain", 0.5f);
    shader->m_generators.pushBack(first.slot());
    shader->m_generators.pushBack(second.slot());
    renderer->m_generators.pushBack(first.slot());
    {
        const ParticleShadeState state(*shader);
        ASSERT_EQ(shader->bindColorShader(), 0);
        EXPECT_EQ(BoundSnippet(shade, shade.ColorShader), &shader->m_shader);
        // The second generator's constant is looked for in y of element 0: the two scalars share
        // one element instead of taking one each.
        EXPECT_NE(shader->m_shaderSource.find("colorConstantBuffer[0].y"), std::string::npos);
        const void* constants = BoundResource(shade, shade.ColorConstantBuffer);
        EXPECT_NE(constants, nullptr);
        EXPECT_EQ(BoundResource(shade, shade.ConstantBuffer), nullptr) << "the position constants are not touched";
        EXPECT_TRUE(Compiles(shade, GetKernelShadeProperty()));
    }
    {
        const ParticleShadeState state(*shader);
        ASSERT_EQ(shader->bindPositionShader(), 0);
        // The search is case-sensitive, so colorConstantBuffer, with its capital C, cannot satisfy
        // it. The next check shows that the source was made anew and not appended to the colour
        // snippet built before.
        EXPECT_NE(shader->m_shaderSource.find("constantBuffer[0].y"), std::string::npos);
        EXPECT_EQ(shader->m_shaderSource.find("colorConstantBuffer"), std::string::npos);
        EXPECT_TRUE(Compiles(shade, GetKernelShadePosition()));
    }
    {
        const ParticleRenderState state(*renderer);
        ASSERT_EQ(renderer->bindSizeShader(), 0);
        // The size snippet changes a single float, so a colour has to be brought down to one
        // number on the way.
        EXPECT_NE(renderer->m_shaderSource.find("GetLuminance"), std::string::npos);
        EXPECT_TRUE(Compiles(render, GetKernelRenderPoint()));
    }

    // No generators once the defaults exist: the default goes back in, the constants untouched.
    shader->m_generators.clear();
    {
        const ParticleShadeState state(*shader);
        ASSERT_EQ(shader->bindPositionShader(), 0);
        EXPECT_EQ(BoundSnippet(shade, shade.PositionShader), FindDefaultSnippet(DEFAULT_SNIPPET_SHADE_POSITION));
        EXPECT_EQ(BoundResource(shade, shade.ConstantBuffer), nullptr);
    }
}
// LLVM 15 has crashed on large merged snippets: three eight-colour ramps merged into the colour
// snippet build into the kernels that map scalars through it.
TEST_F(ParticleStates, MergedEightColourRampsBuildIntoTheScalarKernels)
{
    // Writes a generator body that blends eight colours along s. The seed shifts red and green:
    // for i = 1 and seed 3, red is (3 + 3) % 8 = 6, written as 6/7, and green is (5 + 3) % 8 = 0.
    // Since 3 and 5 share no factor with 8, each channel runs through all eight levels once per
    // ramp.
    const auto rampBody = [](int seed) {
        std::string text = "    float s = clamp(uvw.x * Scale, 0.0f, 1.0f);\r\n    vec4 c[8];\r\n";
        for (int i = 0; i < 8; ++i)
            text += "    c[" + std::to_string(i) + "] = vec4(" + std::to_string(float((i * 3 + seed) % 8) / 7.0f) + ", " +
                    std::to_string(float((i * 5 + seed) % 8) / 7.0f) + ", " + std::to_string(float(i) / 7.0f) + ", 1.0f);\r\n";
        text += "    color = ";
        // Builds a chain of conditionals in which the first true test wins. For s = 0.4, the tests
        // against 1/7 and 2/7 fail and 3/7 holds, so c[2] and c[3] are mixed with weight 7 * 0.4 -
        // 2 = 0.8.
        for (int i = 1; i < 7; ++i)
            text += "s < " + std::to_string(i) + ".0f / 7.0f ? mix(c[" + std::to_string(i - 1) + "], c[" + std::to_string(i) +
                    "], 7.0f * s - " + std::to_string(i - 1) + ".0f) : ";
        // The last branch has no test and takes s from 6/7 to 1, where the weight reaches 1 and
        // the colour is c[7].
        text += "mix(c[6], c[7], 7.0f * s - 6.0f);\r\n";
        return text;
    };
    // The generators are given pointers into these strings, so the strings are named and declared
    // first, which makes them outlive the generators.
    const std::string bodies[3] = {rampBody(0), rampBody(3), rampBody(5)};
    TestGenerator ramps[3] = {TestGenerator("Scale", 1.0f, bodies[0].c_str()), TestGenerator("Scale", 0.5f, bodies[1].c_str()),
                              TestGenerator("Scale", 2.0f, bodies[2].c_str())};
    TestShader* shader = m_system.createComponent<TestShader>(m_emitter);
    // Taken by reference, so that the slots belong to the array's own generators and not to copies
    // that end with each pass.
    for (TestGenerator& ramp : ramps)
        shader->m_generators.pushBack(ramp.slot());
    const ParticleShadeState state(*shader);
    LogCapture log;
    ASSERT_EQ(shader->bindColorShader(), 0) << ::testing::PrintToString(log.messages());
    size_t merged = 0;
    // Each ramp body writes this text once, in its last branch, so the number of matches is the
    // number of bodies merged. The search resumes one character past the last match.
    for (size_t at = shader->m_shaderSource.find("mix(c[6], c[7]"); at != std::string::npos;
         at = shader->m_shaderSource.find("mix(c[6], c[7]", at + 1))
        ++merged;
    EXPECT_EQ(merged, 3u) << shader->m_shaderSource;
    for (Rendering::Kernel* kernel : {GetKernelShadeProperty(), GetKernelShadeDensity(), GetKernelShadeDistance()})
        EXPECT_TRUE(Compiles(g_particleShadeProgram, kernel)) << kernel->m_name << "\n" << ::testing::PrintToString(log.messages());
}
} // namespace
