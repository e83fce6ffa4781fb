// CaptureTriangles, vertex stage: each vertex of the captured instances into the field's
// isotropic frame with its instance's constants (the draw id is the command's index).

#include "Library/TriangleStream.glsl"

layout(location = 0) in vec3 Position;
layout(location = 4) in int DrawId;

layout(std430) readonly buffer MeshDataBuffer { MeshDataRecord meshData[]; };

uniform vec3 GridScale;
uniform vec3 GridBias;

out FieldVertex
{
    vec3 position;
    flat uint mirrored; // 1 when the instance's matrix has a negative determinant
} vertexOut;

_kernel void CaptureTriangles()
{
    uint drawId = uint(DrawId);
    vec3 world = Position;
    vertexOut.mirrored = 0u;
    if (drawId < uint(meshData.length()))
    {
        MeshDataRecord record = meshData[drawId];
        world = TransformMeshDataPoint(record, Position);
        vertexOut.mirrored = dot(record.world[0].xyz, cross(record.world[1].xyz, record.world[2].xyz)) < 0.0 ? 1u : 0u;
    }
    vertexOut.position = (world + GridBias) * max(GridScale.x, max(GridScale.y, GridScale.z));
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
