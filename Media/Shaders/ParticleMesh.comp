// The compute half of the particle mesh's tables (Framework/Particles/Internal/ParticleMesh.cpp):
// the per-instance triangle counts before their exclusive sum, the total count after it, and the
// arguments, read-back and total area of the triangle table that the draw (ParticleMesh.vert and
// .geom) filled with areas and the exclusive sum turned into running sums.
//
// Counts are the instances' index counts over 3; every index into a table is checked against
// its length, so a short or stale table costs samples, never a read past its end.

#include "Library/Particles.glsl"

struct DrawCommand
{
    uint indexCount;
    uint instanceCount;
    uint firstIndex;
    uint baseVertex;
    uint baseInstance;
};

uniform uint MaxTriangleCount;
uniform uint InstanceCount;
uniform uint GroupSize;

#if defined(FW_KERNEL_WriteInstanceBuffer) || defined(FW_KERNEL_WriteTriangleCount) || defined(FW_KERNEL_WriteTriangleArgs)
layout(std430) readonly buffer DrawCommandBuffer { DrawCommand drawCommands[]; };
layout(std430) buffer InstanceIndexBuffer { uint instanceIndices[]; };
#endif
#if defined(FW_KERNEL_WriteTriangleCount) || defined(FW_KERNEL_WriteTriangleArgs)
layout(std430) writeonly buffer TriangleCountBuffer { uint triangleCount[]; };
#endif
#if defined(FW_KERNEL_WriteTriangleArgs) || defined(FW_KERNEL_WriteTriangleBuffer)
layout(std430) buffer TriangleAreaBuffer { float triangleArea[]; };
layout(std430) buffer TriangleIndexBuffer { float triangleSums[]; };
#endif
#if defined(FW_KERNEL_WriteTriangleArgs)
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readback[]; };
#endif

#if defined(FW_KERNEL_WriteInstanceBuffer) || defined(FW_KERNEL_WriteTriangleCount) || defined(FW_KERNEL_WriteTriangleArgs)
uint InstanceTriangleCount(in uint instance)
{
    return instance < uint(drawCommands.length()) ? drawCommands[instance].indexCount / 3u : 0u;
}

// After the exclusive sum: the last instance's first triangle plus its own count.
uint TotalTriangleCount()
{
    uint count = min(InstanceCount, uint(instanceIndices.length()));
    if (count == 0u)
        return 0u;
    return instanceIndices[count - 1u] + InstanceTriangleCount(count - 1u);
}
#endif

#if defined(FW_KERNEL_WriteInstanceBuffer)
_kernel void WriteInstanceBuffer()
{
    uint instance = gl_GlobalInvocationID.x;
    if (instance < InstanceCount && instance < uint(instanceIndices.length()))
        instanceIndices[instance] = InstanceTriangleCount(instance);
}
#endif

#if defined(FW_KERNEL_WriteTriangleCount)
_kernel void WriteTriangleCount()
{
    triangleCount[0] = TotalTriangleCount();
}
#endif

#if defined(FW_KERNEL_WriteTriangleArgs)
// The whole count goes to the read-back, so the table grows to it; the pass and the total area
// cover the triangles that fit.
_kernel void WriteTriangleArgs()
{
    uint total = TotalTriangleCount();
    uint fitting = min(total, min(MaxTriangleCount, uint(triangleSums.length()) - min(uint(triangleSums.length()), 1u)));
    triangleCount[0] = total;
    readback[0] = total;
    triangleArea[0] = fitting < uint(triangleSums.length()) ? max(triangleSums[fitting], 0.0f) : 0.0f;
    uvec3 command = ParticleDispatchCommand(fitting, GroupSize);
    dispatchCommand[0] = command.x;
    dispatchCommand[1] = command.y;
    dispatchCommand[2] = command.z;
}
#endif

#if defined(FW_KERNEL_WriteTriangleBuffer)
// Keeps every running sum within [0, total area]: a sampler's search then never leaves the
// table, whatever rounding the parallel sum left.
_kernel void WriteTriangleBuffer()
{
    uint triangle = ParticleWorkIndex();
    if (triangle >= MaxTriangleCount || triangle >= uint(triangleSums.length()))
        return;
    triangleSums[triangle] = clamp(triangleSums[triangle], 0.0f, triangleArea[0]);
}
#endif
