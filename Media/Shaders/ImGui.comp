// PrepareGui: copies one GUI draw list from the constant ring into the vertex data store.
// Indices stay relative to their list (draws add the list's base vertex); the packed colour is
// unpacked into the normal (rgb) and the second texture coordinate (alpha).

struct GuiVertex
{
    vec4 position;
    uvec4 color;
    vec4 uv;
};

struct StoreVertex
{
    vec4 position;
    vec4 normal;
    vec2 uv0;
    vec2 uv1;
};

layout(std430) readonly buffer Indices { uint indices[]; };
layout(std430) readonly buffer Vertices { GuiVertex vertices[]; };
layout(std430) writeonly buffer IndexBuffer { uint indexBuffer[]; };
layout(std430) writeonly buffer VertexBuffer { StoreVertex vertexBuffer[]; };

uniform uint FirstIndex;
uniform uint BaseVertex;
uniform uint IndexCount;
uniform uint VertexCount;

_kernel void PrepareGui()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < IndexCount)
        indexBuffer[FirstIndex + i] = indices[i];
    if (i < VertexCount)
    {
        GuiVertex source = vertices[i];
        vec4 color = unpackUnorm4x8(source.color.x);
        StoreVertex vertex;
        vertex.position = vec4(source.position.xy, 0.0, 1.0);
        vertex.normal = vec4(color.rgb, 0.0);
        vertex.uv0 = source.uv.xy;
        vertex.uv1 = vec2(color.a, 0.0);
        vertexBuffer[BaseVertex + i] = vertex;
    }
}
