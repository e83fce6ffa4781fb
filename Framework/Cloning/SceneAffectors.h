#pragma once
// Affectors that place or orient the clones from other scene objects: a curve of the spline
// system, the centre of a set of instances, and an animated camera.

#include "Framework/Cloning/Cloning.h"

#include <glm/ext/matrix_double4x4.hpp>

namespace Framework::Cloning
{
// Moves each clone onto a curve (optionally spreading several clones per input along it) and
// orients it with the curve's frame. Without a curve it acts as a transform affector.
class SplineAffector : public ClonerComponentBase
{
public:
    SplineAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    // 2 when the spread would make more than kMaxClonesPerEntity clones; 7 without memory.
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    ObjectRef<Curve> m_curve;
    float m_offset = 0.0f; // length units along the curve
    bool m_loopAround = true;
    bool m_affectOrientation = true;
    bool m_cloneToSpline = false;
    UInt32 m_cloneCount = 5;
    float m_cloneExtents = 0.5f;
};

// Turns every clone towards the centre of the box around the target instances (cloned
// instances standing for their clones).
class LookAtAffector : public ClonerComponentBase
{
public:
    LookAtAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    Vector<ObjectRef<Instance>> m_targets;
};

// Carries the clones with a camera: its world matrix, or only its position.
class AnimationSourceAffector : public ClonerComponentBase
{
public:
    AnimationSourceAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    bool m_affectOrientation = true;
    ObjectRef<Camera> m_sourceCamera;
};

// The inverse of a view matrix computed in double precision: the world matrix of the eye.
glm::dmat4 InverseLookAt(const glm::dvec3& eye, const glm::dvec3& target, const glm::dvec3& up, bool leftHanded = false);
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::SplineAffector);
FW_TYPE_RECORD(Cloning::LookAtAffector);
FW_TYPE_RECORD(Cloning::AnimationSourceAffector);
} // namespace Framework
