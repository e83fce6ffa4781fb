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
    uint last = uint(TextureCacheSize.length()) - 1u;
    // The clamped index keeps the read inside the table even if both sides are evaluated.
    return array <= last && (textureIndex & 0xFFFFu) < TextureCacheSize[min(array, last)].z;
}

// The size of the array of a valid index, in texels.
vec2 GetTextureCacheSize(in uint textureIndex)
{
    return vec2(TextureCacheSize[min(textureIndex >> 16, uint(TextureCacheSize.length()) - 1u)].xy);
}

// Runs READ(i), the read of array i, for the array that `array` names. In compute shaders each
// array is read under a constant index: the software rasterizer the tests run on cannot compile
// a read through a mipmapping sampler from a dynamically indexed sampler array there. The index
// is uniform across a dispatch in practice, so the branch costs next to nothing; other stages
// index directly.
#ifdef FW_COMPUTE_STAGE
#define TEXTURE_CACHE_SWITCH(array, READ)                                                       \
    switch (array)                                                                              \
    {                                                                                           \
    case 0u: READ(0); case 1u: READ(1); case 2u: READ(2); case 3u: READ(3); case 4u: READ(4);     \
    case 5u: READ(5); case 6u: READ(6); case 7u: READ(7); case 8u: READ(8); case 9u: READ(9);     \
    case 10u: READ(10); case 11u: READ(11); case 12u: READ(12); case 13u: READ(13);             \
    case 14u: READ(14); case 15u: READ(15); case 16u: READ(16); case 17u: READ(17);             \
    case 18u: READ(18); case 19u: READ(19);                                                     \
    default: break;                                                                             \
    }
#else
#define TEXTURE_CACHE_SWITCH(array, READ) { READ(array); }
#endif

#define TEXTURE_CACHE_DEFAULT_COLOR vec4(0.0f, 0.0f, 0.0f, 1.0f)
// The body of a read function whose parameters include textureIndex and uv: READ(i) reads
// array i at uvw, the coordinate and slice.
#define TEXTURE_CACHE_READ(READ)                                                                \
    if (!IsTextureCacheIndexValid(textureIndex))                                                \
        return TEXTURE_CACHE_DEFAULT_COLOR;                                                     \
    vec3 uvw = vec3(uv, float(textureIndex & 0xFFFFu));                                         \
    TEXTURE_CACHE_SWITCH(textureIndex >> 16, READ)                                              \
    return TEXTURE_CACHE_DEFAULT_COLOR;
#define TEXTURE_CACHE_SAMPLE(i) return texture(TextureCache[i], uvw)
#define TEXTURE_CACHE_SAMPLE_GRAD(i) return textureGrad(TextureCache[i], uvw, dPdx, dPdy)

vec4 Sample(in uint textureIndex, in vec2 uv)
{
    TEXTURE_CACHE_READ(TEXTURE_CACHE_SAMPLE)
}

vec4 SampleGrad(in uint textureIndex, in vec2 uv, in vec2 dPdx, in vec2 dPdy)
{
    TEXTURE_CACHE_READ(TEXTURE_CACHE_SAMPLE_GRAD)
}

// The mip level at which a read with these screen gradients keeps one texel per pixel along
// the longer of the two.
float TextureCacheLevel(in vec2 size, in vec2 dPdx, in vec2 dPdy)
{
    vec2 x = dPdx * size;
    vec2 y = dPdy * size;
    return 0.5f * log2(max(max(dot(x, x), dot(y, y)), 1e-20f));
}

#define TEXTURE_CACHE_SAMPLE_LEVEL(i) return textureLod(TextureCache[i], uvw, level)

// A trilinear read at the mip level the given gradients select, for coordinates that jump
// between neighbouring pixels (stochastic tiling's offset copies), whose implicit derivatives
// would pick far too coarse a level along every jump. Not textureGrad: the software
// rasterizer's compiler crashes on gradient reads from these arrays in the main shading pass.
vec4 SampleLevel(in uint textureIndex, in vec2 uv, in vec2 dPdx, in vec2 dPdy)
{
    float level = TextureCacheLevel(GetTextureCacheSize(textureIndex), dPdx, dPdy);
    TEXTURE_CACHE_READ(TEXTURE_CACHE_SAMPLE_LEVEL)
}

#endif
