/*
 * Copies window pixels, texture levels and buffer contents into CPU memory for tests to compare.
 * Each reader waits for the GPU with glFinish before it copies, and the pixel readers set the pack
 * alignment to 1 so rows arrive without padding. The two that return an image then reverse the
 * rows, since GL hands them over bottom first.
 */
#include "ReadBack.h"

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Texture.h"

#include <GL/glew.h>

#include <algorithm>

namespace ZorvaTest
{
namespace
{
// GL's rows run from the bottom.
void FlipRows(Image& image)
{
    const size_t rowBytes = size_t(image.m_width) * 4;
    // Stopping at half the height swaps each pair once, and an odd height keeps its middle row:
    // with 5 rows, 0 trades with 4 and 1 with 3.
    for (int y = 0; y < image.m_height / 2; ++y)
        std::swap_ranges(image.at(0, y), image.at(0, y) + rowBytes, image.at(0, image.m_height - 1 - y));
}
} // namespace

std::vector<Framework::UInt8> ReadBackWindow(int width, int height, int x, int y)
{
    std::vector<Framework::UInt8> pixels(size_t(width) * size_t(height) * 4);
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Image ReadBackWindowImage(int width, int height, int x, int y)
{
    Image image;
    image.m_width = width;
    image.m_height = height;
    image.m_pixels = ReadBackWindow(width, height, x, y);
    FlipRows(image);
    return image;
}

Image ReadBackTexture(const Framework::Rendering::Texture2D& texture)
{
    Image image(int(texture.m_width), int(texture.m_height));
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture.m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(image.m_pixels.size()),
                      image.m_pixels.data());
    FlipRows(image);
    return image;
}

std::vector<float> ReadBackTextureTexels(const Framework::Rendering::Texture2D& texture, Framework::UInt32 format,
                                         Framework::UInt32 channels)
{
    // The format must have exactly `channels` components. GL sizes its write from the format, so
    // too small a count makes it reject the read and the zeros stay.
    std::vector<float> texels(size_t(texture.m_width) * texture.m_height * channels);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture.m_handle, 0, GLenum(format), GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
    return texels;
}

std::vector<Framework::UInt8> ReadBackBufferBytes(const Framework::Rendering::BufferBase& buffer)
{
    Framework::Rendering::Program::FlushMemoryBarrier();
    glFinish();
    std::vector<Framework::UInt8> bytes(buffer.getByteSize());
    if (!bytes.empty())
        glGetNamedBufferSubData(buffer.m_buffer, 0, GLsizeiptr(bytes.size()), bytes.data());
    return bytes;
}
} // namespace ZorvaTest
