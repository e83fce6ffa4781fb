/*
 * Feeds short OBJ and MTL texts to the loader and checks the vertices, indices, groups and
 * materials it leaves behind. The OBJ text is read from memory, while the material libraries it
 * names are real files in a temporary folder whose path is handed to the parser. Each test has a
 * fresh loader, but some parse several texts with it and rely on a later parse replacing the
 * earlier results. The loader's linked list of groups is copied into a vector so that tests can
 * count and index it.
 */
#include "Framework/Scene/Import/ObjLoader.h"
#include "Support/LogCapture.h"

#include <SDL2/SDL_rwops.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Framework;
using Framework::Internal::ObjLoader;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ObjLoaderTest
{
namespace
{
// A copy of the fields the tests compare. It owns its name, so it stays usable after the loader
// parses again.
struct ParsedGroup
{
    std::string name;
    UInt32 indexCount, vertexCount;
    Int32 material;
};

class ObjLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Tests of one process share the path, so each removes the folder when it ends.
        m_folder = std::filesystem::temp_directory_path() / ("zorva-obj-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    void writeFile(const std::string& name, const std::string& text)
    {
        std::ofstream(m_folder / name, std::ios::binary) << text;
    }

    // SDL reads the caller's bytes in place, so text must outlive the stream, which is closed
    // before returning. The size is passed explicitly, so a NUL byte does not end the input. The
    // text must not be empty, because SDL makes no stream from zero bytes.
    ErrorCode parse(const std::string& text)
    {
        SDL_RWops* stream = SDL_RWFromConstMem(text.data(), static_cast<int>(text.size()));
        const std::string base = m_folder.string() + "/";
        const ErrorCode code = m_loader.parse(stream, base.c_str());
        SDL_RWclose(stream);
        return code;
    }

    // Follows m_next from the head, so the result keeps the list's order. The material is an index
    // into m_materials, with -1 for none.
    std::vector<ParsedGroup> groups() const
    {
        std::vector<ParsedGroup> result;
        for (const ObjLoader::NamedGroup* g = m_loader.m_groups; g != nullptr; g = g->m_next)
            result.push_back({g->m_name, g->m_indexCount, g->m_vertexCount, g->m_material});
        return result;
    }

    std::filesystem::path m_folder;
    ObjLoader m_loader;
};

// A unit square in which position, texture coordinate and normal of a corner have the same number.
// The text ends with a line break, so face lines can be appended directly.
const char* const kQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                          "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                          "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";
} // namespace

TEST_F(ObjLoaderTest, QuadBecomesTwoTrianglesOverFourSharedVertices)
{
    // Every corner repeats one number for all three attributes, so the two triangles have six
    // corners but only four different vertices.
    ASSERT_EQ(parse(std::string(kQuad) + "f 1/1/1 2/2/2 3/3/3 4/4/4\n"), 0);
    const auto g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].name, "<untitled>");
    EXPECT_EQ(g[0].indexCount, 6u);
    EXPECT_EQ(g[0].vertexCount, 4u);
    EXPECT_EQ(g[0].material, -1);
    const std::vector<UInt32> indices(m_loader.m_indices.begin(), m_loader.m_indices.end());
    // The second triangle starts at the last corner of the first and closes at corner 0, giving 2,
    // 3, 0 and not 0, 2, 3.
    EXPECT_EQ(indices, (std::vector<UInt32>{0, 1, 2, 2, 3, 0}));
    EXPECT_EQ(m_loader.m_vertices[2].m_texCoord, glm::vec4(1, 1, 0, 0));
    // Positions are padded with w = 1, whereas texture coordinates are padded with zeros.
    EXPECT_EQ(m_loader.m_vertices[1].m_position, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(m_loader.m_groups->m_boundsMax, glm::vec3(1, 1, 0));
}

TEST_F(ObjLoaderTest, PolygonsBecomeAFanAroundTheirFirstCorner)
{
    // The points (i, i * i) all differ, so no two corners can be merged and six vertices must come
    // out.
    std::string hexagon;
    for (int i = 0; i < 6; ++i)
        hexagon += "v " + std::to_string(i) + " " + std::to_string(i * i) + " 0\n";
    ASSERT_EQ(parse(hexagon + "f 1 2 3 4 5 6\n"), 0);
    const std::vector<UInt32> indices(m_loader.m_indices.begin(), m_loader.m_indices.end());
    // A face with n corners gives n - 2 triangles. Here 6 corners give 4 triangles and 12 indices,
    // each later triangle made of the previous corner, the next corner and corner 0.
    EXPECT_EQ(indices, (std::vector<UInt32>{0, 1, 2, 2, 3, 0, 3, 4, 0, 4, 5, 0}));
    EXPECT_EQ(m_loader.m_vertices.size(), 6u);

    // Past the corner limit a face is left out with a report, and the file goes on.
    std::string wide;
    // The corner numbers cycle through 1 to 6 and are all valid, so the count of 257 is the only
    // reason to drop the face.
    for (int i = 0; i < 257; ++i)
        wide += " " + std::to_string(i % 6 + 1);
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(parse(hexagon + "f" + wide + "\nf 1 2 3\n"), 0);
    EXPECT_TRUE(capture.contains("A face with more than 256 corners was left out"));
    ASSERT_EQ(groups().size(), 1u);
    // Just the triangle after the wide face counts. The 12 indices of the first parse must be gone
    // as well.
    EXPECT_EQ(groups()[0].indexCount, 3u);
}

TEST_F(ObjLoaderTest, PositionOnlyFaceGetsDefaultTexCoordsAndUpNormal)
{
    ASSERT_EQ(parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), 0);
    ASSERT_EQ(m_loader.m_vertices.size(), 3u);
    // Without texture coordinates the corners get (0,0), (1,0) and (0,1) in turn. The default
    // normal is +Y although this triangle lies in the z = 0 plane, so it is not computed from the
    // geometry.
    EXPECT_EQ(m_loader.m_vertices[0].m_texCoord, glm::vec4(0, 0, 0, 0));
    EXPECT_EQ(m_loader.m_vertices[1].m_texCoord, glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(m_loader.m_vertices[2].m_texCoord, glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(m_loader.m_vertices[0].m_normal, glm::vec4(0, 1, 0, 0));
}

TEST_F(ObjLoaderTest, FaceCasesTable)
{
    // Each row is appended to the quad, which has four positions. In the first row five corners
    // give 9 indices and the triangle adds 3, making 12. Negative numbers count back from the
    // latest position, so -3 -2 -1 means 2, 3, 4. After the `fx` line even the valid face is not
    // read, hence 3 and not 6, yet the parse still succeeds.
    const struct
    {
        const char* faces;
        ErrorCode code;
        UInt32 indexCount; // of the one group, 0 when none is left
    } cases[] = {
        {"f 1 2 3 4 1\nf 1 2 3\n", 0, 12},           // five corners: three triangles
        {"f 1/1/1/1 2 3\nf 1 2 3\n", 0, 3},          // four numbers in a corner: dropped
        {"f 1 2\nf 1 2 3\n", 0, 3},                  // two corners: dropped
        {"f -3 -2 -1\n", 0, 3},                      // relative indices
        {"f 1 2 9\n", ERROR_CODE_INVALID_DATA, 0},   // position 9 of 4
        {"f 0 1 2\n", ERROR_CODE_INVALID_DATA, 0},   // 0 is no valid OBJ index
        {"f 1//1 2//2 3//3\n", 0, 3},                // position and normal
        {"f 1 2 3\nfx 1 2 3\nf 1 2 3\n", 0, 3},      // a keyword with junk ends the reading
        {"f 1 2 3", 0, 3},                           // last line without a line break still counts
    };
    for (const auto& c : cases)
    {
        // A new capture for each row keeps a message logged by an earlier row from satisfying this
        // one.
        ZorvaTest::LogCapture capture;
        EXPECT_EQ(parse(std::string(kQuad) + c.faces), c.code) << c.faces;
        if (c.code != 0)
        {
            EXPECT_TRUE(capture.contains("An invalid position index was found"));
            continue;
        }
        const auto g = groups();
        ASSERT_EQ(g.size(), c.indexCount != 0 ? 1u : 0u) << c.faces;
        if (!g.empty())
        {
            EXPECT_EQ(g[0].indexCount, c.indexCount) << c.faces;
        }
    }
}

TEST_F(ObjLoaderTest, NulBytesAreOrdinaryCharacters)
{
    // The length is taken from the array, less its closing terminator. Building the string from
    // the pointer alone would stop at the first embedded NUL and lose the face.
    static const char kText[] = "v 0 0 0\nv 1 \0 0\nv 0 1 0\nf 1 2 3\nnewmtl \0\n";
    const std::string text(kText, sizeof(kText) - 1);
    ASSERT_EQ(parse(text), 0);
    EXPECT_EQ(m_loader.m_indices.size(), 3u);
}

TEST_F(ObjLoaderTest, VertexColoursAfterAPositionArePassedOver)
{
    ASSERT_EQ(parse("v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n"), 0);
    ASSERT_EQ(m_loader.m_vertices.size(), 3u);
    // The fourth number on this vertex's line is 0, but w is still 1, so the colour values do not
    // leak into the position.
    EXPECT_EQ(m_loader.m_vertices[1].m_position, glm::vec4(1, 0, 0, 1));
}

TEST_F(ObjLoaderTest, MaterialsSplitGroupsAndLibrariesUseForwardSlashes)
{
    // Material A gives Kd a single number, and the missing two become 0. Material B has no Kd line
    // and keeps the default of 0.7 in all three channels.
    writeFile("body.mtl", "# test\nnewmtl A\nKd 0.5\nNs 10\nmap_Kd textures\\skin\\albedo.png\n"
                          "newmtl B\nPr 0.25\nnewmtl Trailing  \nKe 1 2 3\n");
    // Body switches material twice after it has faces, and each switch starts a new numbered
    // group. Going back to A opens a third group and does not extend the first one.
    const std::string obj = std::string("mtllib body.mtl\n") + kQuad +
                            "g Body\nusemtl A\nf 1 2 3\nusemtl B\nf 1 3 4\nusemtl A\nf 2 3 4\n"
                            "g Head\nusemtl Trailing\nf 1 2 3\n";
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(parse(obj), 0);
    const auto g = groups();
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].name, "Body");
    EXPECT_EQ(g[0].material, 0);
    EXPECT_EQ(g[1].name, "Body (1)");
    EXPECT_EQ(g[1].material, 1);
    EXPECT_EQ(g[2].name, "Body (2)");
    EXPECT_EQ(g[3].name, "Head");
    EXPECT_EQ(g[3].material, -1); // "Trailing  " keeps its blanks; the trimmed name is unknown
    EXPECT_TRUE(capture.contains("Unrecognized material `Trailing' was found"));

    ASSERT_EQ(m_loader.m_materials.size(), 3u);
    const auto& a = m_loader.m_materials[0];
    EXPECT_EQ(a.m_Kd, glm::vec3(0.5f, 0.0f, 0.0f));
    EXPECT_EQ(a.m_textures[ObjLoader::TEXTURE_SLOT_BASE_COLOR], "textures/skin/albedo.png");
    EXPECT_FLOAT_EQ(m_loader.m_materials[1].m_Pr, 0.25f);
    EXPECT_EQ(m_loader.m_materials[1].m_Kd, glm::vec3(0.7f));
    EXPECT_EQ(m_loader.m_materials[2].m_name, "Trailing  ");
}

TEST_F(ObjLoaderTest, GroupRenamesAndEmptyLastGroupIsDropped)
{
    // First has no faces when Second is declared, so the same group takes the new name. Empty
    // never gets a face and must also be missing from m_groupCount.
    ASSERT_EQ(parse(std::string(kQuad) + "g First\ng Second\nf 1 2 3\ng Empty\n"), 0);
    const auto g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].name, "Second");
    EXPECT_EQ(m_loader.m_groupCount, 1u);
}

TEST_F(ObjLoaderTest, LibraryProblemsAreLoggedAndParsingGoesOn)
{
    // The first Kd comes before any newmtl and is reported. The second newmtl A does not add a
    // material, and the Kd after it lands in the single A that remains.
    writeFile("dup.mtl", "Kd 1 1 1\nnewmtl A\nnewmtl A\nKd 0 1 0\n");
    ZorvaTest::LogCapture capture;
    // Here usemtl comes before any group or face, so there is no mesh to receive the material.
    // That is logged and the later face is still read.
    ASSERT_EQ(parse(std::string("mtllib missing.mtl\nmtllib ../outside.mtl\nmtllib dup.mtl\nusemtl A\n") + kQuad +
                    "f 1 2 3\n"),
              0);
    EXPECT_TRUE(capture.contains("Unable to open MTL file for material library `missing.mtl'"));
    EXPECT_TRUE(capture.contains("Unable to open MTL file for material library `../outside.mtl'"));
    EXPECT_TRUE(capture.contains("Found property definition `Kd' with no matching material declaration"));
    EXPECT_TRUE(capture.contains("Warning: found multiple definitions for material `A'"));
    EXPECT_TRUE(capture.contains("No mesh was declared, cannot assign material `A'"));
    ASSERT_EQ(m_loader.m_materials.size(), 1u);
    EXPECT_EQ(m_loader.m_materials[0].m_Kd, glm::vec3(0, 1, 0));
}

TEST_F(ObjLoaderTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(m_loader.parse(nullptr, "./"), ERROR_CODE_INVALID_ARGUMENT);
    // The 8 counts the characters of the text without its terminator. A refused parse leaves the
    // stream open, so the test closes it.
    SDL_RWops* stream = SDL_RWFromConstMem("v 0 0 0\n", 8);
    EXPECT_EQ(m_loader.parse(stream, nullptr), ERROR_CODE_INVALID_ARGUMENT);
    SDL_RWclose(stream);
}
} // namespace ObjLoaderTest
