// A grey box lit by a lamp before a glowing panel that fills the view (Data/BrightPanel.zorva),
// played with TAA on: nothing in the view is black, so no pixel of the frame may be. The
// sharpening after the resolve turned the box's edge pixels beside the bright panel to pure black.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
struct BrightCase
{
    const char* m_name;
    const char* m_from; // an edit of the fixture
    const char* m_to;
};

const BrightCase kCases[] = {
    {"PanelGlowing10", "", ""},
    {"PanelGlowing50", R"("m_emissivityIntensity": { "m_data": "10")", R"("m_emissivityIntensity": { "m_data": "50")"},
    {"LampOf1e6", R"("m_lightIntensity": { "m_data": "4")", R"("m_lightIntensity": { "m_data": "1e6")"},
};

void PrintTo(const BrightCase& c, std::ostream* out) { *out << c.m_name; }

class BrightEdges : public testing::TestWithParam<BrightCase>
{
};

int CountBlack(const ZorvaTest::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
        {
            const auto* p = image.at(x, y);
            count += p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
    return count;
}
} // namespace

TEST_P(BrightEdges, LeaveNoPixelBlack)
{
    const BrightCase& c = GetParam();
    const std::string text = ZorvaTest::ReplaceOnce(
        ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/BrightPanel.zorva"), c.m_from, c.m_to);
    // The first frame (no history) and one resolved against it.
    const std::vector<ZorvaTest::Image> frames = ZorvaTest::RenderProjectFrames(text, "bright-edges", {1, 3}, "160x90");
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ(frames[i].m_width, 160) << i;
        EXPECT_EQ(CountBlack(frames[i]), 0) << "frame " << (i == 0 ? 1 : 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, BrightEdges, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BrightCase>& info) { return std::string(info.param.m_name); });
