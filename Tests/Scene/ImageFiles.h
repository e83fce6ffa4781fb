#pragma once
// Image files made in memory for the texture tests.

#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace ZorvaTest
{
using Bytes = std::vector<unsigned char>;

inline void AppendBytes(void* context, void* data, int size)
{
    auto* bytes = static_cast<Bytes*>(context);
    bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// A w x h PNG with c channels whose texel (x, y) (y from the top) comes from `texel`.
template <typename F>
Bytes MakePng(int w, int h, int c, F texel)
{
    std::vector<unsigned char> pixels(size_t(w) * h * c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            texel(x, y, &pixels[(size_t(y) * w + x) * c]);
    Bytes png;
    stbi_write_png_to_func(AppendBytes, &png, w, h, c, pixels.data(), w * c);
    return png;
}

inline Bytes SolidPng(int w, int h, int c, unsigned char value)
{
    return MakePng(w, h, c, [&](int, int, unsigned char* t) { std::memset(t, value, c); });
}

// A flat (not run-length coded) Radiance file of w x h copies of one pixel, with the short
// "#?RGBE" signature; `size` replaces the size line (to declare what the data does not hold).
inline Bytes MakeRgbe(int w, int h, const unsigned char rgbe[4], const char* size = nullptr)
{
    char sizeLine[64];
    std::snprintf(sizeLine, sizeof(sizeLine), "-Y %d +X %d", h, w);
    char header[128];
    std::snprintf(header, sizeof(header), "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n%s\n", size != nullptr ? size : sizeLine);
    Bytes bytes(header, header + std::strlen(header));
    for (int i = 0; i < w * h; ++i)
        bytes.insert(bytes.end(), rgbe, rgbe + 4);
    return bytes;
}
} // namespace ZorvaTest
