// Mesh displacement: the noise displacer's two passes over one mesh.
//
// CopyIndices: one thread per source index copies the index at FirstIndex.x + i to
// FirstIndex.y + i (indices stay relative to their base vertex). Params.x holds the bits of the
// destination's procedural mesh index: when it names one, no more indices are copied than the
// count its generator wrote into ProceduralMeshBuffer.
//
// NoiseDisplace: one thread per vertex reads the vertex at BaseVertex.x + v, evaluates
// DisplacementShader at its object-space position and writes it, moved along its normal by
// Params.x times that value, to BaseVertex.y + v. Source and destination may be the same
// vertices (a second displacer works in place): each thread reads and writes only its own.
//
// Every index is checked against the store before it is used.

#define FW_USE_TEXTURE_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/PixelShader.glsl"
#include "Library/Vertex.glsl"

layout(std430) buffer IndexBuffer { uint indices[]; };
layout(std430) buffer VertexBuffer { Vertex vertices[]; };
layout(std430) readonly buffer ProceduralMeshBuffer { uint proceduralMeshes[]; }; // index count per mesh

uniform shader DisplacementShader; // float DisplacementShader(in vec3 uvw)
uniform uvec2 FirstIndex;          // source, destination
uniform uvec2 BaseVertex;          // source, destination
uniform uint IndexCount;
uniform uint VertexCount;
uniform vec4 Params;

const uint kNoIndex = 0xFFFFFFFFu;

// Whether element i of a range starting at `start` lies inside a store of `length` elements.
bool InStore(uint start, uint i, uint storeLength) { return start <= storeLength && i < storeLength - start; }

_kernel void CopyIndices()
{
    uint i = gl_GlobalInvocationID.x;
    uint count = IndexCount;
    uint procedural = floatBitsToUint(Params.x);
    if (procedural != kNoIndex)
        count = procedural < uint(proceduralMeshes.length()) ? min(count, proceduralMeshes[procedural]) : 0u;
    uint storeLength = uint(indices.length());
    if (i >= count || !InStore(FirstIndex.x, i, storeLength) || !InStore(FirstIndex.y, i, storeLength))
        return;
    indices[FirstIndex.y + i] = indices[FirstIndex.x + i];
}

_kernel void NoiseDisplace()
{
    uint v = gl_GlobalInvocationID.x;
    uint storeLength = uint(vertices.length());
    if (v >= VertexCount || !InStore(BaseVertex.x, v, storeLength) || !InStore(BaseVertex.y, v, storeLength))
        return;
    Vertex vertex = vertices[BaseVertex.x + v];
    float normalLength = length(vertex.normal.xyz);
    vec3 direction = normalLength > 0.0f ? vertex.normal.xyz / normalLength : vec3(0.0f);
    float value = DisplacementShader(vertex.position.xyz);
    vertex.position.xyz += direction * (Params.x * value);
    vertices[BaseVertex.y + v] = vertex;
}
