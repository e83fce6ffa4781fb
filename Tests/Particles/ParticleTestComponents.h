/*
 * Records the calls a particle system makes to its components, so that tests can check which
 * phases ran, in what order and with what time step. Each concrete type wraps a Framework base in
 * TracedComponent, and its phase override hands over to record, which writes to one shared string
 * and returns the chosen error code. Phases that receive a time step store it before recording.
 * Constructors are only declared in the classes and are defined after the type records, because
 * they pass their own type's record to the base.
 */
#pragma once

// Particle components of each kind for the tests: each appends "<name>.<phase> " to the trace
// when the system calls it, and fails its main pass with m_failure when that is set; a pass that
// does not fail counts as recorded.

#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Particles/ParticleRecords.h"

#include <string>
#include <utility>

namespace ZorvaTest
{
// Being inline, this is one string shared by every source file that includes the header. Nothing
// here empties it, so a test has to clear it before relying on its content.
inline std::string g_particleTrace;

// Takes the Framework base as a parameter, so the same recording code serves emitters, affectors,
// colliders, shaders and renderers.
template <typename Base>
struct TracedComponent : Base
{
    // The trace name comes first and is kept here; the remaining arguments go on to Base unchanged
    // and must match one of its constructors.
    template <typename... Args>
    explicit TracedComponent(std::string name, Args&&... args) : Base(std::forward<Args>(args)...), m_name(std::move(name))
    {
    }

    // Appends before looking at the result, so a failing pass still shows in the trace. A
    // component named "affector" in phase "affect" adds "affector.affect " with the trailing
    // space, which an expected string must include.
    Framework::ErrorCode record(const char* phase)
    {
        g_particleTrace += m_name + "." + phase + " ";
        // The this-> is required: Base is a template parameter, so an unqualified name would not
        // be looked up in it.
        this->m_recordedPass = m_failure == Framework::ERROR_CODE_NONE;
        return m_failure;
    }

    std::string m_name;
    // Stays in force until the test changes it, so every later recorded pass fails too.
    Framework::ErrorCode m_failure = Framework::ERROR_CODE_NONE;
    // The start value lies far from any normal step, so a test can tell that no timed phase has
    // run. Reset, shade and render leave it alone.
    float m_elapsedTime = -1000.0f; // the step of the last emit, affect or collide
};

struct TestEmitter : TracedComponent<Framework::Particles::ParticleEmitterBase>
{
    TestEmitter(const Framework::ObjectRef<Framework::Emitter>& entity, Framework::Particles::ParticleSystem* owner,
                std::string name = "emitter");
    Framework::ErrorCode reset() override
    {
        // The returned code is dropped on purpose of the call's form: m_failure does not make
        // reset fail, and the caller gets the base's own result. The pass flag is still set by
        // record, before the base resets.
        record("reset");
        return ParticleEmitterBase::reset();
    }
    Framework::ErrorCode emit(Framework::Scene&, float elapsedTime) override
    {
        // Stored before recording, so the step can be read even when the pass is set to fail.
        m_elapsedTime = elapsedTime;
        return record("emit");
    }
};

struct TestAffector : TracedComponent<Framework::Particles::ParticleAffectorBase>
{
    // The output flags decide where the affector is sorted and which slots it updates, so tests
    // pass other values, such as 0 for a dummy.
    TestAffector(const Framework::ObjectRef<Framework::Emitter>& entity, Framework::Particles::ParticleSystem* owner,
                 Framework::UInt32 outputFlags = Framework::Particles::PARTICLE_FLAG_MOTION, std::string name = "affector");
    Framework::ErrorCode affect(Framework::Scene&, float elapsedTime) override
    {
        m_elapsedTime = elapsedTime;
        return record("affect");
    }
};

struct TestCollider : TracedComponent<Framework::Particles::ParticleColliderBase>
{
    TestCollider(const Framework::ObjectRef<Framework::Emitter>& entity, Framework::Particles::ParticleSystem* owner,
                 std::string name = "collider");
    Framework::ErrorCode collide(Framework::Scene&, float elapsedTime) override
    {
        m_elapsedTime = elapsedTime;
        return record("collide");
    }
};

struct TestShader : TracedComponent<Framework::Particles::ParticleShaderBase>
{
    TestShader(const Framework::ObjectRef<Framework::Emitter>& entity, Framework::Particles::ParticleSystem* owner,
               Framework::UInt32 outputFlags = Framework::Particles::PARTICLE_FLAG_COLOR, std::string name = "shader");
    Framework::ErrorCode shade(Framework::Scene&) override { return record("shade"); }
};

struct TestRenderer : TracedComponent<Framework::Particles::ParticleRendererBase>
{
    TestRenderer(const Framework::ObjectRef<Framework::Emitter>& entity, Framework::Particles::ParticleSystem* owner,
                 std::string name = "renderer");
    Framework::ErrorCode render(Framework::Scene&) override { return record("render"); }
};
} // namespace ZorvaTest

namespace Framework
{
// The constructors below call GetTypeRecord for these types, so the records stand after the class
// definitions and before the constructor bodies.
FW_NAMED_TYPE_RECORD(ZorvaTest::TestEmitter, "ZorvaTest::TestEmitter");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestAffector, "ZorvaTest::TestAffector");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestCollider, "ZorvaTest::TestCollider");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestShader, "ZorvaTest::TestShader");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestRenderer, "ZorvaTest::TestRenderer");
} // namespace Framework

namespace ZorvaTest
{
// Defined outside the class in a header, so inline is needed to avoid duplicate definitions when
// several test files include it.
inline TestEmitter::TestEmitter(const Framework::ObjectRef<Framework::Emitter>& entity,
                                Framework::Particles::ParticleSystem* owner, std::string name)
    : TracedComponent(std::move(name), entity, owner, &Framework::GetTypeRecord<TestEmitter>())
{
}
inline TestAffector::TestAffector(const Framework::ObjectRef<Framework::Emitter>& entity,
                                  Framework::Particles::ParticleSystem* owner, Framework::UInt32 outputFlags, std::string name)
    : TracedComponent(std::move(name), entity, owner, &Framework::GetTypeRecord<TestAffector>(), outputFlags)
{
}
inline TestCollider::TestCollider(const Framework::ObjectRef<Framework::Emitter>& entity,
                                  Framework::Particles::ParticleSystem* owner, std::string name)
    : TracedComponent(std::move(name), entity, owner, &Framework::GetTypeRecord<TestCollider>())
{
}
inline TestShader::TestShader(const Framework::ObjectRef<Framework::Emitter>& entity,
                              Framework::Particles::ParticleSystem* owner, Framework::UInt32 outputFlags, std::string name)
    : TracedComponent(std::move(name), entity, owner, &Framework::GetTypeRecord<TestShader>(), outputFlags)
{
}
inline TestRenderer::TestRenderer(const Framework::ObjectRef<Framework::Emitter>& entity,
                                  Framework::Particles::ParticleSystem* owner, std::string name)
    : TracedComponent(std::move(name), entity, owner, &Framework::GetTypeRecord<TestRenderer>())
{
}
} // namespace ZorvaTest
