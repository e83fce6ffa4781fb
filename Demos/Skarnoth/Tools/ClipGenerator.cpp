// Writes the Skarnoth demo's video clip: four seconds of 256x256 frames at 24 per second, slow
// diagonal bands of colour under a ring that breathes and a beam that sweeps once round, made to
// loop. The build runs it and puts the clip beside the player as "SkarnothClip.mp4"; nothing of
// it is committed but this source. Deterministic: the frames depend on nothing but their number.
//
//   ClipGenerator <output.mp4>

#include "VideoWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kSize = 256;
constexpr int kFramesPerSecond = 24;
constexpr int kFrames = 4 * kFramesPerSecond;

double Fract(double x) { return x - std::floor(x); }

// Hue in [0, 1) at full saturation and value, in RGB [0, 1].
void Hue(double hue, double rgb[3])
{
    for (int c = 0; c < 3; ++c)
    {
        const double k = Fract(hue + (3 - c) / 3.0) * 6.0;
        rgb[c] = std::clamp(std::abs(k - 3.0) - 1.0, 0.0, 1.0);
    }
}

void DrawFrame(int frame, std::vector<std::uint8_t>& rgba)
{
    const double t = double(frame) / kFrames; // one loop
    const double ring = 70.0 + 18.0 * std::sin(2.0 * kPi * 2.0 * t);
    const double beam = 2.0 * kPi * t;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const double u = (x + 0.5) / kSize, v = (y + 0.5) / kSize;
            double rgb[3];
            Hue(Fract(0.35 * (u + v) + t), rgb);
            // Muted bands, darker towards the corners.
            const double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double vignette = std::clamp(1.15 - d / (kSize * 0.75), 0.0, 1.0);
            double light = 0.0;
            light += std::exp(-std::pow((d - ring) / 4.0, 2.0));  // the ring
            const double angle = std::atan2(dy, dx) - beam;      // the beam, fading outwards
            const double across = std::abs(std::sin(angle)) * d;
            if (std::cos(angle) > 0.0)
                light += std::exp(-across * across / 18.0) * std::clamp(1.0 - d / 128.0, 0.0, 1.0);
            std::uint8_t* p = &rgba[(size_t(y) * kSize + x) * 4];
            for (int c = 0; c < 3; ++c)
            {
                const double base = (0.15 + 0.45 * rgb[c]) * vignette;
                p[c] = std::uint8_t(std::lround(255.0 * std::clamp(base + light, 0.0, 1.0)));
            }
            p[3] = 255;
        }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ClipGenerator <output.mp4>\n");
        return 2;
    }
    ZorvaTest::VideoWriter writer;
    if (!writer.open(argv[1], kSize, kSize, kFramesPerSecond, kFramesPerSecond))
    {
        std::fprintf(stderr, "ClipGenerator: %s\n", writer.error().c_str());
        return 1;
    }
    std::vector<std::uint8_t> rgba(size_t(kSize) * kSize * 4);
    for (int frame = 0; frame < kFrames; ++frame)
    {
        DrawFrame(frame, rgba);
        if (!writer.write(rgba.data()))
        {
            std::fprintf(stderr, "ClipGenerator: %s\n", writer.error().c_str());
            return 1;
        }
    }
    if (!writer.close())
    {
        std::fprintf(stderr, "ClipGenerator: %s\n", writer.error().c_str());
        return 1;
    }
    return 0;
}
