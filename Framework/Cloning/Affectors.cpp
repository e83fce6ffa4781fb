/*
 * Turns a list of input matrices into a list of output matrices by multiplying each input on the
 * right with the affector's m_matrix and, depending on the affector, a pattern offset, a random
 * matrix or a collapsed matrix. An apply works out its output count, sizes the output through
 * SizeOutput and only then fills it by index, so the parallel jobs write to separate elements that
 * already exist. Where a result builds on the one before it, the loop stays sequential.
 * CloneAffector alone changes the count; the others write output i from input i.
 */
#include "Framework/Cloning/Affectors.h"

#include "Framework/MatrixComponents.h"

#include <glm/ext/matrix_transform.hpp>

#include <cmath>

namespace Framework::Cloning
{
namespace
{
constexpr UInt32 kGroupSize = 64;

float Quantize(float value, float step)
{
    // A step of zero means no rounding and also keeps the division away from zero. With step 0.25,
    // 0.7 becomes round(2.8) * 0.25 = 0.75.
    return step != 0.0f ? std::round(value / step) * step : value;
}
} // namespace

ErrorCode SizeOutput(MatrixList& outMatrices, UInt32 count)
{
    if (!outMatrices.resize(count))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to size the clone list to %u matrices (0x%x: %s)", count,
                       ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    return ERROR_CODE_NONE;
}

CloneAffector::CloneAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<CloneAffector>(), entity, system)
{
}

glm::vec3 CloneAffector::gridOffset(UInt32 cell, const UInt32 (&counts)[3]) const
{
    // Needs every count to be at least 1, which apply ensures. With counts {3, 3, 3}, cell 14 has
    // index {2, 1, 1}.
    const UInt32 index[3] = {cell % counts[0], (cell / counts[0]) % counts[1], cell / (counts[0] * counts[1])};
    glm::vec3 p;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Spreads the cells from -1 to 1 on the axis, both ends included: three cells give -1, 0
        // and 1. A single cell takes 0.5, which puts it at the centre and avoids dividing by zero.
        const float u = counts[axis] > 1 ? static_cast<float>(index[axis]) / static_cast<float>(counts[axis] - 1) : 0.5f;
        p[axis] = 2.0f * u - 1.0f;
    }
    // Stays zero for an unknown grid type, so all its cells land on the centre.
    glm::vec3 q(0.0f);
    if (m_gridType == GRID_TYPE_BOX)
        q = p;
    else if (m_gridType == GRID_TYPE_SPHERE)
    {
        // The cube-to-sphere mapping: cells on the cube's faces land on the unit sphere.
        const glm::vec3 s = p * p;
        // For the corner (1, 1, 1) the root is sqrt(1/3), about 0.577 on each axis, which gives
        // length 1.
        q.x = p.x * std::sqrt(1.0f - s.y / 2.0f - s.z / 2.0f + s.y * s.z / 3.0f);
        q.y = p.y * std::sqrt(1.0f - s.z / 2.0f - s.x / 2.0f + s.z * s.x / 3.0f);
        q.z = p.z * std::sqrt(1.0f - s.x / 2.0f - s.y / 2.0f + s.x * s.y / 3.0f);
    }
    // Half the size, because q runs from -1 to 1: a size of 10 spans -5 to 5.
    return q * 0.5f * m_gridSize;
}

ErrorCode CloneAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const glm::mat4 T = m_matrix;
    const UInt32 inputs = inMatrices.size();
    UInt32 counts[3] = {m_gridCount[0], m_gridCount[1], m_gridCount[2]};
    UInt64 perInput = m_cloneCount;
    switch (m_cloningPattern)
    {
    case CLONING_PATTERN_NONE:
    case CLONING_PATTERN_RADIAL:
    case CLONING_PATTERN_ITERATIVE:
        break;
    case CLONING_PATTERN_GRID:
        if (counts[0] == 0 && counts[1] == 0 && counts[2] == 0)
            perInput = 0;
        else
        {
            // A zero on some axes counts as one layer, so {4, 0, 2} makes 8 clones. Only the local
            // copy is raised.
            for (UInt32& count : counts)
                count = count == 0 ? 1 : count;
            perInput = UInt64(counts[0]) * counts[1] * counts[2]; // up to 2^96 in truth: checked below
            // The product above may have wrapped to a small number, so the factors are tested too.
            // One more than the limit is enough for CheckCloneCount to refuse it.
            if (UInt64(counts[0]) * counts[1] > kMaxClonesPerEntity || counts[2] > kMaxClonesPerEntity)
                perInput = UInt64(kMaxClonesPerEntity) + 1;
        }
        break;
    default:
        return ERROR_CODE_NONE; // an unknown pattern makes no clone
    }
    UInt32 total = 0;
    if (const ErrorCode code = CheckCloneCount(perInput, inputs, "Clone affector", total); code != ERROR_CODE_NONE)
        return code;
    // Must come before the divisions by n below. outMatrices is left as it was passed in.
    if (total == 0)
        return ERROR_CODE_NONE;
    if (const ErrorCode code = SizeOutput(outMatrices, total); code != ERROR_CODE_NONE)
        return code;
    const UInt32 n = static_cast<UInt32>(perInput);

    switch (m_cloningPattern)
    {
    case CLONING_PATTERN_NONE:
        // Clones of one input lie next to each other: with n = 6, output 13 belongs to input 2.
        ParallelForEach(total, kGroupSize, [&](UInt32 a) { outMatrices[a] = inMatrices[a / n] * T; });
        break;
    case CLONING_PATTERN_GRID:
        ParallelForEach(total, kGroupSize, [&](UInt32 a) {
            // The translation is applied on the right of T, so the grid follows T's rotation and
            // scale.
            outMatrices[a] = inMatrices[a / n] * glm::translate(T, gridOffset(a % n, counts));
        });
        break;
    case CLONING_PATTERN_RADIAL:
    {
        const float step = 6.2831855f / static_cast<float>(n);
        // A lone clone sits at the centre instead of off to one side.
        const float radius = n > 1 ? m_radius : 0.0f;
        ParallelForEach(total, kGroupSize, [&](UInt32 a) {
            const UInt32 k = a % n;
            const float angle = static_cast<float>(k) * step;
            const float c = std::cos(angle) * radius;
            const float s = std::sin(angle) * radius;
            glm::vec3 offset(0.0f);
            glm::vec3 axis(0.0f);
            switch (m_cloningPlane)
            {
            case CLONING_PLANE_XY: offset = {c, s, 0.0f}, axis = {0.0f, 0.0f, 1.0f}; break;
            case CLONING_PLANE_YZ: offset = {0.0f, c, s}, axis = {1.0f, 0.0f, 0.0f}; break;
            // Sine goes to x and cosine to z so that the ring advances in the same sense as a
            // positive rotation about Y.
            case CLONING_PLANE_XZ: offset = {s, 0.0f, c}, axis = {0.0f, 1.0f, 0.0f}; break;
            default: break;
            }
            // The rotation below follows the translation, so a clone turns in place. Its angle is
            // the clone's ring angle plus a quarter turn, which points it along the ring: in the
            // XY plane with n = 4, clone 1 sits at 90 degrees and is turned by 180.
            glm::mat4 M = glm::translate(T, offset);
            // An unknown plane has no axis to turn about: a rotation about the zero vector is
            // all NaN, so those clones keep T's orientation.
            if (m_affectOrientation && axis != glm::vec3(0.0f))
                M = glm::rotate(M, static_cast<float>(k) * 2.0f / static_cast<float>(n) * 3.1415927f + 1.5707964f, axis);
            outMatrices[a] = inMatrices[a / n] * M;
        });
        break;
    }
    case CLONING_PATTERN_ITERATIVE:
        // Each input's chain is sequential: the work is split by input.
        ParallelForEach(inputs, kGroupSize, [&](UInt32 j) {
            glm::mat4 C = inMatrices[j];
            for (UInt32 i = 0; i < n; ++i)
            {
                // Steps before writing, so the input's own placement is not among the outputs: if
                // T moves by 2, the chain stands at 2, 4, 6.
                C = C * T;
                outMatrices[j * n + i] = C;
            }
        });
        break;
    }
    return ERROR_CODE_NONE;
}

TransformAffector::TransformAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<TransformAffector>(), entity, system)
{
}

ErrorCode TransformAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const UInt32 n = inMatrices.size();
    if (const ErrorCode code = SizeOutput(outMatrices, n); code != ERROR_CODE_NONE)
        return code;
    const glm::mat4 T = m_matrix;
    if (m_mode == MODE_ITERATIVE)
    {
        // Clone i gets T applied i + 2 times: the accumulation starts from T and steps first.
        glm::mat4 A = T;
        // Sequential because A carries over from clone to clone, along the whole list. If T moves
        // by 1, clone 0 moves by 2 and clone 1 by 3.
        for (UInt32 i = 0; i < n; ++i)
        {
            A = A * T;
            outMatrices[i] = inMatrices[i] * A;
        }
        return ERROR_CODE_NONE;
    }
    // Repeat, and any unknown mode from a project file: T once per clone.
    ParallelForEach(n, kGroupSize, [&](UInt32 i) { outMatrices[i] = inMatrices[i] * T; });
    return ERROR_CODE_NONE;
}

RandomizeAffector::RandomizeAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<RandomizeAffector>(), entity, system)
{
}

glm::mat4 RandomizeAffector::randomMatrix(UInt32 i) const
{
    float r[7];
    // Clone i owns draws 7i to 7i + 6, so its values do not depend on which job runs first.
    for (UInt32 k = 0; k < 7; ++k)
        r[k] = CloningSystem::Random(7 * i + k, m_seed);
    glm::vec3 t = glm::vec3(2.0f * r[0] - 1.0f, 2.0f * r[1] - 1.0f, 2.0f * r[2] - 1.0f) * m_positionVariance;
    glm::vec3 a = glm::vec3(2.0f * r[3] - 1.0f, 2.0f * r[4] - 1.0f, 2.0f * r[5] - 1.0f) * m_orientationVariance;
    // One draw for all three axes: a positive variance only enlarges, a negative one only shrinks.
    glm::vec3 s;
    for (int axis = 0; axis < 3; ++axis)
    {
        // With a draw of 0.5, a variance of 2 gives scale 2 and a variance of -2 gives 1/2.
        const float v = r[6] * m_sizeVariance[axis];
        s[axis] = v >= 0.0f ? 1.0f + v : 1.0f / (1.0f - v);
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        t[axis] = Quantize(t[axis], m_positionQuantize[axis]);
        a[axis] = Quantize(a[axis], m_orientationQuantize[axis]);
        // Rounds the finished scale, not the variance: 1.3 with step 0.5 becomes 1.5.
        s[axis] = Quantize(s[axis], m_sizeQuantize[axis]);
    }
    glm::mat4 M(1.0f);
    RecomposeMatrixFromComponents(t, a, s, M);
    return M;
}

ErrorCode RandomizeAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const UInt32 n = inMatrices.size();
    if (const ErrorCode code = SizeOutput(outMatrices, n); code != ERROR_CODE_NONE)
        return code;
    const glm::mat4 T = m_matrix;
    // The random matrix acts in the frame T has already set: if T scales by 2, a random shift of 1
    // moves the clone by 2.
    ParallelForEach(n, kGroupSize, [&](UInt32 i) { outMatrices[i] = (inMatrices[i] * T) * randomMatrix(i); });
    return ERROR_CODE_NONE;
}

DecimateAffector::DecimateAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
    : ClonerComponentBase(&GetTypeRecord<DecimateAffector>(), entity, system)
{
}

ErrorCode DecimateAffector::apply(Scene&, const MatrixList& inMatrices, MatrixList& outMatrices, float)
{
    const UInt32 n = inMatrices.size();
    if (const ErrorCode code = SizeOutput(outMatrices, n); code != ERROR_CODE_NONE)
        return code;
    // The first three columns hold the axes and the fourth the translation, so clearing the three
    // collapses the clone to a point.
    glm::mat4 decimated = m_matrix;
    // A decimated clone keeps T's translation and has zero size.
    decimated[0] = glm::vec4(0.0f);
    decimated[1] = glm::vec4(0.0f);
    decimated[2] = glm::vec4(0.0f);
    const glm::mat4 T = m_matrix;
    ParallelForEach(n, kGroupSize, [&](UInt32 i) {
        // Each clone is decided on its own draw, so the amount is a likelihood, not an exact
        // share. Dropped clones stay in the list and the other indices do not shift.
        const bool drop = m_decimateAmount > CloningSystem::Random(i, m_seed);
        outMatrices[i] = inMatrices[i] * (drop ? decimated : T);
    });
    return ERROR_CODE_NONE;
}
} // namespace Framework::Cloning
