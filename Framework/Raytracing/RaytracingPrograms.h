/*
 * Describes to the C++ side the shader programs that capture triangles, build and optimize the
 * brickmap and trace rays through it. Each program struct lists its shader parameters, and passes
 * use those members as indices when they bind buffers or set values. The programs and switches are
 * shared global objects, so a pass scopes its changes and resets the parameters afterwards.
 * Buffers carry the data from one program to the next, and each program needs its own binding of
 * the same buffer.
 */
#pragma once

// The GPU programs, kernels and compile-time switches of the triangle stream and the brickmap,
// shared by their passes (and by the tests that compile every kernel). Inside the module only.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"

namespace Framework::Raytracing::Internal
{
using Rendering::ShaderParameterIndex;
// Access belongs to the parameter, not to the buffer. A buffer that one kernel writes and a later
// one reads may therefore have two parameters, one with the RW prefix and one without.
constexpr UInt32 kRead = Rendering::SHADER_PARAMETER_ACCESS_READ;
constexpr UInt32 kWrite = Rendering::SHADER_PARAMETER_ACCESS_WRITE;
constexpr UInt32 kReadWrite = Rendering::SHADER_PARAMETER_ACCESS_READ_WRITE;

// Serves the whole capture, in this order: allocate triangle blocks, check for overflow, draw the
// triangles, reduce the bounds and resolve them. Between these steps the pass unbinds the
// parameters that the next step must not see, because one buffer can appear here under both a
// reading and a writing name.
struct TriangleCaptureProgram : Rendering::ProgramDeclaration<TriangleCaptureProgram>
{
    static constexpr const char* kProgramName = "TriangleCapture";
    // Members are initialized after the base class, so passing this to each parameter is valid.
    // Buffers state their access; plain values such as Count leave it out and are set through
    // setValue.
    ShaderParameterIndex DrawCommandBuffer{this, "DrawCommandBuffer", kRead};
    ShaderParameterIndex MeshDataBuffer{this, "MeshDataBuffer", kRead};
    ShaderParameterIndex MinBoundsXBuffer{this, "MinBoundsXBuffer", kRead};
    ShaderParameterIndex MinBoundsYBuffer{this, "MinBoundsYBuffer", kRead};
    ShaderParameterIndex MinBoundsZBuffer{this, "MinBoundsZBuffer", kRead};
    // The draw writes the six bounds buffers through the RW names; ReduceBounds then reads the
    // same buffers through the plain names. The writing names are unbound in between.
    ShaderParameterIndex RWMinBoundsXBuffer{this, "RWMinBoundsXBuffer", kWrite};
    ShaderParameterIndex RWMinBoundsYBuffer{this, "RWMinBoundsYBuffer", kWrite};
    ShaderParameterIndex RWMinBoundsZBuffer{this, "RWMinBoundsZBuffer", kWrite};
    ShaderParameterIndex MaxBoundsXBuffer{this, "MaxBoundsXBuffer", kRead};
    ShaderParameterIndex MaxBoundsYBuffer{this, "MaxBoundsYBuffer", kRead};
    ShaderParameterIndex MaxBoundsZBuffer{this, "MaxBoundsZBuffer", kRead};
    ShaderParameterIndex RWMaxBoundsXBuffer{this, "RWMaxBoundsXBuffer", kWrite};
    ShaderParameterIndex RWMaxBoundsYBuffer{this, "RWMaxBoundsYBuffer", kWrite};
    ShaderParameterIndex RWMaxBoundsZBuffer{this, "RWMaxBoundsZBuffer", kWrite};
    ShaderParameterIndex RWAABBBuffer{this, "RWAABBBuffer", kReadWrite};
    // Holds six words per group of ReduceBounds, one for each side of the box on each axis: 6 * 32
    // = 192 words. The resolve reduces them to the final box.
    ShaderParameterIndex BoundsPartialBuffer{this, "BoundsPartialBuffer", kReadWrite};
    ShaderParameterIndex RWShapeBuffer{this, "RWShapeBuffer", kWrite};
    ShaderParameterIndex RWMeshDataBuffer{this, "RWMeshDataBuffer", kWrite};
    ShaderParameterIndex RWTriangleBuffer{this, "RWTriangleBuffer", kWrite};
    ShaderParameterIndex TriangleBlockBuffer{this, "TriangleBlockBuffer", kRead};
    ShaderParameterIndex RWTriangleBlockBuffer{this, "RWTriangleBlockBuffer", kWrite};
    ShaderParameterIndex TriangleCountBuffer{this, "TriangleCountBuffer", kRead};
    // Cleared before the block allocation, so during a capture it counts that capture's triangles
    // alone. The overflow check cuts it to what fits before the draw reads it through
    // TriangleCountBuffer.
    ShaderParameterIndex RWTriangleCountBuffer{this, "RWTriangleCountBuffer", kReadWrite};
    // Receives the number of triangles needed, which a later capture reads back to decide whether
    // to enlarge the buffers. A scratch word stands in when the read-back buffer was not created,
    // since the overflow check must still run.
    ShaderParameterIndex RWAsyncReadbackBuffer{this, "RWAsyncReadbackBuffer", kWrite};
    // Holds the triangle count from before this capture, copied just before the counter is
    // cleared. It must be copied first, or the position after the earlier triangles is lost.
    ShaderParameterIndex TriangleOffsetBuffer{this, "TriangleOffsetBuffer", kRead};
    ShaderParameterIndex MaxTriangleCount{this, "MaxTriangleCount"};
    // The number of shapes before this capture, not after it: with 10 shapes held and 4 instances
    // added, ShapeCount is 10 and Count is 4.
    ShaderParameterIndex ShapeCount{this, "ShapeCount"};
    ShaderParameterIndex Count{this, "Count"};
    ShaderParameterIndex BoundsGroupCount{this, "BoundsGroupCount"};
};

// The one-thread kernels that write the build's and the trace's dispatch command.
struct BrickmapProgram : Rendering::ProgramDeclaration<BrickmapProgram>
{
    static constexpr const char* kProgramName = "Brickmap";
    ShaderParameterIndex AABBBuffer{this, "AABBBuffer", kRead};
    ShaderParameterIndex CountBuffer{this, "CountBuffer", kRead};
    ShaderParameterIndex OffsetBuffer{this, "OffsetBuffer", kRead};
    ShaderParameterIndex DispatchCommandBuffer{this, "DispatchCommandBuffer", kWrite};
    ShaderParameterIndex TriangleCountBuffer{this, "TriangleCountBuffer", kRead};
    ShaderParameterIndex VoxelConfigBuffer{this, "VoxelConfigBuffer", kRead};
    // Written through this name and read through VoxelConfigBuffer, both here and in the build,
    // optimize and trace programs.
    ShaderParameterIndex RWVoxelConfigBuffer{this, "RWVoxelConfigBuffer", kWrite};
    ShaderParameterIndex MaxBrickCount{this, "MaxBrickCount"};
    ShaderParameterIndex BrickDensity{this, "BrickDensity"};
    // Threads per group of the kernel that the command will start, not of the kernel that writes
    // the command.
    ShaderParameterIndex GroupSize{this, "GroupSize"};
    // The most items a command covers: the capacity its counter fills, or the rays of the batch.
    ShaderParameterIndex MaxCount{this, "MaxCount"};
    // The command of the bound range WriteArgs writes.
    ShaderParameterIndex Command{this, "Command"};
};

// The build's counters, lists and grid buffers are read-write, since its kernels fill them step by
// step and pass them on to one another. Only the triangles and the voxel configuration come in as
// pure input.
struct BrickmapBuildProgram : Rendering::ProgramDeclaration<BrickmapBuildProgram>
{
    static constexpr const char* kProgramName = "BrickmapBuild";
    ShaderParameterIndex BrickBuffer{this, "BrickBuffer", kReadWrite};
    ShaderParameterIndex BrickCountBuffer{this, "BrickCountBuffer", kReadWrite};
    ShaderParameterIndex BrickListBuffer{this, "BrickListBuffer", kReadWrite};
    ShaderParameterIndex BrickListCountBuffer{this, "BrickListCountBuffer", kReadWrite};
    ShaderParameterIndex VoxelBuffer{this, "VoxelBuffer", kReadWrite};
    ShaderParameterIndex VoxelBrickBuffer{this, "VoxelBrickBuffer", kReadWrite};
    ShaderParameterIndex VoxelCountBuffer{this, "VoxelCountBuffer", kReadWrite};
    ShaderParameterIndex VoxelCounterBuffer{this, "VoxelCounterBuffer", kReadWrite};
    ShaderParameterIndex VoxelListBuffer{this, "VoxelListBuffer", kReadWrite};
    ShaderParameterIndex VoxelListCountBuffer{this, "VoxelListCountBuffer", kReadWrite};
    ShaderParameterIndex VoxelTriangleBuffer{this, "VoxelTriangleBuffer", kReadWrite};
    ShaderParameterIndex VoxelTriangleCountBuffer{this, "VoxelTriangleCountBuffer", kReadWrite};
    ShaderParameterIndex ReferenceBuffer{this, "ReferenceBuffer", kReadWrite};
    ShaderParameterIndex ReferenceCountBuffer{this, "ReferenceCountBuffer", kReadWrite};
    ShaderParameterIndex RWAsyncReadbackBuffer{this, "RWAsyncReadbackBuffer", kWrite};
    ShaderParameterIndex TriangleBuffer{this, "TriangleBuffer", kRead};
    ShaderParameterIndex VoxelConfigBuffer{this, "VoxelConfigBuffer", kRead};
    // Texel views of the buffers above, for the passes that read them without writing them.
    ShaderParameterIndex BrickTexelBuffer{this, "BrickTexelBuffer", kRead};
    // A texel view and its read-write counterpart are separate parameters, so binding one does not
    // bind the other.
    ShaderParameterIndex BrickCountTexelBuffer{this, "BrickCountTexelBuffer", kRead};
    ShaderParameterIndex BrickListTexelBuffer{this, "BrickListTexelBuffer", kRead};
    ShaderParameterIndex VoxelTexelBuffer{this, "VoxelTexelBuffer", kRead};
    ShaderParameterIndex VoxelCountTexelBuffer{this, "VoxelCountTexelBuffer", kRead};
    ShaderParameterIndex VoxelListTexelBuffer{this, "VoxelListTexelBuffer", kRead};
    ShaderParameterIndex ReferenceTexelBuffer{this, "ReferenceTexelBuffer", kRead};
    ShaderParameterIndex MaxReferenceCount{this, "MaxReferenceCount"};
    ShaderParameterIndex MaxVoxelCount{this, "MaxVoxelCount"};
    ShaderParameterIndex VoxelDensity{this, "VoxelDensity"};
};

// Reads the bricks that the build wrote and writes the cell and voxel-brick buffers. The trace
// binds those two only when they exist, so it can also run on a grid without them.
struct BrickmapOptimizeProgram : Rendering::ProgramDeclaration<BrickmapOptimizeProgram>
{
    static constexpr const char* kProgramName = "BrickmapOptimize";
    ShaderParameterIndex BrickBuffer{this, "BrickBuffer", kRead};
    ShaderParameterIndex VoxelCellBuffer{this, "VoxelCellBuffer", kReadWrite};
    ShaderParameterIndex VoxelBrickBuffer{this, "VoxelBrickBuffer", kReadWrite};
    ShaderParameterIndex VoxelCounterBuffer{this, "VoxelCounterBuffer", kRead};
    ShaderParameterIndex VoxelConfigBuffer{this, "VoxelConfigBuffer", kRead};
    // Which voxels hold triangles, so that empty ones can be merged into cells.
    ShaderParameterIndex VoxelCountBuffer{this, "VoxelCountBuffer", kRead};
};

// Everything is input except RayHitBuffer. Both TraceRays and FillWithMisses run on this program,
// so traceRays can bind the buffers once before it knows which of the two it will dispatch.
struct BrickmapTraceProgram : Rendering::ProgramDeclaration<BrickmapTraceProgram>
{
    static constexpr const char* kProgramName = "BrickmapTrace";
    ShaderParameterIndex BrickBuffer{this, "BrickBuffer", kRead};
    ShaderParameterIndex VoxelBuffer{this, "VoxelBuffer", kRead};
    ShaderParameterIndex VoxelCellBuffer{this, "VoxelCellBuffer", kRead};
    ShaderParameterIndex VoxelBrickBuffer{this, "VoxelBrickBuffer", kRead};
    ShaderParameterIndex VoxelCountBuffer{this, "VoxelCountBuffer", kRead};
    ShaderParameterIndex VoxelTriangleBuffer{this, "VoxelTriangleBuffer", kRead};
    ShaderParameterIndex VoxelConfigBuffer{this, "VoxelConfigBuffer", kRead};
    ShaderParameterIndex TriangleBuffer{this, "TriangleBuffer", kRead};
    ShaderParameterIndex RayBuffer{this, "RayBuffer", kRead};
    // Bound only when the caller gives a count, with HAS_COUNT switched on; RayOffsetBuffer and
    // HAS_OFFSET are paired in the same way.
    ShaderParameterIndex RayCountBuffer{this, "RayCountBuffer", kRead};
    ShaderParameterIndex RayOffsetBuffer{this, "RayOffsetBuffer", kRead};
    // Write-only, so results cannot depend on what the buffer held before. Its record size follows
    // the query: 16 bytes per RayHit for the closest hit, 4 bytes for an occlusion result.
    ShaderParameterIndex RayHitBuffer{this, "RayHitBuffer", kWrite};
    // One bit per shape: the rays pass through the shapes whose bit is set (HAS_IGNORED_SHAPES).
    ShaderParameterIndex IgnoredShapeBuffer{this, "IgnoredShapeBuffer", kRead};
    // Derived from the size of the ray buffer, and set even when RayCountBuffer supplies the
    // number of rays to trace.
    ShaderParameterIndex RayCount{this, "RayCount"};
    // First thread of a chunk when a direct dispatch needs more than 65535 groups.
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
};

// These objects hold the current bindings, so they are shared mutable state. A pass that sets
// parameters should keep a ScopedParameterReset alive until its last dispatch.
extern TriangleCaptureProgram g_triangleCaptureProgram;
extern BrickmapProgram g_brickmapProgram;
extern BrickmapBuildProgram g_brickmapBuildProgram;
extern BrickmapOptimizeProgram g_brickmapOptimizeProgram;
extern BrickmapTraceProgram g_brickmapTraceProgram;

// Switches of this module; other modules' switches of the same names are other objects.
extern Rendering::ContextSwitch g_isIrregularSwitch;
// Both kinds of query set this switch explicitly, one to true and the other to false, before they
// enter the shared trace.
extern Rendering::ContextSwitch g_occlusionQuerySwitch;
extern Rendering::ContextSwitch g_hasCountSwitch;
extern Rendering::ContextSwitch g_hasOffsetSwitch;
extern Rendering::ContextSwitch g_hasIgnoredShapesSwitch;
extern Rendering::ContextSwitch g_drawHeatmapSwitch; // no operation turns it on

// TriangleCapture
Rendering::Kernel* GetKernelAllocateTriangleBlocks();
// Must run after the block allocation and before the draw: it reports the full need first and
// limits the count to the capacity.
Rendering::Kernel* GetKernelCheckForTriangleStreamOverflow();
Rendering::Kernel* GetKernelCaptureTriangles(); // drawn: vertex and geometry stages
// Runs as a fixed 32 groups of 128 threads, whatever the capture's size, and leaves partial boxes
// for the resolve.
Rendering::Kernel* GetKernelReduceBounds();
Rendering::Kernel* GetKernelResolveTriangleStream();
// Brickmap
Rendering::Kernel* GetKernelWriteArgs();
Rendering::Kernel* GetKernelWriteVoxelConfig();
// BrickmapBuild
Rendering::Kernel* GetKernelClearBricks();
Rendering::Kernel* GetKernelWriteBricks();
Rendering::Kernel* GetKernelAllocateVoxels();
Rendering::Kernel* GetKernelClearVoxels();
Rendering::Kernel* GetKernelWriteVoxels();
Rendering::Kernel* GetKernelAllocateTriangleLists();
Rendering::Kernel* GetKernelWriteTriangleLists();
Rendering::Kernel* GetKernelSortTriangleLists();
Rendering::Kernel* GetKernelWriteReferences();
Rendering::Kernel* GetKernelWriteBuildNeeds();
// BrickmapOptimize
Rendering::Kernel* GetKernelWriteCells();
// BrickmapTrace
Rendering::Kernel* GetKernelTraceRays();
// Chosen instead of TraceRays when the built stream holds no shapes, so that the rays in range
// still get a result instead of stale memory.
Rendering::Kernel* GetKernelFillWithMisses();

// Binding whole buffers, resetting a pass's parameters and making a kernel current.
using Rendering::ScopedParameterReset;
using Rendering::Whole;
using Rendering::Internal::UseKernel;
} // namespace Framework::Raytracing::Internal
