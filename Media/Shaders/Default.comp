// Compute kernels of the "Default" program: they complete on the GPU the commands of meshes that
// the GPU generated this frame, whose index counts only ProceduralMeshBuffer holds. Each listed
// entry (Rendering::GeneratedMeshDraw) names a command of the run and the mesh's element of
// ProceduralMeshBuffer; anything past a buffer's end is left alone or read as 0 indices.

layout(std430) buffer DrawCommandBuffer { uint drawCommandWords[]; };         // 5 words per command
layout(std430) buffer DispatchCommandBuffer { uint dispatchCommandWords[]; }; // 3 words per command
layout(std430) buffer ShapeBuffer { uvec4 shapes[]; }; // first index, base vertex, index count, 0
layout(std430) readonly buffer ProceduralMeshBuffer { uint proceduralIndexCounts[]; };
layout(std430) readonly buffer ProceduralMeshInfoBuffer { uvec2 generatedMeshDraws[]; };

uniform uint ProceduralMeshInfoCount;
uniform uint GroupSize;

// Entry i of the list, or false past its count.
bool LoadGeneratedMeshDraw(uint i, out uvec2 entry, out uint indexCount)
{
    entry = uvec2(0u);
    indexCount = 0u;
    if (i >= ProceduralMeshInfoCount || i >= uint(generatedMeshDraws.length()))
        return false;
    entry = generatedMeshDraws[i];
    if (entry.y < uint(proceduralIndexCounts.length()))
        indexCount = proceduralIndexCounts[entry.y];
    return true;
}

_kernel void EncodeDrawCommands()
{
    uvec2 entry;
    uint indexCount;
    if (!LoadGeneratedMeshDraw(gl_GlobalInvocationID.x, entry, indexCount))
        return;
    uint word = entry.x * 5u; // the command's index count
    if (entry.x < uint(drawCommandWords.length()) / 5u)
        drawCommandWords[word] = indexCount;
}

// Enough groups of GroupSize threads for one thread per triangle.
_kernel void EncodeDispatchCommands()
{
    uvec2 entry;
    uint indexCount;
    if (!LoadGeneratedMeshDraw(gl_GlobalInvocationID.x, entry, indexCount))
        return;
    uint groupSize = max(GroupSize, 1u);
    uint triangles = indexCount / 3u;
    if (entry.x < uint(dispatchCommandWords.length()) / 3u)
    {
        uint word = entry.x * 3u;
        dispatchCommandWords[word] = triangles / groupSize + (triangles % groupSize != 0u ? 1u : 0u);
        dispatchCommandWords[word + 1u] = 1u;
        dispatchCommandWords[word + 2u] = 1u;
    }
    if (entry.x < uint(shapes.length()))
        shapes[entry.x].z = indexCount;
}
