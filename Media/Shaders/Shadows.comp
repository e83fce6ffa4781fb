// Compute kernels of the "Shadows" program: a shadow map's depths turned into the four moments
// (z, z^2, z^3, z^4) that the moment mode of DrawShadows reads, blurred by a separable 5-tap
// binomial filter within each layer (face or cascade), so that filtering the moments filters the
// shadow. One thread per texel; gl_GlobalInvocationID.z is the layer.
//
// InitializeShadowMoments: the map's depths (InShadowMoments, the depth texture read plainly) into
//                          moments, blurred along x, into OutShadowMoments. A moment texture
//                          smaller than the map (ShadowMapSize, halved to bound its memory)
//                          averages the moments of the map texels each of its texels covers.
// PopulateShadowMoments:   those moments (InShadowMoments) blurred along y into OutShadowMoments.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform sampler2DArray InShadowMoments;
layout(rgba32f) uniform writeonly image2DArray OutShadowMoments;
uniform uvec3 ShadowMapSize; // width, height, layers

const int kMaxRatio = 16; // map texels per moment texel and axis, at most
const float kWeights[5] = float[](1.0 / 16.0, 4.0 / 16.0, 6.0 / 16.0, 4.0 / 16.0, 1.0 / 16.0);

vec4 Moments(float z)
{
    float z2 = z * z;
    return vec4(z, z2, z2 * z, z2 * z2);
}

bool IsInside(uvec3 texel)
{
    ivec3 size = imageSize(OutShadowMoments);
    return all(lessThan(texel, ShadowMapSize)) && all(lessThan(ivec3(texel), size));
}

// The input texel at `texel` clamped to its layer.
vec4 Fetch(ivec2 texel, int layer)
{
    ivec2 size = ivec2(min(uvec2(textureSize(InShadowMoments, 0).xy), ShadowMapSize.xy));
    return texelFetch(InShadowMoments, ivec3(clamp(texel, ivec2(0), size - 1), layer), 0);
}

// The moments of the map texels under moment texel `texel` of a layer.
vec4 AverageMoments(ivec2 texel, int layer, ivec2 ratio)
{
    ivec2 size = textureSize(InShadowMoments, 0).xy;
    texel = clamp(texel, ivec2(0), ivec2(ShadowMapSize.xy) - 1);
    vec4 sum = vec4(0.0);
    for (int y = 0; y < ratio.y; ++y)
        for (int x = 0; x < ratio.x; ++x)
        {
            ivec2 source = min(texel * ratio + ivec2(x, y), size - 1);
            sum += Moments(texelFetch(InShadowMoments, ivec3(source, layer), 0).r);
        }
    return sum / float(ratio.x * ratio.y);
}

_kernel void InitializeShadowMoments()
{
    uvec3 id = gl_GlobalInvocationID;
    if (!IsInside(id))
        return;
    ivec2 size = textureSize(InShadowMoments, 0).xy;
    ivec2 ratio = clamp((size + ivec2(ShadowMapSize.xy) - 1) / max(ivec2(ShadowMapSize.xy), ivec2(1)), ivec2(1), ivec2(kMaxRatio));
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 5; ++i)
        sum += kWeights[i] * AverageMoments(ivec2(id.xy) + ivec2(i - 2, 0), int(id.z), ratio);
    imageStore(OutShadowMoments, ivec3(id), sum);
}

_kernel void PopulateShadowMoments()
{
    uvec3 id = gl_GlobalInvocationID;
    if (!IsInside(id))
        return;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 5; ++i)
        sum += kWeights[i] * Fetch(ivec2(id.xy) + ivec2(0, i - 2), int(id.z));
    imageStore(OutShadowMoments, ivec3(id), sum);
}
