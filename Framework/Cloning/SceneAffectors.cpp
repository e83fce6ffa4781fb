/*
 * Computes new clone matrices from the input ones, working through the list in parallel. Each
 * apply sizes the output before writing to it and, except for clones that leave an open curve,
 * multiplies its own matrix onto the right of the input, so the change happens in the clone's own
 * space. Without a curve, targets or camera, that matrix is just m_matrix. InverseLookAt supplies
 * the rotations in double precision.
 */
#include "Framework/Cloning/SceneAffectors.h"

#include "Framework/Cloning/Affectors.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Splines/Splines.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <cmath>

namespace Framework::Cloning
{
namespace
{
constexpr UInt32 kGroupSize = 64;

// outMatrices must already have room for every input, as the parallel tasks only assign by index.
// T acts first, before the input matrix places the clone.
void ApplyTransform(const glm::mat4& T, const MatrixList& inMatrices, MatrixList& outMatrices)
{
    ParallelForEach(inMatrices.size(), kGroupSize, [&](UInt32 i) { outMatrices[i] = inMatrices[i] * T; });
}

bool HasNaN(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::isnan(m[c][r]))
                return true;
    return false;
}
} // namespace

// The right-handed form turns -z to the target, the left-handed one +z. Right-handed, an eye at
// the origin with target (0, 0, -1) and up (0, 1, 0) gives the identity.
glm::dmat4 InverseLookAt(const glm::dvec3& eye, const glm::dvec3& target, const glm::dvec3& up, bool leftHanded)
{
    return glm::inverse(leftHanded ? glm::lookAtLH(eye, target, up) : glm::lookAtRH(eye, target, up));
}

// --- Spline --------------------------------------------------------------------------------------

SplineAffector::SplineAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<SplineAffector>(), entity, system)
{
}

ErrorCode SplineAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const UInt32 inputs = inMatrices.size();
    const glm::mat4 T = m_matrix;
    const Curve* curve = m_curve.get();
    if (curve == nullptr || curve->m_segments.isEmpty())
    {
        if (const ErrorCode code = SizeOutput(outMatrices, inputs); code != ERROR_CODE_NONE)
            return code;
        ApplyTransform(T, inMatrices, outMatrices);
        return ERROR_CODE_NONE;
    }

    const UInt32 perInput = m_cloneToSpline ? m_cloneCount : 1;
    UInt32 total = 0;
    if (const ErrorCode code = CheckCloneCount(perInput, inputs, "Spline affector", total); code != ERROR_CODE_NONE)
        return code;
    if (const ErrorCode code = SizeOutput(outMatrices, total); code != ERROR_CODE_NONE)
        return code;
    // The spread is centred on m_offset: 5 clones over 0.5 lie 0.125 apart, from m_offset - 0.25
    // to m_offset + 0.25. For a single clone the divisor 1 avoids a division by zero.
    const float extent = perInput > 1 ? m_cloneExtents : 0.0f;
    const float spacing = extent / static_cast<float>(perInput > 1 ? perInput - 1 : 1);
    const float segmentCount = static_cast<float>(curve->m_segments.size());
    const float length = curve->m_splineLength;
    // A clone that falls off an open curve collapses to nothing at the origin.
    const glm::mat4 collapsed(glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));

    ParallelForEach(inputs, kGroupSize, [&](UInt32 j) {
        for (UInt32 i = 0; i < perInput; ++i)
        {
            // Turns a distance into a segment coordinate: 2.5 along a curve of length 10 with 4
            // segments gives e = 1. A curve of zero length gives 0.
            const float e = length > 0.0f ? (m_offset - extent / 2.0f + static_cast<float>(i) * spacing) / length * segmentCount
                                          : 0.0f;
            glm::mat4& out = outMatrices[j * perInput + i];
            // On an open curve e must lie in [0, segmentCount), so even the exact end point
            // collapses. The clone keeps its slot, and the output count stays at total.
            if (!m_loopAround && (e < 0.0f || e >= segmentCount))
            {
                out = collapsed;
                continue;
            }
            const Splines::CurveFrame frame = Splines::SplineSystem::evaluate(curve, e);
            glm::mat4 M = glm::translate(T, glm::vec3(frame.m_position));
            if (m_affectOrientation)
            {
                // The frame may be left- or right-handed once rolled; the view matrix follows it.
                const glm::dvec3& side = frame.m_binormal;
                const glm::dvec3& tangent = frame.m_tangent;
                const glm::dvec3& normal = frame.m_normal;
                // Choosing the handedness from the frame makes the clone's x axis point away from
                // the binormal in both cases. Its z axis then runs along the tangent when
                // left-handed and against it when right-handed.
                const bool leftHanded = glm::dot(side, glm::cross(tangent, normal)) > 0.0;
                M = glm::mat4(glm::dmat4(M) * InverseLookAt(glm::dvec3(0.0), tangent, normal, leftHanded));
            }
            out = inMatrices[j] * M;
        }
    });
    return ERROR_CODE_NONE;
}

// --- Look-at -------------------------------------------------------------------------------------

LookAtAffector::LookAtAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<LookAtAffector>(), entity, system)
{
}

ErrorCode LookAtAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const UInt32 n = inMatrices.size();
    if (const ErrorCode code = SizeOutput(outMatrices, n); code != ERROR_CODE_NONE)
        return code;
    const glm::mat4 T = m_matrix;

    Scene::GatherInstanceObjects(m_system, m_targets);
    glm::vec3 low, high;
    const bool found = GetInstanceBounds(m_targets, low, high);
    if (!found)
    {
        ApplyTransform(T, inMatrices, outMatrices);
        return ERROR_CODE_NONE;
    }

    const glm::dvec3 centre = (glm::dvec3(low) + glm::dvec3(high)) * 0.5;
    ParallelForEach(n, kGroupSize, [&](UInt32 i) {
        const glm::dvec3 d = centre - glm::dvec3(glm::vec3(inMatrices[i][3]));
        // For a clone at the centre d is zero and direction is NaN, so both comparisons below are
        // false. lookAt then normalises the zero vector, and HasNaN catches the result.
        const glm::dvec3 direction = d / glm::length(d);
        // Straight above or below, the usual up vector is parallel to the view.
        const bool vertical = glm::length(direction - glm::dvec3(0.0, 1.0, 0.0)) < 0.001 ||
                              glm::length(direction + glm::dvec3(0.0, 1.0, 0.0)) < 0.001;
        const glm::dvec3 up = vertical ? glm::dvec3(1.0, 0.0, 0.0) : glm::dvec3(0.0, 1.0, 0.0);
        glm::mat4 R(InverseLookAt(glm::dvec3(0.0), d, up));
        if (HasNaN(R)) // a clone at the centre itself has no direction to turn to
            R = glm::mat4(1.0f);
        // R has no translation and stands last, so it turns the clone about its own origin without
        // moving it.
        outMatrices[i] = (inMatrices[i] * T) * R;
    });
    return ERROR_CODE_NONE;
}

// --- Animation source ----------------------------------------------------------------------------

AnimationSourceAffector::AnimationSourceAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<AnimationSourceAffector>(), entity, system)
{
}

ErrorCode AnimationSourceAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const UInt32 n = inMatrices.size();
    if (n == 0)
        return ERROR_CODE_NONE;
    if (const ErrorCode code = SizeOutput(outMatrices, n); code != ERROR_CODE_NONE)
        return code;
    glm::mat4 C(1.0f);
    if (const Camera* camera = m_sourceCamera.get())
        C = glm::mat4(InverseLookAt(glm::dvec3(camera->m_eye), glm::dvec3(camera->m_target), glm::dvec3(camera->m_up)));
    // C[3] is the camera's eye. With orientation off, an eye at (1, 2, 3) shifts the clones by
    // that much along m_matrix's axes; without a camera both branches give m_matrix.
    const glm::mat4 R = m_affectOrientation ? m_matrix * C : glm::translate(m_matrix, glm::vec3(C[3]));
    ApplyTransform(R, inMatrices, outMatrices);
    return ERROR_CODE_NONE;
}
} // namespace Framework::Cloning
