#include "Framework/Splines/Splines.h"

#include "Framework/Scene/Scene.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace Framework::Splines
{
CurveComponentBase::CurveComponentBase(const TypeRecord* typeRecord, const ObjectRef<Curve>& curve, SplineSystem* system)
    : System::ObserverComponent<Curve>(typeRecord), m_system(system), m_scene(Scene::FindOwningScene(curve))
{
    m_object = curve;
}

SplinePoint::SplinePoint(const ObjectRef<Curve>& curve, SplineSystem* system)
    : CurveComponentBase(&GetTypeRecord<SplinePoint>(), curve, system)
{
}

ErrorCode SplinePoint::addPoint(Scene&, glm::vec3& point, glm::vec4& tangent)
{
    point = m_point;
    tangent = m_tangent;
    return ERROR_CODE_NONE;
}

SplineSystem::SplineSystem() : SystemBase(&GetTypeRecord<SplineSystem>())
{
    // A set that cannot be allocated stays empty and grows on first use.
    m_curves[0].reserve(kCapacity);
    m_curves[1].reserve(kCapacity);
    m_components.reserve(kCapacity);
}

SplineSystem::~SplineSystem()
{
    release();
    m_components.destroy();
    m_curves[0].destroy();
    m_curves[1].destroy();
}

void SplineSystem::release()
{
    m_components.clear();
    emptyCurrentCurves();
    m_curves[1 - m_currentCurves].clear();
}

void SplineSystem::emptyCurrentCurves()
{
    SparseSet<ObjectRef<Curve>>& current = m_curves[m_currentCurves];
    for (const ObjectRef<Curve>& reference : current)
        if (Curve* curve = reference.get())
        {
            // The storage stays: a curve that gets points again rebuilds without allocating.
            curve->m_segments.clear();
            curve->m_segmentParameters.clear();
        }
    current.clear();
}

namespace
{
// By priority, then by place in the project; empty entries last.
bool PrecedesOnCurve(const System::ComponentEntry& a, const System::ComponentEntry& b)
{
    if (System::PrecedesByPriority(a, b))
        return true;
    if (System::PrecedesByPriority(b, a) || a.m_component == nullptr)
        return false;
    return static_cast<const CurveComponentBase*>(a.m_component)->m_projectOrder <
           static_cast<const CurveComponentBase*>(b.m_component)->m_projectOrder;
}
} // namespace

ErrorCode SplineSystem::update(Scene& scene, float)
{
    // What the nodes let go of, and points of curves that are gone.
    PurgeDeadObservers<Curve>(m_components);
    const UInt32 other = 1 - m_currentCurves;
    m_curves[other].clear();

    for (UInt32 i = 0; i < m_components.size(); ++i)
    {
        ComponentList& list = m_components.begin()[i];
        // Points of equal priority and place keep the order in which they were attached.
        std::stable_sort(list.begin(), list.end(), PrecedesOnCurve);
        // Every point of a list is on the list's curve, and the purge left only live ones.
        UInt32 count = 0;
        while (count < list.size() && list[count].m_component != nullptr)
            ++count;
        if (count == 0)
            continue;
        const ObjectRef<Curve> reference = static_cast<const CurveComponentBase*>(list[0].m_component)->m_object;
        Curve* curve = reference.get();
        if (curve == nullptr)
            continue;
        const UInt32 curveId = m_components.keyAt(i);
        m_curves[m_currentCurves].remove(curveId);
        if (ObjectRef<Curve>* kept = m_curves[other].emplace(curveId))
            *kept = reference;

        if (!m_points.resize(count) || !m_tangents.resize(count) || !m_rolls.resize(count) ||
            !curve->m_segments.resize(count - 1) || !curve->m_segmentParameters.resize(count - 1))
        {
            // Without room a curve has no segments rather than stale ones.
            curve->m_segments.clear();
            curve->m_segmentParameters.clear();
            FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to build the %u segments of curve %u (0x%x: %s)", count - 1,
                    curveId, ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
            continue;
        }
        for (UInt32 j = 0; j < count; ++j)
        {
            glm::vec3 point(0.0f);
            glm::vec4 tangent(1.0f, 0.0f, 0.0f, 0.0f);
            auto* component = static_cast<CurveComponentBase*>(list[j].m_component);
            if (const ErrorCode code = component->addPoint(scene, point, tangent); code != ERROR_CODE_NONE)
                return FW_CALL_FAILED(code, "(*it2).addPoint(scene, point, tangent)");
            m_points[j] = point;
            m_tangents[j] = glm::vec3(tangent);
            m_rolls[j] = tangent.w;
        }
        for (UInt32 k = 0; k + 1 < count; ++k)
        {
            const glm::vec3& p0 = m_points[k];
            const glm::vec3& p1 = m_points[k + 1];
            curve->m_segments[k] = {{p0, p0 + m_tangents[k] * kOneThird, p1 - m_tangents[k + 1] * kOneThird, p1}};
            curve->m_segmentParameters[k] = glm::vec2(m_rolls[k], m_rolls[k + 1]);
        }
    }

    // Left in the current set: curves that had points last time and have none now.
    emptyCurrentCurves();
    m_currentCurves = other;
    return ERROR_CODE_NONE;
}

namespace
{
glm::dvec3 RotateAboutAxis(const glm::dvec3& v, const glm::dvec3& axis, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return v * c + glm::cross(axis, v) * s + axis * (glm::dot(axis, v) * (1.0 - c));
}
} // namespace

CurveFrame SplineSystem::evaluate(const Curve* curve, float t)
{
    CurveFrame frame;
    const UInt32 n = curve != nullptr ? curve->m_segments.size() : 0;
    // A parameter from a project may be anything; counting up to it one segment count at a
    // time would never end for -inf.
    if (n == 0 || !std::isfinite(t))
        return frame;
    const float segmentCount = static_cast<float>(n);
    float a = std::fmod(t, segmentCount);
    if (a < 0.0f)
        a += segmentCount;
    if (!(a < segmentCount)) // a tiny negative t plus n rounds to n: the start again
        a = 0.0f;
    const float u = std::fmod(a, 1.0f);
    const UInt32 k = std::min(static_cast<UInt32>(a), n - 1);

    const glm::vec3(&p)[4] = curve->m_segments[k].m_points;
    const float v = 1.0f - u;
    const float w[4] = {v * v * v, 3.0f * v * v * u, 3.0f * v * u * u, u * u * u};
    const float d[4] = {6.0f * u - 3.0f - 3.0f * u * u, 3.0f - 12.0f * u + 9.0f * u * u, 6.0f * u - 9.0f * u * u,
                        3.0f * u * u};
    glm::vec3 position(0.0f);
    glm::vec3 derivative(0.0f);
    for (int i = 0; i < 4; ++i)
    {
        position += w[i] * p[i];
        derivative += d[i] * p[i];
    }
    frame.m_position = glm::dvec3(position);

    // Where the curve stands still its direction is unknown: it keeps the rest frame's tangent.
    // Where it runs along the up axis the binormal is taken from +Z instead.
    const float speed = glm::length(derivative);
    const glm::vec3 tangent = speed > 0.0f ? derivative / (speed + 1e-8f) : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 side = glm::cross(tangent, glm::vec3(0.0f, 1.0f, 0.0f));
    const float sideLength = glm::length(side);
    glm::vec3 binormal;
    if (sideLength > 1e-6f)
        binormal = side / (sideLength + 1e-8f);
    else
        binormal = glm::vec3(0.0f, 0.0f, 1.0f) - tangent * tangent.z;
    const glm::vec3 normal = glm::cross(binormal, tangent);
    frame.m_tangent = glm::normalize(glm::dvec3(tangent));
    frame.m_binormal = glm::normalize(glm::dvec3(binormal));
    frame.m_normal = glm::normalize(glm::dvec3(normal));

    if (k < curve->m_segmentParameters.size())
    {
        const glm::vec2 rolls = curve->m_segmentParameters[k];
        const double angle = static_cast<double>((1.0f - u) * rolls.x + u * rolls.y);
        frame.m_binormal = RotateAboutAxis(frame.m_binormal, frame.m_tangent, angle);
        frame.m_normal = RotateAboutAxis(frame.m_normal, frame.m_tangent, angle);
    }
    return frame;
}
} // namespace Framework::Splines
