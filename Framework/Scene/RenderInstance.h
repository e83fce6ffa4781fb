#pragma once

#include "Framework/Types.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstddef>

namespace Framework::Rendering
{
enum : UInt32
{
    RENDER_INSTANCE_FLAG_DOUBLE_SIDED = 1u << 0,
    RENDER_INSTANCE_FLAG_RAYTRACED = 1u << 1,
    RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE = 1u << 2,
    // The world matrix mirrors the mesh (negative determinant): its front faces wind clockwise.
    RENDER_INSTANCE_FLAG_MIRRORED = 1u << 3,
};

// The draw record of one mesh instance, read by every pass that draws, traces or samples the
// scene. Plain 32-bit words: passes copy it into GPU buffers as it stands.
struct RenderInstance
{
    UInt32 m_flags;
    UInt32 m_firstIndex;
    UInt32 m_baseVertex;
    UInt32 m_indexCount;
    float m_opacity;       // clamped to [0, 1]; 1 without material
    Int32 m_alphaTexture;  // cache index of a transparent four-channel base-colour texture, else -1
    Int32 m_meshId;        // -1 without mesh
    Int32 m_materialId;    // -1 without material
    Int32 m_instanceId;
    Int32 m_renderPass;    // -1 when the instance is not drawn
    glm::vec3 m_boundsMin; // world space
    glm::vec3 m_boundsMax;
    glm::mat4 m_worldMatrix;
    glm::mat4 m_previousWorldMatrix;
};
static_assert(sizeof(RenderInstance) == 192);
static_assert(offsetof(RenderInstance, m_boundsMin) == 40);
static_assert(offsetof(RenderInstance, m_worldMatrix) == 64);
static_assert(offsetof(RenderInstance, m_previousWorldMatrix) == 128);
} // namespace Framework::Rendering

namespace Framework
{
// The world box of the box (boundsMin, boundsMax) under the affine part of `matrix`: the
// extremes of its eight transformed corners per axis.
void TransformBounds(const glm::vec3& boundsMin, const glm::vec3& boundsMax, const glm::mat4& matrix,
                     glm::vec3& worldMin, glm::vec3& worldMax);

// Whether the linear part of `matrix` mirrors (negative determinant); a degenerate or non-finite
// one does not.
bool IsMirroring(const glm::mat4& matrix);
} // namespace Framework
