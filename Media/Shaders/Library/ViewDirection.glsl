// The world direction seen through a full-screen pass's texture coordinate, from the current
// camera (a cube face's camera while the light probes are rendered: FLIP_TEXCOORDS turns the
// coordinate upside down there, so the face is stored as Library/CubeMap.glsl says). Needs
// FW_USE_EYE and FW_USE_VIEW_PROJECTION_INVERSE before BuiltIns.glsl.

#ifndef LIBRARY_VIEW_DIRECTION_GLSL
#define LIBRARY_VIEW_DIRECTION_GLSL

vec3 ViewDirection(vec2 texCoord)
{
    vec4 far = ViewProjectionInverse * vec4(texCoord * 2.0 - 1.0, 1.0, 1.0);
    return normalize(far.xyz / far.w - Eye);
}

#endif
