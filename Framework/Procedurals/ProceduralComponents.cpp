#include "Framework/Procedurals/ProceduralComponents.h"

#include "Framework/Hash.h"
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

constexpr const char kNoDistance[] = "float main(in vec3 p) { return 1e9f; }";

struct ShapeSnippet
{
    const char* m_body;
    const char* m_parameter;
    UInt32 m_kind;
};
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
constexpr const char kCurlSnippet[] =
    "float main(inout vec3 p) { vec3 v = CurlMotion.xyz; v += CurlNoise(p * CurlSize.xyz); "
    "p -= v * CurlAmount * CurlScale.xyz; return 1e9f; }";
constexpr const char kTwistSnippet[] =
    "float main(inout vec3 p) { float c = cos(TwistAmount * p.y); float s = sin(TwistAmount * p.y); "
    "mat2 m = mat2(c, -s, s, c); p = vec3(m * p.xz, p.y).xzy; return 1e9f; }";

// The snippet of a class whose text never changes: made once with its parameters, or not at
// all when they cannot be allocated (the component then stays out of its object's field).
void CreateFixedSnippet(ProceduralComponentBase& component, const char* snippet,
                        std::initializer_list<std::pair<const char*, UInt32>> parameters)
{
    if (!component.m_shaderBindings.grow(static_cast<UInt32>(parameters.size())))
        return;
    UInt32 i = 0;
    for (const auto& [name, kind] : parameters)
        component.m_shaderBindings.m_data[i++].reset(name, kind);
    component.m_shader.create(snippet, "main"); // reported inside
}

// The plane's unit normal; (0, 1, 0) when it has no direction.
glm::vec3 PlaneNormal(const glm::vec4& plane)
{
    const glm::vec3 normal(plane);
    const float length = glm::length(normal);
    return length > 0.0f && std::isfinite(length) ? normal / length : glm::vec3(0.0f, 1.0f, 0.0f);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Shape

ShapeProceduralComponent::ShapeProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<ShapeProceduralComponent>())
{
}

ErrorCode ShapeProceduralComponent::installComponentState(Scene&)
{
    if (m_shape != m_builtShape)
    {
        const bool known = m_shape >= 0 && m_shape < SHAPE_COUNT;
        m_shaderBindings.clear();
        if (known && !m_shaderBindings.grow(1))
        {
            if (const ErrorCode code = m_shader.create(kNoDistance, "main"); code != ERROR_CODE_NONE)
                return FW_CALL_FAILED(code, "m_shader.create(shaderSource.c_str())");
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate bindings for procedural shape shader");
        }
        if (known)
            m_shaderBindings.m_data[0].reset(kShapeSnippets[m_shape].m_parameter, kShapeSnippets[m_shape].m_kind);
        const std::string shaderSource =
            std::string("float main(in vec3 p) { ") + (known ? kShapeSnippets[m_shape].m_body : "return 1e9f;") + " }";
        if (const ErrorCode code = m_shader.create(shaderSource.c_str(), "main"); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, "m_shader.create(shaderSource.c_str())");
        m_builtShape = m_shape;
    }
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

ErrorCode CodeProceduralComponent::installComponentState(Scene&)
{
    const UInt64 hash = HashName(m_shaderSource.c_str());
    if (hash == m_sourceHash)
        return ERROR_CODE_NONE;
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
    m_shader.create(kNoDistance, "main"); // reported inside
}

ErrorCode EmptyProceduralComponent::installComponentState(Scene&) { return ERROR_CODE_NONE; }

// ---------------------------------------------------------------------------------------------
// Spline

SplineProceduralComponent::SplineProceduralComponent(const ObjectRef<Procedural>& entity, ProceduralSystem* system)
    : ProceduralComponentBase(entity, system, &GetTypeRecord<SplineProceduralComponent>())
{
    CreateFixedSnippet(*this, kSplineSnippet,
                       {{"CurveBuffer", BINDING_BUFFER},
                        {"CurveThickness", BINDING_NUMBER},
                        {"MaxIterations", BINDING_NUMBER}});
}

ErrorCode SplineProceduralComponent::installComponentState(Scene&)
{
    if (m_shaderBindings.m_count < 3)
        return ERROR_CODE_NONE;
    FW_TRY(Splines::UploadCurveBuffer(m_curve.get(), m_curveBuffer));
    Internal::Binding* b = m_shaderBindings.m_data;
    b[0].m_value.m_handle = reinterpret_cast<uintptr_t>(static_cast<Rendering::BufferBase*>(&m_curveBuffer));
    b[1].setNumber(m_curveThickness > 0.0f ? m_curveThickness : 0.0f);
    b[2].setNumber(std::bit_cast<float>(static_cast<UInt32>(std::clamp(m_maxIterations, 1, 16))));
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
    if (m_shaderBindings.m_count != 0)
        m_shaderBindings.m_data[0].setNumber(m_twistAmount);
    return ERROR_CODE_NONE;
}
} // namespace Framework::Procedurals
