#include "ReadBack.h"

#include <GL/glew.h>

namespace ZorvaTest
{
std::vector<Framework::UInt8> ReadBackWindow(int width, int height)
{
    std::vector<Framework::UInt8> pixels(size_t(width) * size_t(height) * 4);
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
} // namespace ZorvaTest
