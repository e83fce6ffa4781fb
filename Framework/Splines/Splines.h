#pragma once

#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneQueries.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"
#include "Framework/Vector.h"

#include <glm/ext/vector_double3.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Splines
{
class SplineSystem;

// A component that contributes one point to the curve it observes (m_object).
class CurveComponentBase : public System::ObserverComponent<Curve>
{
public:
    CurveComponentBase(const TypeRecord* typeRecord, const ObjectRef<Curve>& curve, SplineSystem* system);

    // The point's position, and its tangent in xyz with the roll (radians) about it in w. The
    // system passes (0, 0, 0) and (1, 0, 0, 0) in.
    virtual ErrorCode addPoint(Scene& scene, glm::vec3& point, glm::vec4& tangent) = 0;

    SplineSystem* m_system;
    Scene* m_scene; // the scene whose curve pool holds m_object; null when none does
    // Orders points of equal priority: the place of the point's node in the project, its layer's
    // id above its own, which stays when the point is switched off and on. Points without a node
    // come after, in the order they were attached.
    UInt64 m_projectOrder = kNoProjectOrder;

    static constexpr UInt64 kNoProjectOrder = ~UInt64(0);
};

// A point of a curve in world space; its node rewrites it every frame.
class SplinePoint : public CurveComponentBase
{
public:
    SplinePoint(const ObjectRef<Curve>& curve, SplineSystem* system);

    ErrorCode addPoint(Scene& scene, glm::vec3& point, glm::vec4& tangent) override;

    glm::vec3 m_point{0.0f};
    // xyz: the tangent, whose length shapes the curve; w: the roll in radians.
    glm::vec4 m_tangent{1.0f, 0.0f, 0.0f, 0.0f};
};

// Where a curve is at a parameter and how it is oriented there: a right-handed frame whose
// tangent follows the curve, rolled about it.
struct CurveFrame
{
    glm::dvec3 m_position{0.0};
    glm::dvec3 m_binormal{0.0, 0.0, 1.0};
    glm::dvec3 m_tangent{1.0, 0.0, 0.0};
    glm::dvec3 m_normal{0.0, 1.0, 0.0};
};

// Once per frame, before the systems that read curves: the points of every curve, in priority
// order (then project order), become its cubic segments (a Hermite spline through the points,
// stored as Bezier control points) with the roll at both ends of each segment. A curve that lost
// its last point is emptied.
class SplineSystem : public System::SystemBase
{
public:
    static constexpr UInt32 kCapacity = 8192;
    // Hermite tangents to Bezier control points.
    static constexpr float kOneThird = 0.33333334f;

    SplineSystem();
    ~SplineSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    void release() override;

    // A new T(curve, this) in the point list of the curve of that id; the caller has checked that
    // the curve resolves and has the id. Null when the list or the pool cannot give room.
    template <typename T>
    T* createComponent(UInt32 curveId, const ObjectRef<Curve>& curve)
    {
        return System::CreateComponentForEntityId<T>(m_components, curveId, curve, this);
    }

    // The curve at parameter t: segment floor(t) at local parameter fract(t), t wrapping around
    // the n segments (negative t counts back from the end). A curve without segments, or a t that
    // is not finite, gives the rest frame at the origin.
    static CurveFrame evaluate(const Curve* curve, float t);

    // Scratch of the curve being built.
    Vector<glm::vec3> m_points;
    Vector<glm::vec3> m_tangents;
    Vector<float> m_rolls;
    // The curves that had points in the last update (current) and in this one.
    SparseSet<ObjectRef<Curve>> m_curves[2];
    UInt32 m_currentCurves = 0;
    // Per curve id, its points {component, pooled deleter}.
    SparseSet<ComponentList> m_components;

private:
    // Empties the curves of the current set that still resolve, then the set.
    void emptyCurrentCurves();
};
} // namespace Framework::Splines

namespace Framework
{
FW_TYPE_RECORD(Splines::CurveComponentBase);
FW_TYPE_RECORD(Splines::SplinePoint);
FW_TYPE_RECORD(Splines::SplineSystem);
} // namespace Framework
