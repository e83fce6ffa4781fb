// WriteTriangleBuffer, geometry stage: each drawn triangle's world-space area at its instance's
// first triangle plus its own index, below MaxTriangleCount. It emits nothing, so the draw needs
// no target. A triangle with a non-finite vertex weighs nothing.

layout(triangles) in;
layout(points, max_vertices = 1) out;

in ParticleMeshVertex
{
    vec3 worldPosition;
    flat uint drawId;
} vertexIn[];

layout(std430) readonly buffer InstanceIndexBuffer { uint instanceIndices[]; };
layout(std430) writeonly buffer TriangleIndexBuffer { float triangleAreas[]; };

uniform uint MaxTriangleCount;
uniform uint InstanceCount;

_kernel void WriteTriangleBuffer()
{
    uint drawId = vertexIn[0].drawId;
    if (drawId >= InstanceCount || drawId >= uint(instanceIndices.length()))
        return;
    uint first = instanceIndices[drawId];
    uint triangle = first + uint(gl_PrimitiveIDIn);
    if (triangle < first || triangle >= MaxTriangleCount || triangle >= uint(triangleAreas.length()))
        return;
    vec3 v0 = vertexIn[0].worldPosition;
    float area = 0.5f * length(cross(vertexIn[1].worldPosition - v0, vertexIn[2].worldPosition - v0));
    triangleAreas[triangle] = area >= 0.0f && !isinf(area) ? area : 0.0f;
}
