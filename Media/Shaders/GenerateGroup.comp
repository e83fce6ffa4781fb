// The group generator: the meshes of InstanceCount instances merged into one dynamic stream
// (FirstIndex, BaseVertex).
//
// ScatterGroupVertices (one indirect dispatch per instance, DispatchId = instance i): each of the
// instance's VertexCountBuffer[i] vertices is copied from its mesh's stream to BaseVertex +
// VertexIndexBuffer[i] + v, its position moved and its normal turned by the instance's world
// matrix (MeshDataBuffer: four rows per instance, row r = (column r, translation r)).
//
// WriteGroupIndices (one thread per instance): the instance's index count (its stream's, or, for
// a mesh generated this frame, the count its generator wrote into ProceduralMeshBuffer, never
// more than the stream holds) into IndexCountBuffer[i], and the dispatch command that scatters
// that many indices into DispatchCommandBuffer[i]. The host then scans the counts into
// IndexIndexBuffer.
//
// ScatterGroupIndices (one indirect dispatch per instance): each index of the instance, plus its
// vertex offset, to FirstIndex + IndexIndexBuffer[i] + k.
//
// WriteGroupMesh (one thread): the merged index count into ProceduralMeshBuffer at
// ProceduralMeshIndex, and the merged triangle count into AsyncReadbackBuffer.
//
// Every index read from a buffer is checked before it is used.

#define FW_USE_DISPATCH_ID
#include "BuiltIns.glsl"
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
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchWords[]; }; // x, y, z per command

uniform uint InstanceCount;
uniform uint GroupSize;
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

_kernel void ScatterGroupVertices()
{
    uint i = DispatchId;
    uint v = gl_GlobalInvocationID.x;
    if (!IsInstance(i) || v >= vertexCounts[i])
        return;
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
    if (!IsInstance(i) || i >= uint(indexCounts.length()) || 3u * i + 2u >= uint(dispatchWords.length()))
        return;
    uvec4 stream = streams[i];
    uint count = stream.z;
    if (stream.w != kNoIndex)
        count = stream.w < uint(proceduralMeshes.length()) ? min(count, proceduralMeshes[stream.w]) : 0u;
    indexCounts[i] = count;
    uint groups = GroupSize != 0u ? (count + GroupSize - 1u) / GroupSize : 0u;
    dispatchWords[3u * i] = groups;
    dispatchWords[3u * i + 1u] = 1u;
    dispatchWords[3u * i + 2u] = 1u;
}

_kernel void ScatterGroupIndices()
{
    uint i = DispatchId;
    uint k = gl_GlobalInvocationID.x;
    if (!IsInstance(i) || i >= uint(indexCounts.length()) || i >= uint(indexOffsets.length()) || k >= indexCounts[i])
        return;
    uint source = streams[i].x;
    uint destination = FirstIndex + indexOffsets[i];
    uint storeLength = uint(indices.length());
    if (destination < FirstIndex || !InStore(source, k, storeLength) || !InStore(destination, k, storeLength))
        return;
    indices[destination + k] = indices[source + k] + vertexOffsets[i];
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
