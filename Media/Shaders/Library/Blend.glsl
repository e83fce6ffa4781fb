// Blending a source colour into a destination by one of the fifteen compositing blend modes
// (0 Multiply, 1 Screen, 2 Add, 3 Subtract, 4 Replace, 5 Darken, 6 Lighten, 7 Difference,
// 8 Negation, 9 Exclusion, 10 Overlay, 11 Hard light, 12 Soft light, 13 Dodge, 14 Burn), an
// amount and a channel mask (bit 0 x ... bit 3 w). Shading layers, texture filters, displacers
// and compositing effects all blend through this one function.

#ifndef LIBRARY_BLEND_GLSL
#define LIBRARY_BLEND_GLSL

// The mode's result for every channel, before amount and mask. Values are not clamped, so
// emissive and other high-range channels survive the arithmetic modes; only the two modes
// that divide clamp. A mode outside 0-14 replaces, the default of the shading family.
vec4 BlendColor(in vec4 a, in vec4 b, in uint blendMode)
{
    switch (blendMode)
    {
    case 0u: return a * b;
    case 1u: return 1.0f - (1.0f - a) * (1.0f - b);
    case 2u: return a + b;
    case 3u: return a - b;
    case 5u: return min(a, b);
    case 6u: return max(a, b);
    case 7u: return abs(a - b);
    case 8u: return 1.0f - abs(1.0f - a - b);
    case 9u: return a + b - 2.0f * a * b;
    case 10u: return mix(2.0f * a * b, 1.0f - 2.0f * (1.0f - a) * (1.0f - b), step(0.5f, a));
    case 11u: return mix(2.0f * a * b, 1.0f - 2.0f * (1.0f - a) * (1.0f - b), step(0.5f, b));
    case 12u: return (1.0f - 2.0f * b) * a * a + 2.0f * b * a;
    case 13u: return clamp(a / max(1.0f - b, vec4(1e-5f)), 0.0f, 1.0f);
    case 14u: return clamp(1.0f - (1.0f - a) / max(b, vec4(1e-5f)), 0.0f, 1.0f);
    default: return b;
    }
}

vec4 Blend(in vec4 destination, in vec4 source, in uint blendMode, in float amount, in uint blendChannels)
{
    vec4 blended = mix(destination, BlendColor(destination, source, blendMode), amount);
    bvec4 mask = notEqual(uvec4(blendChannels) & uvec4(1u, 2u, 4u, 8u), uvec4(0u));
    return mix(destination, blended, mask);
}

// Relative luminance of linear Rec. 709 primaries.
float GetLuminance(in vec3 color) { return dot(color, vec3(0.2126f, 0.7152f, 0.0722f)); }

#endif
