// Draws the demo's title card: "SKARNOTH" in widely spaced capitals, white with a faint warm
// halo, on a transparent 16:9 image that the finale's overlay lays over the last frames. The
// build runs it and puts the image beside the player; only this source is committed.
// Deterministic: the same file on every run.
//
//   TitleGenerator <font.ttf> <output.png>

#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr char kTitle[] = "SKARNOTH";
constexpr float kLetterHeight = 84.0f;  // pixels from the baseline to the top of the capitals
constexpr float kTracking = 0.4f;       // extra space between letters, in letter heights
constexpr int kHaloRadius = 14;

std::vector<unsigned char> ReadFile(const char* path)
{
    std::vector<unsigned char> bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return bytes;
    unsigned char buffer[65536];
    for (size_t count; (count = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + count);
    std::fclose(file);
    return bytes;
}

// One pass of a box blur of radius r along rows (stride 1) or columns (stride kWidth).
void BoxBlur(std::vector<float>& image, int r, bool columns)
{
    const int lines = columns ? kWidth : kHeight;
    const int length = columns ? kHeight : kWidth;
    const int step = columns ? kWidth : 1;
    std::vector<float> line(size_t(length), 0.0f);
    for (int l = 0; l < lines; ++l)
    {
        float* first = image.data() + (columns ? l : l * kWidth);
        float sum = 0.0f;
        for (int i = -r; i < length + r; ++i)
        {
            if (i + r < length)
                sum += first[(i + r) * step];
            if (i >= 0 && i < length)
                line[size_t(i)] = sum / float(2 * r + 1);
            if (i - r >= 0)
                sum -= first[(i - r) * step];
        }
        for (int i = 0; i < length; ++i)
            first[i * step] = line[size_t(i)];
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: TitleGenerator <font.ttf> <output.png>\n");
        return 2;
    }
    const std::vector<unsigned char> font = ReadFile(argv[1]);
    stbtt_fontinfo info;
    if (font.empty() || !stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0)))
    {
        std::fprintf(stderr, "TitleGenerator: cannot read the font `%s'\n", argv[1]);
        return 1;
    }

    // The capitals' height sets the scale, so the title has the same size with any font.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBox(&info, 'H', &x0, &y0, &x1, &y1);
    const float scale = kLetterHeight / float(std::max(y1, 1));
    const float tracking = kTracking * kLetterHeight;

    // The run's width first, to centre it.
    float width = 0.0f;
    for (const char* c = kTitle; *c; ++c)
    {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&info, *c, &advance, &bearing);
        width += advance * scale + (c[1] ? tracking : 0.0f);
    }

    std::vector<float> coverage(size_t(kWidth) * kHeight, 0.0f);
    const int baseline = int(std::lround((kHeight + kLetterHeight) * 0.5f));
    float pen = (kWidth - width) * 0.5f;
    for (const char* c = kTitle; *c; ++c)
    {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&info, *c, &advance, &bearing);
        int left = 0, top = 0, right = 0, bottom = 0;
        stbtt_GetCodepointBitmapBox(&info, *c, scale, scale, &left, &top, &right, &bottom);
        const int w = right - left, h = bottom - top;
        if (w > 0 && h > 0)
        {
            std::vector<unsigned char> glyph(size_t(w) * h);
            stbtt_MakeCodepointBitmap(&info, glyph.data(), w, h, w, scale, scale, *c);
            const int ox = int(std::lround(pen)) + left, oy = baseline + top;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const int px = ox + x, py = oy + y;
                    if (px >= 0 && px < kWidth && py >= 0 && py < kHeight)
                    {
                        float& cell = coverage[size_t(py) * kWidth + px];
                        cell = std::max(cell, glyph[size_t(y) * w + x] / 255.0f);
                    }
                }
        }
        pen += advance * scale + tracking;
    }

    // Three box passes each way approximate a gaussian halo.
    std::vector<float> halo = coverage;
    for (int pass = 0; pass < 3; ++pass)
    {
        BoxBlur(halo, kHaloRadius / 2, false);
        BoxBlur(halo, kHaloRadius / 2, true);
    }

    // A thin rule under the letters, fading out towards its ends.
    const int ruleY = baseline + int(kLetterHeight * 0.45f);
    const float ruleHalf = width * 0.36f;
    for (int x = 0; x < kWidth; ++x)
    {
        const float d = std::fabs(x - kWidth * 0.5f) / ruleHalf;
        if (d < 1.0f)
            coverage[size_t(ruleY) * kWidth + x] = std::max(coverage[size_t(ruleY) * kWidth + x], 0.8f * (1.0f - d * d));
    }

    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < coverage.size(); ++i)
    {
        const float core = coverage[i];
        const float glow = std::min(halo[i] * 1.6f, 1.0f) * 0.55f;
        const float alpha = std::max(core, glow);
        // White letters; the halo alone is a warm amber.
        const float r = 1.0f, g = 0.72f + 0.28f * core, b = 0.42f + 0.58f * core;
        unsigned char* p = &pixels[i * 4];
        p[0] = (unsigned char)std::lround(r * 255.0f);
        p[1] = (unsigned char)std::lround(g * 255.0f);
        p[2] = (unsigned char)std::lround(b * 255.0f);
        p[3] = (unsigned char)std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f);
    }
    if (!stbi_write_png(argv[2], kWidth, kHeight, 4, pixels.data(), kWidth * 4))
    {
        std::fprintf(stderr, "TitleGenerator: cannot write `%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
