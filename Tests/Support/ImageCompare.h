#pragma once
// The image-test kit: read a rendered image back, compare it with an expected PNG by a stated
// tolerance, and leave the actual and a difference image for a person to look at when they differ.

#include "ReadBack.h"

#include <gtest/gtest.h>

#include <string>

namespace ZorvaTest
{
// An empty image when the file cannot be read as a PNG.
Image LoadPNG(const std::string& path);

// "At most N of 255 per channel on at most P% of the pixels": a pixel differs when any of its
// channels does; at most P% of the pixels may differ, and none by more than N in any channel.
struct ImageTolerance
{
    int m_maxChannelDifference;
    double m_maxDifferingPercent;
};

// Compares `actual` with Tests/<folder>/Expected/<name>.png of the source tree. When they do not
// match (or there is no expected image yet) the actual image goes to
// <build>/TestImages/Actual/<folder>/<name>.png and a difference image (red: beyond N, yellow:
// within N, the expected image dimmed where equal) to <build>/TestImages/Difference/<folder>/<name>.png,
// and the message names both. scripts/promote-images.sh makes actual images expected ones once a
// person has looked at them.
::testing::AssertionResult MatchesExpectedImage(const Image& actual, const std::string& folder,
                                                const std::string& name, ImageTolerance tolerance);

// The largest difference of any colour channel of any pixel of two images; 256 when their sizes
// differ or they are empty.
int LargestDifference(const Image& a, const Image& b);
// The share of pixels, in percent, with a colour channel more than `maxChannelDifference` from the
// other image's; 100 when their sizes differ or they are empty.
double DifferingPercent(const Image& a, const Image& b, int maxChannelDifference);
} // namespace ZorvaTest
