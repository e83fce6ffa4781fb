/*
 * Builds a 4x4 transform from translation, Euler angles in degrees and scale, and splits one back
 * into them. Both directions assume column vectors and the rotation order Rz * Ry * Rx, so a
 * change to one must be matched in the other.
 */
#include "Framework/MatrixComponents.h"

#include <cfloat>
#include <cmath>

namespace Framework
{
void RecomposeMatrixFromComponents(const glm::vec3& translation, const glm::vec3& rotationDegrees,
                                   const glm::vec3& scale, glm::mat4& matrix)
{
    constexpr float kDegreesToRadians = 0.017453292f;
    float c[3];
    float s[3];
    for (int i = 0; i < 3; ++i)
    {
        c[i] = std::cos(rotationDegrees[i] * kDegreesToRadians);
        s[i] = std::sin(rotationDegrees[i] * kDegreesToRadians);
    }
    // A scale of 0 becomes 0.001, which keeps the axis direction recoverable from its column.
    glm::vec3 safeScale = scale;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(safeScale[i]) < FLT_EPSILON)
            safeScale[i] = 0.001f;
    // Columns of Rz * Ry * Rx.
    const glm::vec3 x(c[2] * c[1], s[2] * c[1], -s[1]);
    const glm::vec3 y(c[2] * s[1] * s[0] - s[2] * c[0], s[2] * s[1] * s[0] + c[2] * c[0], c[1] * s[0]);
    const glm::vec3 z(c[2] * s[1] * c[0] + s[2] * s[0], s[2] * s[1] * c[0] - c[2] * s[0], c[1] * c[0]);
    matrix[0] = glm::vec4(x * safeScale.x, 0.0f);
    matrix[1] = glm::vec4(y * safeScale.y, 0.0f);
    matrix[2] = glm::vec4(z * safeScale.z, 0.0f);
    matrix[3] = glm::vec4(translation, 1.0f);
}

void DecomposeMatrixToComponents(const glm::mat4& matrix, glm::vec3& translation, glm::vec3& rotationDegrees,
                                 glm::vec3& scale)
{
    constexpr float kRadiansToDegrees = 57.295776f;
    glm::vec3 columns[3];
    for (int i = 0; i < 3; ++i)
    {
        columns[i] = glm::vec3(matrix[i]);
        // Scale is the column's length, so it never comes back negative; a zero column stays
        // undivided to avoid NaN.
        scale[i] = std::sqrt(columns[i].x * columns[i].x + columns[i].y * columns[i].y + columns[i].z * columns[i].z);
        if (scale[i] > 0.0f)
            columns[i] /= scale[i];
    }
    rotationDegrees.x = std::atan2(columns[1].z, columns[2].z) * kRadiansToDegrees;
    // The root equals |cos y|, which limits y to -90..90: a turn of 120 about y returns as 60,
    // with x and z each turned by 180.
    rotationDegrees.y =
        std::atan2(-columns[0].z, std::sqrt(columns[1].z * columns[1].z + columns[2].z * columns[2].z)) * kRadiansToDegrees;
    rotationDegrees.z = std::atan2(columns[0].y, columns[0].x) * kRadiansToDegrees;
    translation = glm::vec3(matrix[3]);
}
} // namespace Framework
