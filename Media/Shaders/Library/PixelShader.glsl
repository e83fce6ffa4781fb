// What a pixel shader merged from generator snippets (vec4 PixelShader(in vec2 uv, inout vec4
// color)) or another user colour snippet may call, for the programs that take one: the blend
// modes, noise, the scene's textures by texture-cache index, the packed parameter values of the
// merged snippets in "constantBuffer", and the user built-ins. Needs FW_USE_TEXTURE_CACHE and
// Library/UserBuiltIns.glsl before BuiltIns.glsl.

#ifndef LIBRARY_PIXEL_SHADER_GLSL
#define LIBRARY_PIXEL_SHADER_GLSL

#include "Blend.glsl"
#include "Noise.glsl"
#include "TextureCache.glsl"

layout(std430) readonly buffer ConstantBuffer
{
    vec4 constantBuffer[];
};

#endif
