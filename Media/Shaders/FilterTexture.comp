// Texture filters and mip generation on one slice of a texture-cache array.
//
// InputBuffer (sampled) and OutputBuffer (written) are the same array; TextureIndex is the
// slice and BufferDimensions the size of the level read.
//
// GenerateMip: level MipLevel + 1 of the slice, each texel the mean of the 2x2 texels of level
// MipLevel above it.
// Blend, Code, Color, Gamma: level 0 of the slice, each texel blended with a filtered colour by
// BlendMode, BlendAmount (scaled by the first channel of the mask texture BlendMask when there is
// one) and BlendChannels. The filtered colour is the texture with cache index Params.x (Blend),
// TextureShader(uv, colour) with its parameters in ConstantBuffer (Code), the colour Params
// (Color), or the colour raised to the power Params.x (Gamma); Params holds float bits for the
// last two.

#define FW_USE_TEXTURE_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/PixelShader.glsl" // what the code filter's snippet may call, and its parameters
#include "TexturePasses.glsl"

uniform sampler2DArray InputBuffer;
uniform uvec2 BufferDimensions;
uniform uint TextureIndex;
uniform shader TextureShader; // vec4 TextureShader(in vec2 uv, in vec4 color)
uniform uint BlendChannels;
uniform float BlendAmount;
uniform uint BlendMode;
uniform uint BlendMask;
uniform uint MipLevel;
uniform uvec4 Params;

vec2 TexelUV(in uvec2 texel) { return (vec2(texel) + 0.5f) / vec2(BufferDimensions); }

// Another texture at the texel's place.
vec4 SampleAtTexel(in uint textureIndex, in uvec2 texel)
{
    return SampleForSize(textureIndex, TexelUV(texel), BufferDimensions);
}

bool LoadTexel(out uvec2 texel, out vec4 color)
{
    texel = gl_GlobalInvocationID.xy;
    color = vec4(0.0f);
    if (!IsOutputTexel(texel, TextureIndex, BufferDimensions))
        return false;
    color = texelFetch(InputBuffer, ivec3(texel, TextureIndex), 0);
    return true;
}

void BlendTexel(in uvec2 texel, in vec4 color, in vec4 filtered)
{
    float amount = BlendAmount;
    if (IsTextureCacheIndexValid(BlendMask))
        amount *= clamp(SampleAtTexel(BlendMask, texel).x, 0.0f, 1.0f);
    StoreTexel(texel, TextureIndex, Blend(color, filtered, BlendMode, amount, BlendChannels));
}

// c^g per colour channel; 0^0 is taken as 1 and 0^g as 0, where pow() leaves them undefined.
vec4 RaiseToPower(in vec4 color, in float exponent)
{
    vec3 c = max(color.xyz, vec3(0.0f));
    vec3 raised = pow(max(c, vec3(1e-30f)), vec3(exponent));
    vec3 atZero = vec3(exponent == 0.0f ? 1.0f : 0.0f);
    return vec4(mix(raised, atZero, lessThanEqual(c, vec3(0.0f))), color.w);
}

_kernel void GenerateMip()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    uvec2 size = max(BufferDimensions >> 1u, uvec2(1u));
    if (!IsOutputTexel(texel, TextureIndex, size))
        return;
    ivec2 last = ivec2(BufferDimensions) - 1;
    ivec2 corner = ivec2(texel * 2u);
    int level = int(MipLevel);
    vec4 sum = texelFetch(InputBuffer, ivec3(min(corner, last), TextureIndex), level);
    sum += texelFetch(InputBuffer, ivec3(min(corner + ivec2(1, 0), last), TextureIndex), level);
    sum += texelFetch(InputBuffer, ivec3(min(corner + ivec2(0, 1), last), TextureIndex), level);
    sum += texelFetch(InputBuffer, ivec3(min(corner + ivec2(1, 1), last), TextureIndex), level);
    StoreTexel(texel, TextureIndex, 0.25f * sum);
}

_kernel void Blend()
{
    uvec2 texel;
    vec4 color;
    if (LoadTexel(texel, color))
        BlendTexel(texel, color, SampleAtTexel(Params.x, texel));
}

_kernel void Code()
{
    uvec2 texel;
    vec4 color;
    if (LoadTexel(texel, color))
        BlendTexel(texel, color, TextureShader(TexelUV(texel), color));
}

_kernel void Color()
{
    uvec2 texel;
    vec4 color;
    if (LoadTexel(texel, color))
        BlendTexel(texel, color, uintBitsToFloat(Params));
}

_kernel void Gamma()
{
    uvec2 texel;
    vec4 color;
    if (LoadTexel(texel, color))
        BlendTexel(texel, color, RaiseToPower(color, uintBitsToFloat(Params.x)));
}
