// The vertex data store's 48-byte vertex (Rendering::Vertex): position, normal and two sets of
// texture coordinates. The w components are not attributes; mesh builders write 1 and 0.

#ifndef LIBRARY_VERTEX_GLSL
#define LIBRARY_VERTEX_GLSL

struct Vertex
{
    vec4 position;
    vec4 normal;
    vec2 uv0;
    vec2 uv1;
};

#endif // LIBRARY_VERTEX_GLSL
