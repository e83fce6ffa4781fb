#pragma once

#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Splines/Splines.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
// A spline entity: owns one Curve in the runtime's scene and keeps its length. Its transform
// places the spline's points; it writes no matrix of its own.
class SplineEntityNodeBase : public NodeBase
{
public:
    explicit SplineEntityNodeBase(const TypeRecord& typeRecord);
    ~SplineEntityNodeBase();

    // Keeps the Curve (made once in the runtime's scene, released when the node is disabled or
    // runs in another scene) and writes its length.
    void createObject(APIBase& runtime);
    ErrorCode releaseObject();

    UInt32 m_objectFlags = 0;
    Scene* m_objectScene = nullptr;
    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    ObjectRef<Curve> m_curveObject;
    float m_splineLength = 10.0f;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
};

class SplineNode : public SplineEntityNodeBase
{
public:
    SplineNode();
    void update(APIBase& runtime) override { createObject(runtime); }
};

// A spline component: its connector lists the spline nodes it adds a point to.
class SplineComponentNodeBase : public NodeBase
{
public:
    explicit SplineComponentNodeBase(const TypeRecord& typeRecord);

    Splines::SplineSystem* m_system = nullptr;
    glm::vec3 m_translate{0.0f}; // the point, in the spline's space
    glm::vec3 m_rotate{0.0f};    // x: roll; y and z: the tangent's direction (degrees)
    glm::vec3 m_scale{1.0f};     // z: the tangent's length
};

// Keeps one point on the curve of every connected spline node, placed by that spline's matrix.
class SplinePointNode : public SplineComponentNodeBase
{
public:
    SplinePointNode();
    ~SplinePointNode();
    void update(APIBase& runtime) override;

    // For a spline of matrix `curveMatrix`: the tangent in xyz (its length the point's z scale,
    // never below 0.0001 in magnitude) and the roll in radians in w.
    glm::vec4 computeSplinePoint(const glm::mat4& curveMatrix) const;

    ComponentMap<Splines::SplinePoint> m_components;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::SplineEntityNodeBase);
FW_TYPE_RECORD(Runtime::SplineNode);
FW_TYPE_RECORD(Runtime::SplineComponentNodeBase);
FW_TYPE_RECORD(Runtime::SplinePointNode);
} // namespace Framework
