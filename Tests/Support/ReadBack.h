#pragma once

#include "Framework/Types.h"

#include <cstring>
#include <vector>

namespace Framework::Rendering
{
class BufferBase;
class Texture2D;
}

namespace ZorvaTest
{
// RGBA8 pixels, rows from the top, as image files hold them.
struct Image
{
    int m_width = 0;
    int m_height = 0;
    std::vector<Framework::UInt8> m_pixels;

    Image() = default;
    Image(int width, int height) : m_width(width), m_height(height), m_pixels(size_t(width) * size_t(height) * 4) {}

    Framework::UInt8* at(int x, int y) { return &m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 4]; }
    const Framework::UInt8* at(int x, int y) const { return &m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 4]; }
};

// The window's back buffer once every GL command issued so far has finished: width x height
// RGBA8 pixels from (x, y) in GL window coordinates (bottom left), rows from the bottom. Read it
// before the swap (the front buffer reads black).
std::vector<Framework::UInt8> ReadBackWindow(int width, int height, int x = 0, int y = 0);

// The same as an image, and level 0 of a 2D texture converted to RGBA8 by GL (float texels
// clamped to [0, 1]), also once every GL command so far has finished.
Image ReadBackWindowImage(int width, int height, int x = 0, int y = 0);
Image ReadBackTexture(const Framework::Rendering::Texture2D& texture);

// Level 0 of a 2D texture as floats, `channels` per texel in the GL pixel format `format`
// (GL_DEPTH_COMPONENT with 1 for depth), rows from the bottom, once every GL command so far has
// finished.
std::vector<float> ReadBackTextureTexels(const Framework::Rendering::Texture2D& texture, Framework::UInt32 format,
                                         Framework::UInt32 channels);

// A buffer's bytes once every GL command issued so far has finished, after the memory barrier
// that kernel writes need.
std::vector<Framework::UInt8> ReadBackBufferBytes(const Framework::Rendering::BufferBase& buffer);

// The same as whole elements of T.
template <typename T>
std::vector<T> ReadBackBuffer(const Framework::Rendering::BufferBase& buffer)
{
    const std::vector<Framework::UInt8> bytes = ReadBackBufferBytes(buffer);
    std::vector<T> values(bytes.size() / sizeof(T));
    if (!values.empty())
        std::memcpy(static_cast<void*>(values.data()), bytes.data(), values.size() * sizeof(T));
    return values;
}
} // namespace ZorvaTest
