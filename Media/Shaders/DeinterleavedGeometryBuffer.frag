// ReinterleaveBuffers: every frame pixel (x, y) takes texel (x / 4, y / 4) of slice
// (y % 4) x 4 + x % 4.
// DebugDeinterleavedBuffers: the 16 normal slices as a 4 x 4 grid over the target, slice 0 at the
// bottom left, rows of four.

#define FW_USE_VIEWPORT_WIDTH_HEIGHT
#include "BuiltIns.glsl"

uniform sampler2DArray ColorBuffer;
uniform sampler2DArray NormalBuffer;

layout(location = 0) out vec4 FragColor0;

_kernel void ReinterleaveBuffers()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    FragColor0 = texelFetch(ColorBuffer, ivec3(pixel >> 2, (pixel.y & 3) * 4 + (pixel.x & 3)), 0);
}

_kernel void DebugDeinterleavedBuffers()
{
    vec2 uv = gl_FragCoord.xy / max(ViewportWidthHeight, vec2(1.0));
    ivec2 cell = clamp(ivec2(uv * 4.0), ivec2(0), ivec2(3));
    ivec3 size = textureSize(NormalBuffer, 0);
    ivec2 texel = clamp(ivec2(fract(uv * 4.0) * vec2(size.xy)), ivec2(0), size.xy - 1);
    FragColor0 = vec4(texelFetch(NormalBuffer, ivec3(texel, cell.y * 4 + cell.x), 0).rgb, 1.0);
}
