// Fragment stage of the "RaytracedGI" program's DebugProbes, the probe view: each probe slot
// shows its probe's 8 x 8 radiance tile (the atlas lies over the screen texel for pixel) with
// its probe pixel marked white; a slot without a probe is dark red, brighter where the mask
// pyramid still finds a probe nearby.

#include "Library/RaytracedGI.glsl"

uniform sampler2D ProbeBuffer;
uniform sampler2D ProbeMaskBuffer;

layout(location = 0) out vec4 FragColor;

_kernel void DebugProbes()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 slot = pixel >> 3;
    ivec2 size = textureSize(ProbeMaskBuffer, 0);
    if (any(greaterThanEqual(slot, size)))
    {
        FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    float mask = texelFetch(ProbeMaskBuffer, slot, 0).r;
    if (mask > 0.5)
    {
        int offset = clamp(int(mask + 0.5) - 1, 0, 63);
        bool probePixel = all(equal(pixel & 7, ivec2(offset & 7, offset >> 3)));
        vec3 radiance = texelFetch(ProbeBuffer, pixel, 0).rgb;
        FragColor = vec4(probePixel ? vec3(1.0) : radiance, 1.0);
        return;
    }
    int levels = textureQueryLevels(ProbeMaskBuffer);
    float reach = 0.0;
    for (int level = 1; level < levels && reach == 0.0; ++level)
        if (texelFetch(ProbeMaskBuffer, slot >> level, level).r > 0.5)
            reach = 1.0 - float(level) / float(levels);
    FragColor = vec4(0.15 + 0.35 * reach, 0.0, 0.0, 1.0);
}
