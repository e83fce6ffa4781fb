// One queued alpha-resolve sample, 8 bytes (C++: Rendering::AlphaSample in
// Framework/Rendering/AlphaResolve.h): the depth pre-pass appends one per stochastically tested
// fragment, the alpha resolve reads them.

#ifndef LIBRARY_ALPHA_SAMPLE_GLSL
#define LIBRARY_ALPHA_SAMPLE_GLSL

struct AlphaSample
{
    uint m_pixel;    // x in bits 0-15, y in bits 16-31
    float m_opacity; // after the dissolve shader, in (0, 1)
};

uint PackAlphaPixel(uvec2 pixel) { return (pixel.x & 0xFFFFu) | (pixel.y << 16u); }

uvec2 UnpackAlphaPixel(uint bits) { return uvec2(bits & 0xFFFFu, bits >> 16u); }

#endif
