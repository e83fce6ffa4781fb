// Reading scene textures by their texture-cache index: (array number << 16) | slice into the
// built-in "TextureCache" arrays. Needs FW_USE_TEXTURE_CACHE before BuiltIns.glsl.

#ifndef LIBRARY_TEXTURE_CACHE_GLSL
#define LIBRARY_TEXTURE_CACHE_GLSL

#define TEXTURE_CACHE_NO_TEXTURE 0xFFFFFFFFu

// Indices come from projects and unresolved references (0xFFFFFFFF): an array or slice that
// does not exist reads as opaque black instead of reaching past the arrays.
bool IsTextureCacheIndexValid(in uint textureIndex)
{
    uint array = textureIndex >> 16;
    uint last = uint(TextureCache.length()) - 1u;
    // The clamped index keeps the size query inside the arrays even if both sides are evaluated.
    return array <= last && (textureIndex & 0xFFFFu) < uint(textureSize(TextureCache[min(array, last)], 0).z);
}

vec4 Sample(in uint textureIndex, in vec2 uv)
{
    if (!IsTextureCacheIndexValid(textureIndex))
        return vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return texture(TextureCache[textureIndex >> 16], vec3(uv, float(textureIndex & 0xFFFFu)));
}

vec4 SampleGrad(in uint textureIndex, in vec2 uv, in vec2 dPdx, in vec2 dPdy)
{
    if (!IsTextureCacheIndexValid(textureIndex))
        return vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return textureGrad(TextureCache[textureIndex >> 16], vec3(uv, float(textureIndex & 0xFFFFu)), dPdx, dPdy);
}

#endif
