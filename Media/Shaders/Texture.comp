// Float copies into the scene's texture arrays.
//
// CopyRGBATexture / CopyRTexture: texel (x, y) of InputBuffer becomes texel (x, y) of layer
// SliceIndex of OutputRGBABuffer / OutputRBuffer, for x, y below BufferDimensions.

uniform sampler2D InputBuffer;
layout(r16f) uniform writeonly image2DArray OutputRBuffer;
layout(rgba16f) uniform writeonly image2DArray OutputRGBABuffer;
uniform uvec2 BufferDimensions;
uniform uint SliceIndex;

bool InsideCopy(uvec2 texel)
{
    uvec2 inputSize = uvec2(textureSize(InputBuffer, 0));
    return all(lessThan(texel, BufferDimensions)) && all(lessThan(texel, inputSize));
}

_kernel void CopyRTexture()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (!InsideCopy(texel))
        return;
    imageStore(OutputRBuffer, ivec3(texel, SliceIndex), vec4(texelFetch(InputBuffer, ivec2(texel), 0).r));
}

_kernel void CopyRGBATexture()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (!InsideCopy(texel))
        return;
    imageStore(OutputRGBABuffer, ivec3(texel, SliceIndex), texelFetch(InputBuffer, ivec2(texel), 0));
}
