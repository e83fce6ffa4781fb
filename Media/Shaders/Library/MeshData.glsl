// The per-instance record of a scene draw, 64 bytes, read at the draw's base instance
// (C++: Rendering::MeshData in Framework/Rendering/RenderPass.h). Its first three
// vec4 are the world matrix's columns with one component of the translation in each w.
//
// The depth pre-pass and every pass that draws with the equal depth test place vertices with
// MeshClipPosition, so both compute the same depth bit for bit.

#ifndef LIBRARY_MESH_DATA_GLSL
#define LIBRARY_MESH_DATA_GLSL

struct MeshData
{
    vec4 m_world0;
    vec4 m_world1;
    vec4 m_world2;
    uint m_materialId;  // 0xFFFFFFFF: none
    float m_opacity;    // negative (-0.0 included) for stochastic dissolve
    uint m_textureId;   // texture-cache location, 0xFFFFFFFF: none
    float m_raytraced;  // 1.0 or 0.0
};

// The previous frame's record of the same instance (same size): the previous world matrix, then
// the base vertices of the mesh's dynamic geometry in the previous frame and in this one.
struct PreviousMeshData
{
    vec4 m_world0;
    vec4 m_world1;
    vec4 m_world2;
    uint m_previousBaseVertex; // 0xFFFFFFFF: the vertices did not move between frames
    uint m_baseVertex;
    uint m_reserved0;
    uint m_reserved1;
};

// The vertex every mesh stores, 48 bytes (C++: Rendering::Vertex).
struct MeshVertex
{
    vec4 m_position;
    vec4 m_normal;
    vec2 m_uv0;
    vec2 m_uv1;
};

#define MESH_DATA_NONE 0xFFFFFFFFu

mat4 GetWorldMatrix(vec4 world0, vec4 world1, vec4 world2)
{
    return mat4(vec4(world0.xyz, 0.0), vec4(world1.xyz, 0.0), vec4(world2.xyz, 0.0),
                vec4(world0.w, world1.w, world2.w, 1.0));
}

vec3 MeshWorldPosition(MeshData mesh, vec3 position)
{
    return (GetWorldMatrix(mesh.m_world0, mesh.m_world1, mesh.m_world2) * vec4(position, 1.0)).xyz;
}

// Normals go through the inverse transpose, so non-uniform scale keeps them perpendicular.
vec3 MeshWorldNormal(MeshData mesh, vec3 normal)
{
    mat3 world = mat3(mesh.m_world0.xyz, mesh.m_world1.xyz, mesh.m_world2.xyz);
    return normalize(transpose(inverse(world)) * normal);
}

bool IsStochasticDissolve(float opacity) { return (floatBitsToUint(opacity) & 0x80000000u) != 0u; }

#ifdef FW_USE_VIEW_PROJECTION
vec4 MeshClipPosition(MeshData mesh, vec3 position)
{
    return ViewProjection * vec4(MeshWorldPosition(mesh, position), 1.0);
}
#endif

#endif
