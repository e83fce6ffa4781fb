/*
 * Supplies the distance functions of the shape, code, empty, spline, particle, curl and twist
 * components, each as a shader snippet in m_shader with its parameters in m_shaderBindings. The
 * shape and code components build their snippet in installComponentState when the choice or the
 * text changes; the others build theirs once in the constructor. After that, installComponentState
 * writes the current member values into the bindings by index, so the order in which parameters
 * are declared must match the indices written there. The particle component also runs GPU passes
 * that gather emitter particles into the buffer its snippet reads.
 */
#include "Framework/Procedurals/ProceduralComponents.h"

#include "Framework/Hash.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Splines/CurveBuffer.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace Framework::Procedurals
{
namespace
{
using Internal::BINDING_BUFFER;
using Internal::BINDING_NUMBER;
using Internal::BINDING_VECTOR;

// 1e9 stands for "nothing near": in a union taken as a minimum, as in the spline snippet, any real
// distance wins over it.
constexpr const char kNoDistance[] = "float main(in vec3 p) { return 1e9f; }";

// One row per shape: the body of the snippet's main, and the single parameter that the body names.
struct ShapeSnippet
{
    // Wrapped in a main taking p by installComponentState, so it must be complete statements that
    // return a float.
    const char* m_body;
    // Must be spelled exactly as in m_body, because the body refers to the binding by this name.
    const char* m_parameter;
    // Has to agree with the setter used for this shape in installComponentState: setNumber for
    // BINDING_NUMBER, setVector for BINDING_VECTOR.
    UInt32 m_kind;
};
// Indexed directly by m_shape, so the rows must stay in the order of the SHAPE_ values.
constexpr ShapeSnippet kShapeSnippets[ShapeProceduralComponent::SHAPE_COUNT] = {
    {"return sdBox(p, vec3(BoxSize));", "BoxSize", BINDING_NUMBER},
    {"return sdPlane(p, Plane);", "Plane", BINDING_VECTOR},
    {"return sdSphere(p, SphereSize);", "SphereSize", BINDING_NUMBER},
    {"return sdCylinder(p, CylinderSize.xy);", "CylinderSize", BINDING_VECTOR},
    {"return sdOctahedron(p, OctahedronSize);", "OctahedronSize", BINDING_NUMBER},
    {"return sdTorus(p, TorusSize.xy);", "TorusSize", BINDING_VECTOR},
};

// The segment count and every index are bounded by the buffer's size, so a short or missing
// buffer reads no element past its end.
constexpr const char kSplineSnippet[] =
    "float main(in vec3 p) { float d = 1e9f; uint m = min(floatBitsToUint(MaxIterations), 16u); "
    "int size = BufferCacheSize(CurveBuffer); "
    "int splineCount = size > 0 ? min(floatBitsToInt(FetchBufferCache(CurveBuffer, 0).x), (size - 1) / 3) : 0; "
    "for(int i = 0; i < splineCount; ++i) { vec4 xb = FetchBufferCache(CurveBuffer, 3 * i + 1); "
    "vec4 yb = FetchBufferCache(CurveBuffer, 3 * i + 2); vec4 zb = FetchBufferCache(CurveBuffer, 3 * i + 3); "
    "vec3 p0 = SplinePosition0(xb, yb, zb); vec3 p1 = SplinePosition1(xb, yb, zb); "
    "float s = SplineClosestPoint(p, p0, p1); float dd = SplineClosestPointNewtonRaphson(xb, yb, zb, p, s, m); "
    "d = min(d, dd); } return d - CurveThickness; }";
// Takes p as inout and moves it, while the returned 1e9 adds no surface of its own. CurlSize
// scales the position at which the noise is sampled, CurlMotion is a constant drift added to the
// noise, and CurlAmount times CurlScale sets how far p moves on each axis.
constexpr const char kCurlSnippet[] =
    "float main(inout vec3 p) { vec3 v = CurlMotion.xyz; v += CurlNoise(p * CurlSize.xyz); "
    "p -= v * CurlAmount * CurlScale.xyz; return 1e9f; }";
// Rotates p about the y axis by TwistAmount * p.y radians, leaving the height alone; the final xzy
// swizzle puts y back in the middle. With TwistAmount 1, the point (1, pi/2, 0) has c = 0 and s =
// 1 and moves to (0, pi/2, -1).
constexpr const char kTwistSnippet[] =
    "float main(inout vec3 p) { float c = cos(TwistAmount * p.y); float s = sin(TwistAmount * p.y); "
    "mat2 m = mat2(c, -s, s, c); p = vec3(m * p.xz, p.y).xzy; return 1e9f; }";

// The count and every index are bounded by the buffer's size.
constexpr const char kParticlesSnippet[] =
    "float main(in vec3 p) { float d = 1e9f; int size = BufferCacheSize(ParticleBuffer); "
    "int particleCount = size > 0 ? clamp(floatBitsToInt(FetchBufferCache(ParticleBuffer, 0).w), 0, size) : 0; "
    "for(int i = 0; i < particleCount; ++i) { vec3 particlePos = FetchBufferCache(ParticleBuffer, i).xyz; "
    "float dd = (length(p - particlePos) - MetaballRadius); "
    "d = (i == 0 ? dd : opSmoothUnion(d, dd, MetaballSmoothness)); } return d; }";

using Rendering::ShaderParameterIndex;
// The parameters of both metaball kernels. The emitter's buffers, EmitterMask and GatherOffset
// change for each emitter; the rest are set once per installComponentState call.
struct GenerateMetaballsProgram : Rendering::ProgramDeclaration<GenerateMetaballsProgram>
{
    static constexpr const char* kProgramName = "GenerateMetaballs";
    // The resolve reads the positions the count gathered.
    ShaderParameterIndex ParticleBuffer{this, "ParticleBuffer", Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex ParticleCountBuffer{this, "ParticleCountBuffer", Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex PositionBuffer{this, "PositionBuffer"};
    ShaderParameterIndex AliveListBuffer{this, "AliveListBuffer"};
    ShaderParameterIndex AliveListCountBuffer{this, "AliveListCountBuffer"};
    ShaderParameterIndex PerEmitterCountBuffer{this, "PerEmitterCountBuffer"};
    ShaderParameterIndex PerEmitterIndexBuffer{this, "PerEmitterIndexBuffer"};
    ShaderParameterIndex GatheredMaskBuffer{this, "GatheredMaskBuffer", Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex EmitterMask{this, "EmitterMask"};
    // The key of the emitter's first particle, which keeps the key ranges of different emitters
    // apart.
    ShaderParameterIndex GatherOffset{this, "GatherOffset"};
    ShaderParameterIndex MaxMetaballCount{this, "MaxMetaballCount"};
};
// Shared by every particle component, so each installComponentState call has to set its own
// resources and values again before dispatching.
GenerateMetaballsProgram g_generateMetaballsProgram;
FW_DECLARE_KERNEL(CountMetaballs, 64, 1, 1)
// One group: it ranks the gathered keys and keeps the lowest.
FW_DECLARE_KERNEL(ResolveMetaballs, 256, 1, 1)

// The snippet of a class whose text never changes: made once with its parameters, or not at
// all when they cannot be allocated (the component then stays out of its object's field).
void CreateFixedSnippet(ProceduralComponentBase& component, const char* snippet,
                        std::initializer_list<std::pair<const char*, UInt32>> parameters)
{
    // Returning before the shader is created leaves too few bindings, which the
    // installComponentState methods detect by checking m_count before they index.
    if (!component.m_shaderBindings.grow(static_cast<UInt32>(parameters.size())))
        return;
    UInt32 i = 0;
    // The list order becomes the binding index, which the installComponentState methods rely on
    // when they write b[0], b[1] and so on.
    for (const auto& [name, kind] : parameters)
        component.m_shaderBindings.m_data[i++].reset(name, kind);
    component.m_shader.create(snippet, "main"); // reported inside
}

// The plane's unit normal; (0, 1, 0) when it has no direction.
glm::vec3 PlaneNormal(const glm::vec4& plane)
{
    const glm::vec3 normal(plane);
    const float length = glm::length(normal);
    // A zero or NaN length fails the first test and an infinite one fails the second, so the
    // division never yields a NaN or a zero normal from them.
    return length > 0.0f && std::isfinite(length) ? normal / length : glm::vec3(0.0f, 1.0f, 0.0f);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Shape

ShapeProceduralComponent::ShapeProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<ShapeProceduralComponent>())
{
}

// Rebuilds the snippet and its binding when m_shape differs from the shape last built, then
// refreshes the parameter value on every call, so resizing a shape needs no new shader.
ErrorCode ShapeProceduralComponent::installComponentState(Scene&)
{
    if (m_shape != m_builtShape)
    {
        // A value outside the table is accepted: it gets no binding and a body that returns 1e9,
        // so it draws nothing.
        const bool known = m_shape >= 0 && m_shape < SHAPE_COUNT;
        m_shaderBindings.clear();
        if (known && !m_shaderBindings.grow(1))
        {
            // Replaces the previous shape's snippet, whose parameter was removed by the clear
            // above, with one that needs no parameter.
            if (const ErrorCode code = m_shader.create(kNoDistance, "main"); code != ERROR_CODE_NONE)
                return FW_CALL_FAILED(code, "m_shader.create(shaderSource.c_str())");
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate bindings for procedural shape shader");
        }
        if (known)
            m_shaderBindings.m_data[0].reset(kShapeSnippets[m_shape].m_parameter, kShapeSnippets[m_shape].m_kind);
        // For SHAPE_SPHERE this gives: float main(in vec3 p) { return sdSphere(p, SphereSize); }
        const std::string shaderSource =
            std::string("float main(in vec3 p) { ") + (known ? kShapeSnippets[m_shape].m_body : "return 1e9f;") + " }";
        if (const ErrorCode code = m_shader.create(shaderSource.c_str(), "main"); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, "m_shader.create(shaderSource.c_str())");
        // Recorded only after the shader was created, so that a failure above is tried again on
        // the next call.
        m_builtShape = m_shape;
    }
    // The case of an unknown shape, which has no parameter to fill in.
    if (m_shaderBindings.m_count == 0)
        return ERROR_CODE_NONE;
    Internal::Binding& size = m_shaderBindings.m_data[0];
    switch (m_builtShape)
    {
    case SHAPE_BOX:
        size.setNumber(m_boxSize);
        break;
    case SHAPE_PLANE:
    {
        // Only the direction is normalised; w is negated but not divided by the length. A plane of
        // (0, 2, 0, 3) is therefore sent as (0, 1, 0, -3).
        const glm::vec3 normal = PlaneNormal(m_plane);
        size.setVector(normal.x, normal.y, normal.z, -m_plane.w);
        break;
    }
    case SHAPE_SPHERE:
        size.setNumber(m_sphereSize);
        break;
    case SHAPE_CYLINDER:
        size.setVector(m_cylinderSize.x, m_cylinderSize.y, 0.0f, 0.0f);
        break;
    case SHAPE_OCTAHEDRON:
        size.setNumber(m_octahedronSize);
        break;
    // m_torusSize.x is the tube's radius and m_torusSize.y the outer radius of the whole ring.
    // With x = 0.25 and y = 1 the snippet gets (0.75, 0.25), and 0.75 + 0.25 gives back the outer
    // radius.
    case SHAPE_TORUS:
        // Ring radius to the tube's centre, then the tube's radius.
        size.setVector(m_torusSize.y - m_torusSize.x, m_torusSize.x, 0.0f, 0.0f);
        break;
    default:
        break;
    }
    return ERROR_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// Code

CodeProceduralComponent::CodeProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<CodeProceduralComponent>()),
      m_parameters(&m_shaderBindings)
{
}

// Recompiles when the hash of the source text changes. Parameter values are not written here:
// m_parameters points at m_shaderBindings, so edits through it reach the bindings directly.
ErrorCode CodeProceduralComponent::installComponentState(Scene&)
{
    const UInt64 hash = HashName(m_shaderSource.c_str());
    if (hash == m_sourceHash)
        return ERROR_CODE_NONE;
    // Stored before compiling, so source that fails is compiled once rather than on every call.
    m_sourceHash = hash;
    // Broken code leaves the component out of its object's field until the source changes.
    if (m_shader.create(m_shaderSource.c_str(), "main") != ERROR_CODE_NONE)
        FW_TRY(m_shader.destroy());
    return ERROR_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// Empty

EmptyProceduralComponent::EmptyProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<EmptyProceduralComponent>())
{
    // The snippet has no parameters, which is why installComponentState has nothing to update.
    m_shader.create(kNoDistance, "main"); // reported inside
}

ErrorCode EmptyProceduralComponent::installComponentState(Scene&) { return ERROR_CODE_NONE; }

// ---------------------------------------------------------------------------------------------
// Spline

SplineProceduralComponent::SplineProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<SplineProceduralComponent>())
{
    // The buffer holds the segment count as integer bits in element 0's x, then three vec4 per
    // segment for x, y and z. A buffer of 7 elements can thus hold (7 - 1) / 3 = 2 segments.
    CreateFixedSnippet(*this, kSplineSnippet,
                       {{"CurveBuffer", BINDING_BUFFER},
                        {"CurveThickness", BINDING_NUMBER},
                        {"MaxIterations", BINDING_NUMBER}});
}

ErrorCode SplineProceduralComponent::installComponentState(Scene&)
{
    // Fewer than three bindings means the constructor could not allocate them, so there is nothing
    // to write to.
    if (m_shaderBindings.m_count < 3)
        return ERROR_CODE_NONE;
    FW_TRY(Splines::UploadCurveBuffer(m_curve.get(), m_curveBuffer));
    Internal::Binding* b = m_shaderBindings.m_data;
    // The handle is a bare address, so the cast to BufferBase comes first: code that turns it back
    // into a BufferBase pointer needs the address of that base. It points at a member and is valid
    // as long as the component lives.
    b[0].m_value.m_handle = reinterpret_cast<uintptr_t>(static_cast<Rendering::BufferBase*>(&m_curveBuffer));
    // A negative or NaN thickness becomes 0, as both fail the comparison.
    b[1].setNumber(m_curveThickness > 0.0f ? m_curveThickness : 0.0f);
    // Passes the integer's bits through a float binding; the snippet recovers them with
    // floatBitsToUint, so a plain conversion to float here would be misread. The limit of 16
    // matches the snippet's own: 40 becomes 16, and -3 becomes 1.
    b[2].setNumber(std::bit_cast<float>(static_cast<UInt32>(std::clamp(m_maxIterations, 1, 16))));
    return ERROR_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// Particles

ParticlesProceduralComponent::ParticlesProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<ParticlesProceduralComponent>())
{
    // The snippet takes its particle count from the w of element 0, as integer bits, and clamps it
    // to the buffer's size. With a count of 0 the loop is skipped and the distance stays 1e9.
    CreateFixedSnippet(*this, kParticlesSnippet,
                       {{"ParticleBuffer", BINDING_BUFFER},
                        {"MetaballRadius", BINDING_NUMBER},
                        {"MetaballSmoothness", BINDING_NUMBER}});
}

ParticlesProceduralComponent::~ParticlesProceduralComponent()
{
    m_particleCountBuffer.destroy();
    m_particleBuffer.destroy();
}

// Sums the storage capacity, not the live particles, of the emitters that can be gathered. It must
// skip the same entries as the loop in installComponentState, or the buffer size and the key
// offsets would disagree. An emitter listed twice counts twice in both.
UInt32 ParticlesProceduralComponent::GatheredCapacity(const Vector<Particles::ParticleEmitter>& emitters)
{
    // 64 bits wide, so that the sum does not wrap before it is clamped below.
    UInt64 total = 0;
    for (const Particles::ParticleEmitter& entry : emitters)
        if (const Emitter* emitter = entry.m_emitterRef.get())
            if (const Particles::ParticleBuffers* buffers = emitter->getParticleBuffers(); buffers && buffers->isCreated())
                total += buffers->getMaxParticleCount();
    return UInt32(std::min<UInt64>(total, Particles::ParticleBuffers::kMaxParticleCount));
}

// Gathers the particles of all listed emitters into m_particleBuffer: it sizes and clears the
// buffers, dispatches the count kernel once per emitter with that emitter's key offset, then
// resolves the result in one dispatch.
ErrorCode ParticlesProceduralComponent::installComponentState(Scene&)
{
    using Rendering::RenderInterface;
    // Without a vertex data store (a runtime that renders nothing) there is nothing to gather for.
    if (m_shaderBindings.m_count < 3 || Rendering::VertexDataStore::s_instance == nullptr)
        return ERROR_CODE_NONE;
    if (!m_particleCountBuffer.isCreated())
        if (const ErrorCode code = m_particleCountBuffer.create(1); code != 0)
            return FW_CALL_FAILED(code, "m_particleCountBuffer.create(1)");
    const UInt32 maxParticleCount = GatheredCapacity(m_emitters);
    // Compares capacity, as the number of live particles is not known here; the warning can
    // therefore appear while few particles are alive. It is given once per component.
    if (maxParticleCount > kMaxMetaballCount && !m_reportedCap)
    {
        m_reportedCap = true;
        FW_WARN("A particle distance field keeps the %u lowest-indexed of up to %u particles; the metaballs mesh node "
                "meshes larger sets (0x%x: %s)",
                kMaxMetaballCount, maxParticleCount, ERROR_CODE_INVALID_ARGUMENT, GetErrorString(ERROR_CODE_INVALID_ARGUMENT));
    }

    GenerateMetaballsProgram& program = g_generateMetaballsProgram;
    const Rendering::ScopedProgramPass pass(program);
    // One command slot serves all emitters: its arguments are rewritten before each indirect
    // dispatch.
    const Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.m_count == 0)
        return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring
    // Cleared on each call so that the count starts from zero instead of continuing from the
    // previous frame.
    if (const ErrorCode code = RenderInterface::Clear(m_particleCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_particleCountBuffer)");
    // At least one element even without emitters, because the snippet finds its particle count in
    // element 0.
    const UInt32 elementCount = std::max(maxParticleCount, 1u);
    // Recreated on any change of capacity, smaller as well as larger, so the buffer's size always
    // equals elementCount from here on.
    if (!m_particleBuffer.isCreated() || m_particleBuffer.getCapacity() != elementCount)
        if (const ErrorCode code = m_particleBuffer.create(elementCount); code != 0)
            return FW_CALL_FAILED(code, "m_particleBuffer.create(MaxOfPair(maxParticleCount, 1u))");
    // One bit per element: which keys this frame gathered.
    Rendering::BufferRange gatheredMask;
    // Rounds up to whole 32-bit words: 100 elements need (100 + 31) / 32 = 4 words, and 1 element
    // needs 1.
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(gatheredMask, (elementCount + 31) / 32));
    if (const ErrorCode code = RenderInterface::Clear(gatheredMask); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(gatheredMask)");

    Internal::Binding* b = m_shaderBindings.m_data;
    b[0].m_value.m_handle = reinterpret_cast<uintptr_t>(static_cast<Rendering::BufferBase*>(&m_particleBuffer));
    b[1].setNumber(RadiusValue(m_metaballRadius));
    b[2].setNumber(SmoothnessValue(m_metaballSmoothness));

    // These three stay bound for every emitter's count dispatch and for the resolve, so they are
    // set once, ahead of the loop.
    program.setResource(program.ParticleBuffer, Rendering::Whole(m_particleBuffer));
    program.setResource(program.ParticleCountBuffer, Rendering::Whole(m_particleCountBuffer));
    program.setResource(program.GatheredMaskBuffer, Rendering::Internal::ToResourceAccess(gatheredMask));
    const UInt32 maxMetaballCount = kMaxMetaballCount;
    program.setValue(program.MaxMetaballCount, &maxMetaballCount, 4);
    Rendering::Kernel* count = GetKernelCountMetaballs();
    // A particle's key: the capacity of the emitters before its own plus its index in its
    // emitter's storage. The lowest keys are kept, the same particles from frame to frame.
    UInt64 gatherOffset = 0;
    // With capacities of 1000, 500 and 200 the offsets are 0, 1000 and 1500, so particle 7 of the
    // second emitter has key 1007.
    for (const Particles::ParticleEmitter& entry : m_emitters)
    {
        const Emitter* emitter = entry.m_emitterRef.get();
        Particles::ParticleBuffers* buffers = emitter != nullptr ? emitter->getParticleBuffers() : nullptr;
        // A skipped emitter does not advance gatherOffset, just as GatheredCapacity adds nothing
        // for it.
        if (buffers == nullptr || !buffers->isCreated())
            continue;
        const UInt64 offset = gatherOffset;
        gatherOffset += buffers->getMaxParticleCount();
        // Reached when GatheredCapacity clamped the total. Offsets never decrease, so every later
        // emitter would start past the end too.
        if (offset >= elementCount)
            break; // the gathered buffer holds no key of this emitter or the ones after it
        // The check above puts offset below a 32-bit value, so the cast loses nothing.
        const UInt32 keyOffset = UInt32(offset);
        Particles::BindParticleBuffers(program, *buffers);
        program.setValue(program.EmitterMask, &entry.m_emitterMask, 4);
        program.setValue(program.GatherOffset, &keyOffset, 4);
        // A fresh copy for each emitter, so that dispatchCommandBuffer still names the same slot
        // for the dispatch below and for the next emitter.
        Rendering::BufferRange arguments = dispatchCommandBuffer;
        if (const ErrorCode code = buffers->writeDispatchArgs(arguments, count->getLocalWorkSize()[0], entry.m_emitterMask); code != 0)
            return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, countMetaballsKernel.getLocalWorkSize().x)");
        RenderInterface::s_program = &program; // the arguments' pass installed its own
        Rendering::Internal::UseKernel(count);
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    }
    // Runs after every emitter has been gathered, since the lowest keys can be picked only from
    // the complete set. It runs with no emitters as well, because the snippet still reads a count
    // from the particle buffer.
    Rendering::Internal::UseKernel(GetKernelResolveMetaballs());
    if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    return ERROR_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// Curl and twist

CurlProceduralComponent::CurlProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<CurlProceduralComponent>())
{
    CreateFixedSnippet(*this, kCurlSnippet,
                       {{"CurlAmount", BINDING_NUMBER},
                        {"CurlMotion", BINDING_VECTOR},
                        {"CurlScale", BINDING_VECTOR},
                        {"CurlSize", BINDING_VECTOR}});
}

// Copies the four settings into the bindings in the order the constructor declared them. The
// vectors' w is 0, as the snippet reads only xyz.
ErrorCode CurlProceduralComponent::installComponentState(Scene&)
{
    if (m_shaderBindings.m_count < 4)
        return ERROR_CODE_NONE;
    Internal::Binding* b = m_shaderBindings.m_data;
    b[0].setNumber(m_curlAmount);
    b[1].setVector(m_curlMotion.x, m_curlMotion.y, m_curlMotion.z, 0.0f);
    b[2].setVector(m_curlScale.x, m_curlScale.y, m_curlScale.z, 0.0f);
    b[3].setVector(m_curlSize.x, m_curlSize.y, m_curlSize.z, 0.0f);
    return ERROR_CODE_NONE;
}

TwistProceduralComponent::TwistProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<TwistProceduralComponent>())
{
    CreateFixedSnippet(*this, kTwistSnippet, {{"TwistAmount", BINDING_NUMBER}});
}

ErrorCode TwistProceduralComponent::installComponentState(Scene&)
{
    // Without a binding, the constructor's allocation failed and no snippet was made, so there is
    // no value to set.
    if (m_shaderBindings.m_count != 0)
        m_shaderBindings.m_data[0].setNumber(m_twistAmount);
    return ERROR_CODE_NONE;
}
} // namespace Framework::Procedurals
