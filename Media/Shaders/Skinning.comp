// Skinning and morph targets.
//
// Skinning: one thread per vertex of one mesh. The rest vertex (at the mesh's base vertex)
// gets its weighted morph deltas added; a skinned vertex is then moved by the blend of its
// four joints (joint matrices take bind space to world space) and brought back into the
// mesh's own space by InverseTransform, since draws still apply the mesh's matrix. The result
// goes to the mesh's dynamic stream. Every index read from a buffer is checked first: joint
// numbers and block starts come from imported files.

#include "Library/Vertex.glsl"

struct VertexSkin
{
    uvec4 joints;
    vec4 weights;
};

layout(std430) readonly buffer SkinBuffer { VertexSkin skinRecords[]; };
layout(std430) buffer VertexBuffer { Vertex vertices[]; };
layout(std430) readonly buffer WeightsBuffer { float targetWeights[]; };
layout(std430) readonly buffer JointMatricesBuffer { mat4 jointMatrices[]; };

uniform mat4 InverseTransform;
uniform uvec2 BaseVertices; // x: the stream's first vertex, y: the mesh's base vertex
uniform uint VertexCount;
uniform uint TargetCount;
uniform int MorphTarget;    // first record of target 0's deltas; negative: none
uniform uint SkinOffset;    // first skin record; 0xFFFFFFFF: not skinned

// Transforms normals like the inverse transpose, up to scale, without dividing by the
// determinant: right for any invertible matrix, non-uniform scale included.
mat3 NormalMatrix(mat3 m)
{
    mat3 cofactor = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
    return dot(m[0], cofactor[0]) < 0.0 ? -cofactor : cofactor;
}

_kernel void Skinning()
{
    uint v = gl_GlobalInvocationID.x;
    uint storeLength = uint(vertices.length());
    if (v >= VertexCount || BaseVertices.x + v >= storeLength || BaseVertices.y + v >= storeLength)
        return;

    Vertex vertex = vertices[BaseVertices.y + v];
    if (MorphTarget >= 0)
    {
        uint targetCount = min(TargetCount, uint(targetWeights.length()));
        for (uint t = 0u; t < targetCount; ++t)
        {
            uint record = uint(MorphTarget) + t * VertexCount + v;
            if (record >= storeLength)
                break;
            float weight = targetWeights[t];
            Vertex delta = vertices[record];
            vertex.position.xyz += weight * delta.position.xyz;
            vertex.normal.xyz += weight * delta.normal.xyz;
            vertex.uv0 += weight * delta.uv0;
            vertex.uv1 += weight * delta.uv1;
        }
    }

    if (SkinOffset != 0xFFFFFFFFu && SkinOffset + v < uint(skinRecords.length()))
    {
        VertexSkin skin = skinRecords[SkinOffset + v];
        uint jointCount = uint(jointMatrices.length());
        mat4 blend = mat4(0.0);
        float total = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            if (skin.joints[k] < jointCount && skin.weights[k] > 0.0)
            {
                blend += skin.weights[k] * jointMatrices[skin.joints[k]];
                total += skin.weights[k];
            }
        }
        // A vertex bound to no valid joint keeps its rest place instead of collapsing to 0.
        // Joints dropped as out of range leave the weights short of 1: the blend is scaled back
        // to a whole, or the vertex would be pulled toward the origin.
        if (total > 0.0)
        {
            mat4 toMesh = InverseTransform * (blend / total);
            vertex.position.xyz = (toMesh * vec4(vertex.position.xyz, 1.0)).xyz;
            vertex.normal.xyz = NormalMatrix(mat3(toMesh)) * vertex.normal.xyz;
        }
    }
    // Morph deltas and the normal matrix both change the length: every path leaves a unit normal
    // (a zero one stays zero).
    float length2 = dot(vertex.normal.xyz, vertex.normal.xyz);
    if (length2 > 0.0)
        vertex.normal.xyz *= inversesqrt(length2);
    vertices[BaseVertices.x + v] = vertex;
}
