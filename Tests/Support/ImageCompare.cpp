/*
 * Decides whether a rendered image matches a PNG kept in the source tree, and writes images that
 * explain a mismatch. MatchesExpectedImage removes its old output, loads the expected file, checks
 * that the sizes agree, then gathers the number of differing pixels and the largest channel
 * difference in one pass. Only after the tolerance is exceeded does it build the coloured
 * difference image. LargestDifference and DifferingPercent compare two images in memory, touch no
 * files and ignore alpha, which the expected-image comparison does count.
 */
#include "ImageCompare.h"

#include "GLTestContext.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ZorvaTest
{
namespace fs = std::filesystem;
using Framework::UInt8;

namespace
{
// Shortens a path to one relative to the source root, so messages read the same in every checkout.
std::string Describe(const fs::path& path) { return fs::relative(path, ZORVA_SOURCE_DIR).string(); }

bool Save(const fs::path& path, const Image& image)
{
    fs::create_directories(path.parent_path());
    return SavePNG(path.string(), image.m_width, image.m_height, 4, image.m_pixels.data(), false);
}

// Both images must have the same size: the loops run over the actual one and index the expected
// one with the same coordinates. The caller has returned on a size mismatch before this point.
Image Difference(const Image& actual, const Image& expected, int maxChannelDifference)
{
    Image difference(actual.m_width, actual.m_height);
    for (int y = 0; y < actual.m_height; ++y)
        for (int x = 0; x < actual.m_width; ++x)
        {
            const UInt8* a = actual.at(x, y);
            const UInt8* e = expected.at(x, y);
            int largest = 0;
            for (int c = 0; c < 4; ++c)
                largest = std::max(largest, std::abs(int(a[c]) - int(e[c])));
            UInt8* d = difference.at(x, y);
            if (largest == 0)
            {
                // Dividing the sum by 12 gives a quarter of the mean brightness: white, 765 / 12,
                // becomes 63. Equal areas stay recognisable but dark, so the marked pixels stand
                // out.
                const UInt8 grey = UInt8((int(e[0]) + int(e[1]) + int(e[2])) / 12);
                d[0] = d[1] = d[2] = grey;
            }
            else
            {
                d[0] = 255;
                // Red is already 255, so green alone picks the colour: with a limit of 4, a
                // difference of 5 gives red and one of 4 gives yellow.
                d[1] = largest > maxChannelDifference ? 0 : 255;
                d[2] = 0;
            }
            d[3] = 255;
        }
    return difference;
}
} // namespace

Image LoadPNG(const std::string& path)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for 4 channels makes stb expand grey or RGB files to RGBA, so the buffer has the
    // layout of Image whatever the file holds.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr)
        return Image();
    Image image(width, height);
    std::copy(pixels, pixels + image.m_pixels.size(), image.m_pixels.begin());
    stbi_image_free(pixels);
    return image;
}

::testing::AssertionResult MatchesExpectedImage(const Image& actual, const std::string& folder,
                                                const std::string& name, ImageTolerance tolerance)
{
    const fs::path expectedPath = fs::path(ZORVA_SOURCE_DIR) / "Tests" / folder / "Expected" / (name + ".png");
    const fs::path images = fs::path(ZORVA_BINARY_DIR) / "TestImages";
    const fs::path actualPath = images / "Actual" / folder / (name + ".png");
    const fs::path differencePath = images / "Difference" / folder / (name + ".png");
    // What an earlier failing run left would otherwise be promoted with this run's images.
    std::error_code ignored;
    // The error_code overload keeps a file that is not there, the usual case, from mattering.
    fs::remove(actualPath, ignored);
    fs::remove(differencePath, ignored);

    const Image expected = LoadPNG(expectedPath.string());
    const std::string promote = "; look at it, then scripts/promote-images.sh " + folder + "/" + name;
    if (expected.m_pixels.empty())
    {
        Save(actualPath, actual);
        return ::testing::AssertionFailure() << "no expected image " << Describe(expectedPath) << "; the actual one is "
                                             << actualPath.string() << promote;
    }
    if (expected.m_width != actual.m_width || expected.m_height != actual.m_height)
    {
        Save(actualPath, actual);
        return ::testing::AssertionFailure() << "the image is " << actual.m_width << "x" << actual.m_height << ", "
                                             << Describe(expectedPath) << " is " << expected.m_width << "x"
                                             << expected.m_height << "; the actual one is " << actualPath.string();
    }

    size_t differing = 0;
    int largest = 0;
    for (size_t i = 0; i < actual.m_pixels.size(); i += 4)
    {
        int pixelLargest = 0;
        for (size_t c = 0; c < 4; ++c)
            pixelLargest = std::max(pixelLargest, std::abs(int(actual.m_pixels[i + c]) - int(expected.m_pixels[i + c])));
        // A pixel counts on any difference at all, even one within the channel limit; the limit is
        // held against the largest difference separately. Two pixels off by 1 in a 16x16 image are
        // 0.78%, which fails a 0.5% allowance although N is 4.
        differing += pixelLargest != 0;
        largest = std::max(largest, pixelLargest);
    }
    const size_t pixelCount = size_t(actual.m_width) * size_t(actual.m_height);
    // An image without pixels would divide by zero here; it counts as 0% instead.
    const double percent = pixelCount != 0 ? 100.0 * double(differing) / double(pixelCount) : 0.0;
    if (largest <= tolerance.m_maxChannelDifference && percent <= tolerance.m_maxDifferingPercent)
        return ::testing::AssertionSuccess();

    Save(actualPath, actual);
    Save(differencePath, Difference(actual, expected, tolerance.m_maxChannelDifference));
    char figures[160];
    std::snprintf(figures, sizeof(figures), "%zu pixels (%.3f%%) differ, by up to %d of 255; allowed: %.3f%%, up to %d",
                  differing, percent, largest, tolerance.m_maxDifferingPercent, tolerance.m_maxChannelDifference);
    return ::testing::AssertionFailure() << Describe(expectedPath) << ": " << figures << "; actual "
                                         << actualPath.string() << ", difference " << differencePath.string()
                                         << promote;
}

int LargestDifference(const Image& a, const Image& b)
{
    // 256 is one more than two bytes can differ by, so a check against any limit up to 255 fails
    // for images that cannot be compared.
    if (a.m_width != b.m_width || a.m_height != b.m_height || a.m_width == 0)
        return 256;
    int largest = 0;
    // Every fourth byte is alpha and is skipped.
    for (size_t i = 0; i < a.m_pixels.size(); ++i)
        if (i % 4 != 3)
            largest = std::max(largest, std::abs(int(a.m_pixels[i]) - int(b.m_pixels[i])));
    return largest;
}

// Unlike the count in MatchesExpectedImage, a pixel counts here only when a colour channel is
// beyond the limit; a difference equal to it is accepted.
double DifferingPercent(const Image& a, const Image& b, int maxChannelDifference)
{
    if (a.m_width != b.m_width || a.m_height != b.m_height || a.m_width == 0)
        return 100.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.m_pixels.size(); i += 4)
    {
        bool differs = false;
        for (size_t c = 0; c < 3; ++c)
            differs = differs || std::abs(int(a.m_pixels[i + c]) - int(b.m_pixels[i + c])) > maxChannelDifference;
        differing += differs;
    }
    return 100.0 * double(differing) / double(a.m_pixels.size() / 4);
}
} // namespace ZorvaTest
