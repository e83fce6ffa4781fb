// How the lighting cubes (the light probe, EnvironmentBuffer, IrradianceBuffer) are laid out.
//
// Faces are rendered with the cameras of the probe renderer (face f looks along +X, -X, +Y, -Y,
// -Z, +Z with up +Y, +Y, +Z, -Z, +Y, +Y) into cube face f, with FLIP_TEXCOORDS on, which turns
// each face image upside down. Stored that way, the texel seen in world direction d is the one
// a cube lookup finds at CubeMapDirection(d): every reader samples through it.

#ifndef LIBRARY_CUBE_MAP_GLSL
#define LIBRARY_CUBE_MAP_GLSL

vec3 CubeMapDirection(vec3 worldDirection) { return vec3(worldDirection.xy, -worldDirection.z); }

// Mip level at which one texel of a cube of `faceSize` texels covers `solidAngle` steradians.
float CubeMapLevelForSolidAngle(float solidAngle, float faceSize)
{
    float texelSolidAngle = 4.0 * 3.14159265 / (6.0 * faceSize * faceSize);
    return max(0.5 * log2(solidAngle / texelSolidAngle), 0.0);
}

#endif
