// Colour lookup tables.
//
// UploadLUT: writes the LutSize^3 records of LutData (r, g, b, 1 in ".cube" order, red index
// fastest) into the texels of the 3D image LutBuffer, one record per thread.
//
// ApplyLUT: maps every pixel of ColorBuffer through the table in ColorLUTBuffer (red along x,
// green along y, blue along z), in place. The colour is clamped to the table's domain [0, 1] and
// interpolated trilinearly between the 8 nearest entries in full float precision (the texture's
// own filter weights are only 8-bit on some drivers), then blended over the input by BlendAmount
// in the channels of BlendChannels. Alpha is kept.

#include "Library/Blend.glsl"

layout(std430) readonly buffer LutData
{
    vec4 lutRecords[];
};

layout(rgba8) uniform writeonly image3D LutBuffer;

uniform uint LutSize;

layout(rgba16f) uniform image2D ColorBuffer;
// Read as an image: each of the eight entries a pixel needs costs a fraction of a fetch through
// the sampler on a software rasteriser.
layout(rgba8) uniform readonly image3D ColorLUTBuffer;
uniform float BlendAmount;
uniform uint BlendChannels;

_kernel void UploadLUT()
{
    uint index = gl_GlobalInvocationID.x;
    uint count = LutSize * LutSize * LutSize;
    if (index >= count || index >= uint(lutRecords.length()))
        return;
    ivec3 texel = ivec3(index % LutSize, (index / LutSize) % LutSize, index / (LutSize * LutSize));
    imageStore(LutBuffer, texel, clamp(lutRecords[index], 0.0, 1.0));
}

vec3 LookUp(in vec3 color)
{
    // The table's size comes from its texture: the host passes none.
    int size = imageSize(ColorLUTBuffer).x;
    if (size <= 1)
        return imageLoad(ColorLUTBuffer, ivec3(0)).rgb;
    // NaN fails every comparison and would index anywhere: it reads as 0.
    vec3 safe = mix(color, vec3(0.0), isnan(color));
    vec3 position = clamp(safe, 0.0, 1.0) * float(size - 1);
    ivec3 low = min(ivec3(position), ivec3(size - 2));
    vec3 f = position - vec3(low);
    vec3 c000 = imageLoad(ColorLUTBuffer, low).rgb;
    vec3 c100 = imageLoad(ColorLUTBuffer, low + ivec3(1, 0, 0)).rgb;
    vec3 c010 = imageLoad(ColorLUTBuffer, low + ivec3(0, 1, 0)).rgb;
    vec3 c110 = imageLoad(ColorLUTBuffer, low + ivec3(1, 1, 0)).rgb;
    vec3 c001 = imageLoad(ColorLUTBuffer, low + ivec3(0, 0, 1)).rgb;
    vec3 c101 = imageLoad(ColorLUTBuffer, low + ivec3(1, 0, 1)).rgb;
    vec3 c011 = imageLoad(ColorLUTBuffer, low + ivec3(0, 1, 1)).rgb;
    vec3 c111 = imageLoad(ColorLUTBuffer, low + ivec3(1, 1, 1)).rgb;
    vec3 c00 = mix(c000, c100, f.x), c10 = mix(c010, c110, f.x);
    vec3 c01 = mix(c001, c101, f.x), c11 = mix(c011, c111, f.x);
    return mix(mix(c00, c10, f.y), mix(c01, c11, f.y), f.z);
}

_kernel void ApplyLUT()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(ColorBuffer))))
        return;
    vec4 color = imageLoad(ColorBuffer, pixel);
    vec4 mapped = vec4(LookUp(color.rgb), color.a);
    imageStore(ColorBuffer, pixel, Blend(color, mapped, 4u, BlendAmount, BlendChannels & 7u));
}
