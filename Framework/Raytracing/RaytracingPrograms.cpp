/*
 * Defines the one instance of each program and switch that the raytracing passes share, and
 * declares their kernels with their local work sizes. A pass binds its parameters on a program
 * here, sets switches for a scope and then fetches a kernel through its getter.
 */
#include "Framework/Raytracing/RaytracingPrograms.h"


namespace Framework::Raytracing::Internal
{
TriangleCaptureProgram g_triangleCaptureProgram;
BrickmapProgram g_brickmapProgram;
BrickmapBuildProgram g_brickmapBuildProgram;
BrickmapOptimizeProgram g_brickmapOptimizeProgram;
BrickmapTraceProgram g_brickmapTraceProgram;

Rendering::ContextSwitch g_isIrregularSwitch("IS_IRREGULAR");
Rendering::ContextSwitch g_occlusionQuerySwitch("OCCLUSION_QUERY");
Rendering::ContextSwitch g_hasCountSwitch("HAS_COUNT");
Rendering::ContextSwitch g_hasOffsetSwitch("HAS_OFFSET");
Rendering::ContextSwitch g_hasIgnoredShapesSwitch("HAS_IGNORED_SHAPES");
Rendering::ContextSwitch g_drawHeatmapSwitch("DRAW_HEATMAP");

// The three numbers are the local work size, which traceRays reads back through getLocalWorkSize.
// AllocateTriangleBlocks is dispatched as a single group whatever the instance count, while
// CaptureTriangles is drawn, so its size sets no thread count.
FW_DECLARE_KERNEL(AllocateTriangleBlocks, 64, 1, 1)
FW_DECLARE_KERNEL(CheckForTriangleStreamOverflow, 1, 1, 1)
FW_DECLARE_KERNEL(CaptureTriangles, 1, 1, 1)
FW_DECLARE_KERNEL(ReduceBounds, 128, 1, 1)
FW_DECLARE_KERNEL(ResolveTriangleStream, 128, 1, 1)

FW_DECLARE_KERNEL(WriteArgs, 1, 1, 1)
FW_DECLARE_KERNEL(WriteVoxelConfig, 1, 1, 1)

FW_DECLARE_KERNEL(ClearBricks, 64, 1, 1)
FW_DECLARE_KERNEL(WriteBricks, 64, 1, 1)
FW_DECLARE_KERNEL(AllocateVoxels, 64, 1, 1)
FW_DECLARE_KERNEL(ClearVoxels, 64, 1, 1)
FW_DECLARE_KERNEL(WriteVoxels, 64, 1, 1)
FW_DECLARE_KERNEL(AllocateTriangleLists, 64, 1, 1)
FW_DECLARE_KERNEL(WriteTriangleLists, 64, 1, 1)
FW_DECLARE_KERNEL(SortTriangleLists, 64, 1, 1)
FW_DECLARE_KERNEL(WriteReferences, 64, 1, 1)
FW_DECLARE_KERNEL(WriteBuildNeeds, 1, 1, 1)

FW_DECLARE_KERNEL(WriteCells, 64, 1, 1)

FW_DECLARE_KERNEL(TraceRays, 64, 1, 1)
FW_DECLARE_KERNEL(FillWithMisses, 64, 1, 1)

} // namespace Framework::Raytracing::Internal
