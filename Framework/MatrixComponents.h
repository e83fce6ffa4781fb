#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace Framework
{
// The matrix of a node transform: scale, then rotation about X, then Y, then Z (degrees), then
// translation, for column vectors: T * Rz * Ry * Rx * S. A scale component smaller in magnitude
// than the float epsilon becomes 0.001, so the matrix stays invertible.
void RecomposeMatrixFromComponents(const glm::vec3& translation, const glm::vec3& rotationDegrees,
                                   const glm::vec3& scale, glm::mat4& matrix);
// The components of a matrix made that way (no shear): the scale is the length of each of the
// first three columns, the rotation (degrees) comes from the normalised columns, the translation
// is the fourth column. Recomposing them gives the matrix back.
void DecomposeMatrixToComponents(const glm::mat4& matrix, glm::vec3& translation, glm::vec3& rotationDegrees,
                                 glm::vec3& scale);
} // namespace Framework
