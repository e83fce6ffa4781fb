// What a procedural distance function (float main(in vec3 p), merged from the snippets of an
// object's component tree) may call, for the programs that take one: the distances and their
// operations, curl noise, curve segments, the packed parameter values of the merged snippets in
// "constantBuffer", and the curve buffers and volumes the snippets read as "bufferCache[n]"
// (through FetchBufferCache and BufferCacheSize) and "VolumeCache[n]". A program that evaluates
// one:
//
//     #define FW_USE_BUFFER_CACHE
//     #define FW_USE_VOLUME_CACHE
//     #include "Library/UserBuiltIns.glsl"
//     #include "BuiltIns.glsl"
//     #include "Library/DistanceShader.glsl"
//     uniform shader SDFShader; // float SDFShader(in vec3 p)
//
// binds its "ConstantBuffer" parameter to the object's packed constants (one element at least)
// and has Scene::InstallProceduralShaderCaches fill the two caches from the object's entry
// before it runs.
//
// Distance snippets cannot call Sample: TextureCache (20 units) and VolumeCache (16) are more than
// a stage's 32 sampler units. A program may declare both where only its other snippets read the
// texture cache (the procedural particle shader's colour ramp): a kernel links while the sampler
// units it reads stay within the 32.

#ifndef LIBRARY_DISTANCE_SHADER_GLSL
#define LIBRARY_DISTANCE_SHADER_GLSL

#include "Noise.glsl"
#include "SDF.glsl"
#include "Spline.glsl"

layout(std430) readonly buffer ConstantBuffer
{
    vec4 constantBuffer[];
};

#endif
