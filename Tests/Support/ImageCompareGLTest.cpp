/*
 * Checks on a real GL context that both read-back paths, from a texture and from the window,
 * return images with the top row first. Each half puts known colours at known GL positions and
 * looks for them vertically mirrored in the image.
 */
#include "Framework/Rendering/Texture.h"
#include "Support/ImageCompare.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

using namespace Framework;
using ZorvaTest::Image;

namespace
{
void ExpectColor(const Image& image, int x, int y, UInt8 r, UInt8 g, UInt8 b)
{
    const UInt8* p = image.at(x, y);
    EXPECT_EQ(int(p[0]), r) << x << "," << y;
    EXPECT_EQ(int(p[1]), g) << x << "," << y;
    EXPECT_EQ(int(p[2]), b) << x << "," << y;
}
} // namespace

// GL's first row is the bottom one; an image's first row is the top one.
TEST(ImageReadBack, TexturesAndTheWindowComeBackTopRowFirst)
{
    const UInt8 texels[] = {255, 0, 0, 255, 0, 255, 0, 255, // first GL row: red, green
                            0, 0, 255, 255, 255, 255, 255, 255};
    Rendering::Texture2D texture;
    ASSERT_EQ(texture.create(2, 2, Rendering::TEXEL_FORMAT_RGBA8, 1, texels, sizeof(texels)), 0);
    const Image image = ZorvaTest::ReadBackTexture(texture);
    ASSERT_EQ(image.m_width, 2);
    ASSERT_EQ(image.m_height, 2);
    // The second GL row, blue and white, is the upper one and so becomes image row 0.
    ExpectColor(image, 0, 0, 0, 0, 255);
    ExpectColor(image, 1, 0, 255, 255, 255);
    ExpectColor(image, 0, 1, 255, 0, 0);
    ExpectColor(image, 1, 1, 0, 255, 0);
    texture.destroy();

    // Red in the window's bottom-left corner only.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(0, 0, 320, 180);
    // glClear obeys the scissor box, so a scissor left on would keep this clear from covering the
    // whole window.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 10, 10);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const Image window = ZorvaTest::ReadBackWindowImage(320, 180);
    // The red square covers GL rows 0 to 9, which are image rows 179 down to 170.
    ExpectColor(window, 0, 179, 255, 0, 0);
    ExpectColor(window, 0, 0, 0, 0, 0);
}
