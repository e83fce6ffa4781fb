// Marching cubes over a distance field sampled at the centres of a grid's cells (SDFBuffer,
// GridResolution samples spanning the box from GridBias, of size GridScale).
//
// A cell joins eight neighbouring samples; corner bit i of its case is set when corner i lies
// inside (below IsoSurfaceThreshold), with the corner and edge numbering of the triangle table.
//
// EvaluateCells: one thread per cell takes room for its triangles' vertices from the vertex
// count, which so counts every vertex the surface needs, and lists the cell with its first
// vertex when that vertex lies within the capacity (three vertices for each of MaxTriangleCount
// triangles). Each listed cell holds a triangle at least, so at most MaxTriangleCount cells are
// listed.
// WriteMarchingCubesArgs: the emission's dispatch over the listed cells, the needed triangles
// into this frame's read-back slot, and the vertices written (the count cut to the capacity) as
// the mesh's index count in ProceduralMeshBuffer.
// EmitTriangles: one thread per listed cell writes its triangles that fit, three unshared
// vertices each, facing out of the inside. A vertex lies where the field crosses the threshold
// along its edge, interpolated from the edge's lower corner, so the cells on either side of an
// edge put its vertex at the very same place. Normals come from central differences of the
// filtered field a tenth of a cell (of the box's longest side) apart, or, with
// USE_FLAT_NORMALS, from each triangle's own plane.
// WriteProceduralMesh: the kept vertex count, cut to the capacity, as the mesh's index count
// again (cached triangles).
// WriteProceduralVertexCount: the kept count's triangles into one more read-back slot.
//
// Every index taken from a buffer, a table or the grid is checked before it is used.

#include "Library/Vertex.glsl"

uniform sampler3D SDFBuffer;
// The same field as an image: the corners' point reads load as an image far cheaper than through
// the sampler, which only the normals' filtered reads need.
layout(r16f) uniform readonly image3D SDFImage;

layout(std430) buffer CellBuffer { uint cells[]; };              // listed cells: x + X (y + Y z)
layout(std430) buffer CellCountBuffer { uint cellCounts[]; };     // the listed cells
layout(std430) writeonly buffer IndexBuffer { uint indices[]; };
layout(std430) writeonly buffer VertexBuffer { Vertex vertices[]; };
layout(std430) buffer VertexCountBuffer { uint vertexCounts[]; }; // every vertex the surface needs
layout(std430) buffer VertexIndexBuffer { uint cellVertices[]; }; // the listed cells' first vertices
layout(std430) readonly buffer NumVerticesBuffer { uint numVertices[]; };
layout(std430) readonly buffer TriangleTableBuffer { int triangleTable[]; };
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readback[]; };
layout(std430) writeonly buffer ProceduralMeshBuffer { uint proceduralIndexCounts[]; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };

uniform vec3 GridBias;
uniform vec3 GridScale;
uniform uvec3 GridResolution;
uniform vec3 GridResolutionInverse;
uniform float IsoSurfaceThreshold;
uniform uint ProceduralMeshIndex;
uniform uint MaxTriangleCount;
uniform vec3 FieldDerivatives;
uniform uint FirstIndex;
uniform uint BaseVertex;
uniform uint GroupSize;

const ivec3 kCorners[8] = ivec3[8](ivec3(0, 0, 0), ivec3(1, 0, 0), ivec3(1, 1, 0), ivec3(0, 1, 0),
                                   ivec3(0, 0, 1), ivec3(1, 0, 1), ivec3(1, 1, 1), ivec3(0, 1, 1));
const ivec2 kEdges[12] = ivec2[12](ivec2(0, 1), ivec2(1, 2), ivec2(2, 3), ivec2(3, 0), ivec2(4, 5), ivec2(5, 6),
                                   ivec2(6, 7), ivec2(7, 4), ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));

// The samples the kernels may read: the grid, within the texture actually bound.
uvec3 SampleCount()
{
    return min(GridResolution, uvec3(max(imageSize(SDFImage), ivec3(0))));
}

// True when the cell's eight corners are samples of the grid.
bool IsCell(uvec3 cell)
{
    uvec3 samples = SampleCount();
    return all(greaterThan(samples, uvec3(1u))) && all(lessThan(cell, samples - 1u));
}

// The cell's corner values and its case.
uint LoadCell(ivec3 cell, out float corners[8])
{
    uint caseIndex = 0u;
    for (int i = 0; i < 8; ++i)
    {
        corners[i] = imageLoad(SDFImage, cell + kCorners[i]).r;
        if (corners[i] < IsoSurfaceThreshold)
            caseIndex |= 1u << uint(i);
    }
    return caseIndex;
}

// Vertices of a case's triangles: a multiple of three, at most fifteen.
uint CaseVertexCount(uint caseIndex)
{
    uint count = caseIndex < uint(numVertices.length()) ? min(numVertices[caseIndex], 15u) : 0u;
    return count - count % 3u;
}

// Where the field crosses the threshold along one of the cell's edges, in grid units (sample i
// at i). Interpolated from the edge's lower corner, whichever cell asks.
vec3 EdgePoint(ivec3 cell, int edge, in float corners[8])
{
    int a = kEdges[edge].x;
    int b = kEdges[edge].y;
    ivec3 ca = kCorners[a];
    ivec3 cb = kCorners[b];
    if (ca.x + ca.y + ca.z > cb.x + cb.y + cb.z)
    {
        int swapped = a;
        a = b;
        b = swapped;
        ca = kCorners[a];
        cb = kCorners[b];
    }
    // One corner is inside and the other is not, so the two values differ.
    float t = clamp((IsoSurfaceThreshold - corners[a]) / (corners[b] - corners[a]), 0.0, 1.0);
    return vec3(cell + ca) + t * vec3(cb - ca);
}

vec3 WorldPosition(vec3 grid)
{
    return GridBias + (grid + 0.5) * GridScale * GridResolutionInverse;
}

vec3 Direction(vec3 v, vec3 fallback)
{
    float length2 = dot(v, v);
    return length2 > 0.0 && !isinf(length2) ? v * inversesqrt(length2) : fallback;
}

vec3 FieldNormal(vec3 grid, vec3 fallback)
{
    vec3 uvw = (grid + 0.5) * GridResolutionInverse;
    vec3 d = FieldDerivatives;
    vec3 gradient = vec3(texture(SDFBuffer, uvw + vec3(d.x, 0.0, 0.0)).r - texture(SDFBuffer, uvw - vec3(d.x, 0.0, 0.0)).r,
                         texture(SDFBuffer, uvw + vec3(0.0, d.y, 0.0)).r - texture(SDFBuffer, uvw - vec3(0.0, d.y, 0.0)).r,
                         texture(SDFBuffer, uvw + vec3(0.0, 0.0, d.z)).r - texture(SDFBuffer, uvw - vec3(0.0, 0.0, d.z)).r);
    // Per unit of length: the steps differ between axes when the grid's cells are not cubes.
    return Direction(gradient / (2.0 * d * GridScale), fallback);
}

_kernel void EvaluateCells()
{
    uvec3 cell = gl_GlobalInvocationID;
    if (!IsCell(cell) || vertexCounts.length() == 0 || cellCounts.length() == 0)
        return;
    float corners[8];
    uint count = CaseVertexCount(LoadCell(ivec3(cell), corners));
    if (count == 0u)
        return;
    uint first = atomicAdd(vertexCounts[0], count);
    if (first >= 3u * MaxTriangleCount)
        return;
    uint slot = atomicAdd(cellCounts[0], 1u);
    if (slot >= uint(cells.length()) || slot >= uint(cellVertices.length()))
        return;
    cells[slot] = cell.x + GridResolution.x * (cell.y + GridResolution.y * cell.z);
    cellVertices[slot] = first;
}

// The vertex count cut to what the capacity holds.
uint WrittenVertexCount()
{
    return vertexCounts.length() > 0 ? min(vertexCounts[0], 3u * MaxTriangleCount) : 0u;
}

void PublishIndexCount()
{
    if (ProceduralMeshIndex < uint(proceduralIndexCounts.length()))
        proceduralIndexCounts[ProceduralMeshIndex] = WrittenVertexCount();
}

_kernel void WriteMarchingCubesArgs()
{
    uint listed = cellCounts.length() > 0 ? cellCounts[0] : 0u;
    listed = min(listed, min(uint(cells.length()), uint(cellVertices.length())));
    uint groupSize = max(GroupSize, 1u);
    if (dispatchCommand.length() >= 3)
    {
        dispatchCommand[0] = listed / groupSize + (listed % groupSize != 0u ? 1u : 0u);
        dispatchCommand[1] = 1u;
        dispatchCommand[2] = 1u;
    }
    if (readback.length() > 0)
        readback[0] = vertexCounts.length() > 0 ? vertexCounts[0] / 3u : 0u;
    PublishIndexCount();
}

_kernel void EmitTriangles()
{
    uint slot = gl_GlobalInvocationID.x;
    uint listed = cellCounts.length() > 0 ? cellCounts[0] : 0u;
    if (slot >= min(listed, min(uint(cells.length()), uint(cellVertices.length()))))
        return;
    uint index = cells[slot];
    uint first = cellVertices[slot];
    uvec3 resolution = max(GridResolution, uvec3(1u));
    uvec3 cell = uvec3(index % resolution.x, (index / resolution.x) % resolution.y, index / (resolution.x * resolution.y));
    if (!IsCell(cell))
        return;
    float corners[8];
    uint caseIndex = LoadCell(ivec3(cell), corners);
    uint count = CaseVertexCount(caseIndex);

    uint vertexLimit = 3u * MaxTriangleCount;
    uint storeVertices = uint(vertices.length());
    uint storeIndices = uint(indices.length());
    if (BaseVertex > storeVertices || FirstIndex > storeIndices)
        return;
    vertexLimit = min(vertexLimit, min(storeVertices - BaseVertex, storeIndices - FirstIndex));
    for (uint t = 0u; t < count; t += 3u)
    {
        uint v = first + t;
        if (v > vertexLimit || vertexLimit - v < 3u)
            return;
        vec3 grid[3];
        for (uint k = 0u; k < 3u; ++k)
        {
            uint entry = caseIndex * 16u + t + k;
            int edge = entry < uint(triangleTable.length()) ? triangleTable[entry] : -1;
            if (edge < 0 || edge > 11)
                return;
            grid[k] = EdgePoint(ivec3(cell), edge, corners);
        }
        // The table winds its triangles towards the inside: the last two corners swap.
        vec3 g[3] = vec3[3](grid[0], grid[2], grid[1]);
        vec3 p[3] = vec3[3](WorldPosition(g[0]), WorldPosition(g[1]), WorldPosition(g[2]));
        vec3 faceNormal = cross(p[1] - p[0], p[2] - p[0]);
        for (uint k = 0u; k < 3u; ++k)
        {
#ifdef USE_FLAT_NORMALS
            vec3 normal = Direction(faceNormal, FieldNormal((g[0] + g[1] + g[2]) / 3.0, vec3(0.0, 1.0, 0.0)));
#else
            vec3 normal = FieldNormal(g[k], Direction(faceNormal, vec3(0.0, 1.0, 0.0)));
#endif
            Vertex vertex;
            vertex.position = vec4(p[k], 1.0);
            vertex.normal = vec4(normal, 0.0);
            vertex.uv0 = vec2(0.0);
            vertex.uv1 = vec2(0.0);
            vertices[BaseVertex + v + k] = vertex;
            indices[FirstIndex + v + k] = v + k;
        }
    }
}

_kernel void WriteProceduralMesh()
{
    PublishIndexCount();
}

_kernel void WriteProceduralVertexCount()
{
    if (readback.length() > 0)
        readback[0] = vertexCounts.length() > 0 ? vertexCounts[0] / 3u : 0u;
}
