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
} // namespace Framework
