/*
 * Does the sizing arithmetic for a mesh distance field build and touches no GPU object. A
 * requested resolution becomes a checked grid, the grid becomes group counts for the dispatches,
 * and the box the field spans becomes the bias and scale that map world points into it. After a
 * build, the need it reported is turned into new scratch capacities, which MeshFieldScratch::Grow
 * applies. The functions keep no state between calls, so each result depends on the arguments
 * alone.
 */
#include "Framework/Procedurals/Internal/MeshField.h"

#include <glm/common.hpp>
#include <glm/vec3.hpp>

#include <algorithm>

namespace Framework::Procedurals::Internal
{
namespace
{
// Rounds up without forming value + divisor - 1, which could wrap near the top of 32 bits: 10 by 4
// gives 2 plus 1 for the remainder, so 3.
UInt32 CeilDivide(UInt32 value, UInt32 divisor) { return value / divisor + (value % divisor != 0 ? 1u : 0u); }
} // namespace

ErrorCode ResolveMeshFieldGrid(const glm::uvec3& resolution, UInt32 maxTextureSize, glm::uvec3& grid)
{
    const glm::uvec3 sides = glm::max(resolution, glm::uvec3(1u));
    const UInt32 largest = std::max(sides.x, std::max(sides.y, sides.z));
    // The side limit is tested before the product, which keeps the 64-bit voxel count below from
    // wrapping at real texture limits. `grid` is written only when both checks pass.
    if (largest > maxTextureSize)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "SDF field cannot exceed dimension of %u (asked %u x %u x %u)",
                       maxTextureSize, sides.x, sides.y, sides.z);
    const UInt64 voxels = UInt64(sides.x) * sides.y * sides.z;
    if (voxels > kMeshFieldVoxelBudget)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "SDF field cannot exceed %llu voxels (asked %u x %u x %u)",
                       static_cast<unsigned long long>(kMeshFieldVoxelBudget), sides.x, sides.y, sides.z);
    grid = sides;
    return ERROR_CODE_NONE;
}

MeshFieldBox ChooseMeshFieldBox(const glm::vec4& boundsMinimum, const glm::vec4& boundsMaximum,
                                const MeshFieldBox* instanceBoxes, UInt32 instanceCount, float expandPercent)
{
    // Equal bounds pass too, so a box of no size still counts as explicit and the instances are
    // not looked at.
    if (glm::all(glm::greaterThanEqual(boundsMaximum, boundsMinimum)))
        return {glm::vec3(boundsMinimum), glm::vec3(boundsMaximum)};
    if (instanceCount == 0 || instanceBoxes == nullptr)
        return {};
    glm::dvec3 minimum(instanceBoxes[0].m_minimum), maximum(instanceBoxes[0].m_maximum);
    for (UInt32 i = 1; i < instanceCount; ++i)
    {
        minimum = glm::min(minimum, glm::dvec3(instanceBoxes[i].m_minimum));
        maximum = glm::max(maximum, glm::dvec3(instanceBoxes[i].m_maximum));
    }
    const glm::dvec3 centre = (minimum + maximum) * 0.5;
    // Instances spanning -1 to 3 with 10 percent give centre 1 and half extent 2 * 1.1 = 2.2, so
    // the box runs from -1.2 to 3.2.
    const glm::dvec3 halfExtent = (maximum - minimum) * (0.5 * (1.0 + double(expandPercent) * 0.01));
    return {glm::vec3(centre - halfExtent), glm::vec3(centre + halfExtent)};
}

float MeshFieldSmoothingOffset(float meshSmoothing) { return std::max(meshSmoothing * 0.01f, 0.0f); }

MeshFieldMapping MapMeshFieldBox(const MeshFieldBox& box, float meshSmoothing)
{
    // A flat box would divide by zero below; the floor holds the scale to about 1e6. A side from
    // -2 to 2 gets bias 2 and scale 0.25, so a point at 1 maps to (1 + 2) * 0.25 = 0.75.
    const glm::vec3 extent = glm::max(box.m_maximum - box.m_minimum, glm::vec3(1e-6f));
    MeshFieldMapping mapping;
    mapping.m_gridBias = glm::vec4(-box.m_minimum, MeshFieldSmoothingOffset(meshSmoothing));
    mapping.m_gridScale = glm::vec4(1.0f / extent, 0.0f);
    return mapping;
}

MeshFieldDispatchPlan PlanMeshFieldDispatches(const glm::uvec3& grid)
{
    MeshFieldDispatchPlan plan;
    plan.m_tileGrid = {CeilDivide(grid.x, kMeshFieldTileEdge), CeilDivide(grid.y, kMeshFieldTileEdge),
                       CeilDivide(grid.z, kMeshFieldTileEdge)};
    plan.m_tileCount = UInt64(plan.m_tileGrid.x) * plan.m_tileGrid.y * plan.m_tileGrid.z;
    // The grid is within the voxel budget, so the tile count fits 32 bits.
    plan.m_clearCountersGroups = CeilDivide(UInt32(plan.m_tileCount), kMeshFieldGroupSize);
    plan.m_jumpFloodingGroups = plan.m_tileGrid;
    // Each sweep dispatch takes every other line on both axes across (one of four parities).
    const auto lines = [](UInt32 side) { return CeilDivide(CeilDivide(side, 2), 16); };
    // A side of 100 voxels has at most 50 lines of one parity, hence 4 groups of 16.
    plan.m_sweepGroups[0] = {lines(grid.y), lines(grid.z)};
    plan.m_sweepGroups[1] = {lines(grid.x), lines(grid.z)};
    plan.m_sweepGroups[2] = {lines(grid.x), lines(grid.y)};
    return plan;
}

MeshFieldScratchGrowth GrowMeshFieldScratch(const UInt32 (&capacity)[MESH_FIELD_SCRATCH_COUNT], const MeshFieldNeed& need,
                                            UInt64 maxBlockBytes)
{
    MeshFieldScratchGrowth growth;
    std::copy(std::begin(capacity), std::end(capacity), growth.m_capacity);
    // Each need sizes the buffers listed with it; `factor` elements per counted item.
    struct Rule
    {
        UInt32 m_need;
        UInt32 m_measured; // the buffer whose capacity the need is compared with
        UInt32 m_buffers[2];
        UInt32 m_factor[2];
    };
    const Rule rules[] = {
        {need.m_subtileCount, MESH_FIELD_SUBTILES, {MESH_FIELD_VOXELS, MESH_FIELD_SUBTILES}, {kMeshFieldVoxelsPerSubtile, 1}},
        {need.m_triangleCount, MESH_FIELD_TRIANGLES, {MESH_FIELD_TRIANGLE_DATA, MESH_FIELD_TRIANGLES}, {1, 1}},
        {need.m_referenceCount, MESH_FIELD_REFERENCES, {MESH_FIELD_TRIANGLE_INDICES, MESH_FIELD_REFERENCES}, {1, 1}},
    };
    for (const Rule& rule : rules)
    {
        if (rule.m_need <= capacity[rule.m_measured])
            continue;
        // Half as much again, rounded up: a need of 65537 subtiles gives 65537 + 32769 = 98306,
        // and 64 times that for the voxels.
        const UInt64 n = UInt64(rule.m_need) + (UInt64(rule.m_need) + 1) / 2;
        for (UInt32 i = 0; i < 2; ++i)
        {
            const UInt32 buffer = rule.m_buffers[i];
            // The limit is counted in elements, not bytes, and must also fit the 32-bit capacity.
            const UInt64 largest = std::min<UInt64>(maxBlockBytes / kMeshFieldScratchStride[buffer], 0xFFFFFFFFu);
            const UInt64 wanted = n * rule.m_factor[i];
            growth.m_capped |= wanted > largest;
            const UInt32 grown = UInt32(std::min(wanted, largest));
            // A buffer is never shrunk, and one already at its limit is not marked as grown, so a
            // capped need does not have it made again.
            if (grown > growth.m_capacity[buffer])
            {
                growth.m_capacity[buffer] = grown;
                growth.m_grown = true;
            }
        }
    }
    return growth;
}
} // namespace Framework::Procedurals::Internal
