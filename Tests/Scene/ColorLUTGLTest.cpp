// Colour tables imported into LUT objects and their 3D textures, read back from the GPU.
#include "Framework/Application.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Scene/ColorLUT.h"
#include "Framework/Scene/Scene.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
Application g_application; // the render interface reads the frame index from it

// Each test gets a fresh renderer, its default samplers and an open frame. The table files are
// written to a temporary folder.
class ColorLUTImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Initialize(16, 8, 1024), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        // The scene goes first: destroying a LUT deletes its GL texture, which has to happen
        // before Terminate. Left to the member's destructor, it would run after TearDown.
        m_scene.clear();
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be parsed at once.
    void write(const char* name, const std::string& text) { std::ofstream(m_folder.path(name), std::ios::binary) << text; }

    ZorvaTest::TempSearchFolder m_folder{"ColorLUTImport"};
    Scene m_scene;
};

std::string Table2()
{
    std::string text = "TITLE \"ramp\"\nLUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\n";
    // Red changes fastest, then green, then blue, which is halved. Row 5 (binary 101) is "1 0
    // 0.5".
    for (int i = 0; i < 8; ++i)
        text += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + (i >> 2 ? "0.5" : "0") + "\n";
    return text;
}
} // namespace

TEST_F(ColorLUTImport, TableReadsBackFromItsTextureAndImportsOnce)
{
    write("ramp.cube", Table2());
    ASSERT_EQ(m_scene.parseCubeStream("ramp.cube"), 0);
    const ObjectRef<LUT> lut = m_scene.findObjectByName<LUT>(METADATA_KEY_PATH, m_folder.path("ramp.cube").c_str());
    ASSERT_TRUE(lut.isValid());
    // A reference to the side table's slot, not to the object, so the slot can still be inspected
    // after the LUT is destroyed.
    const Texture3D& texture = Framework::Internal::g_lutTextures[lut.get()->m_id];
    ASSERT_NE(texture.m_handle, 0u);
    EXPECT_EQ(texture.m_width, 2u);
    EXPECT_EQ(texture.m_samplerState, &SamplerState::s_linearSamplerState);

    glFinish();
    Program::FlushMemoryBarrier();
    std::vector<UInt8> texels(2 * 2 * 2 * 4);
    glGetTextureImage(texture.m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(texels[i * 4 + 0], (i & 1) ? 255 : 0) << i;
        EXPECT_EQ(texels[i * 4 + 1], ((i >> 1) & 1) ? 255 : 0) << i;
        // 0.5 * 255 is 127.5, which may be stored as 127 or 128, so one step of tolerance is
        // needed.
        EXPECT_NEAR(texels[i * 4 + 2], (i >> 2) ? 128 : 0, 1) << i;
        // The table has three columns only; alpha has to be filled in as opaque.
        EXPECT_EQ(texels[i * 4 + 3], 255) << i;
    }

    // The same file again makes no second object.
    ASSERT_EQ(m_scene.parseCubeStream("ramp.cube"), 0);
    EXPECT_EQ(m_scene.getPool<LUT>().m_count, 1u);

    // Copied by value, because destroying the LUT sets the slot's handle to 0 and the old name is
    // still needed for glIsTexture.
    const UInt32 handle = texture.m_handle;
    m_scene.destroyObject(lut);
    EXPECT_EQ(texture.m_handle, 0u);
    EXPECT_FALSE(glIsTexture(handle));
}

TEST_F(ColorLUTImport, FailuresReportAndLeaveNoObject)
{
    write("big.cube", "LUT_3D_SIZE 129\n");
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(m_scene.parseCubeStream(nullptr), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(m_scene.parseCubeStream("missing.cube"), ERROR_CODE_CANNOT_ACQUIRE);
    EXPECT_TRUE(capture.contains("Unable to open file stream for `missing.cube'"));
    EXPECT_EQ(m_scene.parseCubeStream("big.cube"), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(capture.contains("`cubeLoader.loadCubeStream(stream)' failed"));
    EXPECT_EQ(m_scene.getPool<LUT>().m_count, 0u);
}
