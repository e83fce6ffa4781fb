// One queued alpha-resolve sample, 8 bytes (C++: Rendering::AlphaSample in
// Framework/Rendering/AlphaResolve.h): the depth pre-pass appends one per stochastically tested
// fragment, kept or discarded; the alpha resolve reads them. The depth tells the resolve whether
// the fragment lies in front of what the pixel finally shows, is what it shows, or is hidden.

#ifndef LIBRARY_ALPHA_SAMPLE_GLSL
#define LIBRARY_ALPHA_SAMPLE_GLSL

struct AlphaSample
{
    uint m_pixel;        // x in bits 0-15, y in bits 16-31
    uint m_depthOpacity; // window depth as 24-bit fixed point in bits 8-31, opacity x 255 in bits 0-7
};

uint PackAlphaPixel(uvec2 pixel) { return (pixel.x & 0xFFFFu) | (pixel.y << 16u); }

uvec2 UnpackAlphaPixel(uint bits) { return uvec2(bits & 0xFFFFu, bits >> 16u); }

// Opacities in (0, 1) keep at least one step on either side, so every queued sample lets some
// light through and hides some.
uint PackAlphaDepthOpacity(float depth, float opacity)
{
    uint fixedDepth = uint(clamp(depth, 0.0, 1.0) * 16777215.0 + 0.5);
    uint fixedOpacity = uint(clamp(opacity * 255.0 + 0.5, 1.0, 254.0));
    return (fixedDepth << 8u) | fixedOpacity;
}

float UnpackAlphaDepth(uint bits) { return float(bits >> 8u) * (1.0 / 16777215.0); }

float UnpackAlphaOpacity(uint bits) { return float(bits & 0xFFu) * (1.0 / 255.0); }

#endif
