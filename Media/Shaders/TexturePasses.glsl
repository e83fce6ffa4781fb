// What the texture passes share: the slice they write (OutputBuffer, a texture-cache array in the
// texel format the switches name: USE_RGBA four channels, else one; USE_16_BIT half floats, else
// 8-bit unorm) and the reading of other textures of the cache. Include after TextureCache.glsl.

#ifndef TEXTURE_PASSES_GLSL
#define TEXTURE_PASSES_GLSL

#if defined(USE_RGBA) && defined(USE_16_BIT)
layout(rgba16f) uniform writeonly image2DArray OutputBuffer;
#elif defined(USE_RGBA)
layout(rgba8) uniform writeonly image2DArray OutputBuffer;
#elif defined(USE_16_BIT)
layout(r16f) uniform writeonly image2DArray OutputBuffer;
#else
layout(r8) uniform writeonly image2DArray OutputBuffer;
#endif

// Inside `size` and inside the bound level and layers: indices come from the host and -1 marks
// a texture without a slice.
bool IsOutputTexel(in uvec2 texel, in uint slice, in uvec2 size)
{
    uvec3 bounds = uvec3(imageSize(OutputBuffer));
    return all(lessThan(texel, size)) && all(lessThan(texel, bounds.xy)) && slice < bounds.z;
}

void StoreTexel(in uvec2 texel, in uint slice, in vec4 color)
{
    imageStore(OutputBuffer, ivec3(texel, slice), color);
}

// The texture with cache index `textureIndex` at uv, read at the level whose texel size matches a
// target of `size` texels, so a larger texture does not alias; opaque black when the index names
// no slice, as Sample gives.
#define TEXTURE_PASSES_SAMPLE_LOD(i) return textureLod(TextureCache[i], uvw, level)

vec4 SampleForSize(in uint textureIndex, in vec2 uv, in uvec2 size)
{
    if (!IsTextureCacheIndexValid(textureIndex))
        return TEXTURE_CACHE_DEFAULT_COLOR;
    vec2 ratio = GetTextureCacheSize(textureIndex) / vec2(max(size, uvec2(1u)));
    float level = log2(max(max(ratio.x, ratio.y), 1.0f));
    vec3 uvw = vec3(uv, float(textureIndex & 0xFFFFu));
    TEXTURE_CACHE_SWITCH(textureIndex >> 16, TEXTURE_PASSES_SAMPLE_LOD)
    return TEXTURE_CACHE_DEFAULT_COLOR;
}

// Spreads the rounding to 8 bits over a 4x4 ordered pattern, so smooth gradients do not band.
// Half floats keep enough precision to need none.
vec4 DitherColor(in vec4 color, in uvec2 texel)
{
#ifdef USE_16_BIT
    return color;
#else
    const float pattern[16] = float[16](0.0f, 8.0f, 2.0f, 10.0f, 12.0f, 4.0f, 14.0f, 6.0f,
                                        3.0f, 11.0f, 1.0f, 9.0f, 15.0f, 7.0f, 13.0f, 5.0f);
    float offset = (pattern[(texel.y & 3u) * 4u + (texel.x & 3u)] + 0.5f) / 16.0f - 0.5f;
    return vec4(color.xyz + offset / 255.0f, color.w);
#endif
}

#endif
