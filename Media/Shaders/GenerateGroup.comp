// The group generator: the meshes of InstanceCount instances merged into one dynamic stream
// (FirstIndex, BaseVertex). Every pass is one dispatch over all the instances' elements: a thread
// finds its instance by a binary search of the ranges' starts, so the dispatch count does not
// grow with the instances.
//
// ScatterGroupVertices (one thread per merged vertex): vertex v of instance i, at VertexIndexBuffer[i]
// + v of the merge, is copied from its mesh's stream to BaseVertex plus that, its position moved
// and its normal turned by the instance's world matrix (MeshDataBuffer: four rows per instance,
// row r = (column r, translation r)).
//
// WriteGroupIndices (one thread per instance): the instance's index count (its stream's, or, for
// a mesh generated this frame, the count its generator wrote into ProceduralMeshBuffer, never
// more than the stream holds) into IndexCountBuffer[i]. The host then scans the counts into
// IndexIndexBuffer.
//
// ScatterGroupIndices (one thread per merged index the streams hold room for): index k of
// instance i, plus its vertex offset, to FirstIndex + IndexIndexBuffer[i] + k; threads past the
// last instance's indices have none. A mirroring matrix (negative determinant) turns the winding
// of the instance's triangles, so their second and third corners trade places to keep the
// merged mesh's front faces outside.
//
// WriteGroupMesh (one thread): the merged index count into ProceduralMeshBuffer at
// ProceduralMeshIndex, and the merged triangle count into AsyncReadbackBuffer.
//
// Every index read from a buffer is checked before it is used.

#include "Library/Vertex.glsl"

layout(std430) buffer IndexBuffer { uint indices[]; };
layout(std430) buffer VertexBuffer { Vertex vertices[]; };
layout(std430) readonly buffer MeshDataBuffer { vec4 matrixRows[]; };
layout(std430) readonly buffer InstanceBuffer { uvec4 streams[]; }; // first index, base vertex, index count, procedural index
layout(std430) buffer IndexCountBuffer { uint indexCounts[]; };
layout(std430) readonly buffer IndexIndexBuffer { uint indexOffsets[]; };
layout(std430) readonly buffer VertexCountBuffer { uint vertexCounts[]; };
layout(std430) readonly buffer VertexIndexBuffer { uint vertexOffsets[]; };
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readback[]; };
layout(std430) buffer ProceduralMeshBuffer { uint proceduralMeshes[]; }; // index count per mesh

uniform uint InstanceCount;
uniform uint FirstIndex;
uniform uint BaseVertex;
uniform uint ProceduralMeshIndex;

const uint kNoIndex = 0xFFFFFFFFu;

bool InStore(uint start, uint i, uint storeLength) { return start <= storeLength && i < storeLength - start; }

bool IsInstance(uint i)
{
    return i < InstanceCount && i < uint(streams.length()) && i < uint(vertexCounts.length()) &&
           i < uint(vertexOffsets.length()) && 4u * i + 3u < uint(matrixRows.length());
}

// The instance whose range [starts[i], starts[i] + counts[i]) may hold element k: the last one
// whose range starts at or before k (instances without elements share the next one's start, so
// the search passes over them). InstanceCount when there is none.
#define FIND_INSTANCE(starts, k)                                                                  \
    uint low = 0u, high = min(InstanceCount, uint(starts.length()));                              \
    while (low < high)                                                                            \
    {                                                                                             \
        uint middle = (low + high) / 2u;                                                          \
        if (starts[middle] <= k)                                                                  \
            low = middle + 1u;                                                                    \
        else                                                                                      \
            high = middle;                                                                        \
    }                                                                                             \
    return low == 0u ? InstanceCount : low - 1u;

uint FindVertexInstance(uint v) { FIND_INSTANCE(vertexOffsets, v) }
uint FindIndexInstance(uint k) { FIND_INSTANCE(indexOffsets, k) }

_kernel void ScatterGroupVertices()
{
    uint merged = gl_GlobalInvocationID.x;
    uint i = FindVertexInstance(merged);
    if (!IsInstance(i) || merged - vertexOffsets[i] >= vertexCounts[i])
        return;
    uint v = merged - vertexOffsets[i];
    uint source = streams[i].y;
    uint destination = BaseVertex + vertexOffsets[i];
    uint storeLength = uint(vertices.length());
    if (destination < BaseVertex || !InStore(source, v, storeLength) || !InStore(destination, v, storeLength))
        return;

    vec4 r0 = matrixRows[4u * i];
    vec4 r1 = matrixRows[4u * i + 1u];
    vec4 r2 = matrixRows[4u * i + 2u];
    mat3 m = mat3(r0.xyz, r1.xyz, r2.xyz);
    Vertex vertex = vertices[source + v];
    vertex.position.xyz = m * vertex.position.xyz + vec3(r0.w, r1.w, r2.w);
    // Normals turn by the inverse transpose: its columns are the cofactors, up to the sign of the
    // determinant, which the normalisation cannot restore.
    mat3 cofactors = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
    vec3 normal = cofactors * vertex.normal.xyz * sign(dot(m[0], cofactors[0]));
    float normalLength = length(normal);
    vertex.normal.xyz = normalLength > 0.0f ? normal / normalLength : vertex.normal.xyz;
    vertices[destination + v] = vertex;
}

_kernel void WriteGroupIndices()
{
    uint i = gl_GlobalInvocationID.x;
    if (!IsInstance(i) || i >= uint(indexCounts.length()))
        return;
    uvec4 stream = streams[i];
    uint count = stream.z;
    if (stream.w != kNoIndex)
        count = stream.w < uint(proceduralMeshes.length()) ? min(count, proceduralMeshes[stream.w]) : 0u;
    indexCounts[i] = count;
}

_kernel void ScatterGroupIndices()
{
    uint merged = gl_GlobalInvocationID.x;
    uint i = FindIndexInstance(merged);
    if (!IsInstance(i) || i >= uint(indexCounts.length()) || merged - indexOffsets[i] >= indexCounts[i])
        return;
    uint k = merged - indexOffsets[i];
    mat3 m = mat3(matrixRows[4u * i].xyz, matrixRows[4u * i + 1u].xyz, matrixRows[4u * i + 2u].xyz);
    uint corner = k % 3u;
    uint read = k;
    if (dot(m[0], cross(m[1], m[2])) < 0.0 && corner != 0u && k - corner + 2u < indexCounts[i])
        read = k - corner + 3u - corner;
    uint source = streams[i].x;
    uint destination = FirstIndex + indexOffsets[i];
    uint storeLength = uint(indices.length());
    if (destination < FirstIndex || !InStore(source, read, storeLength) || !InStore(destination, k, storeLength))
        return;
    indices[destination + k] = indices[source + read] + vertexOffsets[i];
}

_kernel void WriteGroupMesh()
{
    uint n = min(InstanceCount, min(uint(indexCounts.length()), uint(indexOffsets.length())));
    uint total = n != 0u ? indexOffsets[n - 1u] + indexCounts[n - 1u] : 0u;
    if (ProceduralMeshIndex < uint(proceduralMeshes.length()))
        proceduralMeshes[ProceduralMeshIndex] = total;
    if (readback.length() > 0)
        readback[0] = total / 3u;
}
