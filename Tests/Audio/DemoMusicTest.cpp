#include "Framework/Audio/AudioDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

using namespace Framework;
using namespace Framework::Audio;

// The build generates the demo's music beside the player; the demo runs to timeline frame 5350.
TEST(DemoMusic, CoversTheWholeDemoAndSeeksExactly)
{
    const std::string path = std::string(ZORVA_BINARY_DIR) + "/Demos/Skarnoth/SkarnothMusic.mp3";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<Byte> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    AudioDecoder decoder;
    ASSERT_EQ(decoder.create(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(decoder.getChannelCount(), 2u);
    const UInt32 rate = decoder.getSampleRate();
    UInt64 length = 0;
    ASSERT_TRUE(decoder.getLength(length));
    EXPECT_GE(double(length) / rate, 225.0);

    std::vector<float> samples(size_t(length) * 2);
    ASSERT_EQ(decoder.readFrames(samples.data(), length), length);
    float peak = 0.0f;
    double energy = 0.0;
    for (float s : samples)
    {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
        energy += double(s) * s;
    }
    EXPECT_LT(peak, 1.0f);                                  // no clipping
    EXPECT_GT(std::sqrt(energy / samples.size()), 0.05);   // and no silence

    // The scene at timeline frame 2461 (102.5 s): a seek lands on the very samples.
    const UInt64 frame = UInt64((2461 - 1) / 24.0 * rate);
    ASSERT_EQ(decoder.seekToFrame(frame), 0);
    std::vector<float> block(256 * 2);
    ASSERT_EQ(decoder.readFrames(block.data(), 256), 256u);
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_FLOAT_EQ(block[i], samples[frame * 2 + i]) << i;
}
