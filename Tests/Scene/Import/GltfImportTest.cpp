// glTF import without a GL context: the primitive builder's CPU steps, the loader's refusals and
// containment, and hostile node hierarchies (no vertex store here, so primitives stop at upload).
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Import/GltfImport.h"
#include "Framework/Scene/Scene.h"
#include "GltfFixture.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace Framework;
using Framework::Internal::BuildGltfPrimitive;
using Framework::Internal::GltfPrimitiveGeometry;
using ZorvaTest::AsBytes;
using ZorvaTest::GltfBuilder;

namespace
{
// Twelve floats make corners 0 to 3, so 3 is the highest valid index and 4 the first that is out
// of range. Split as 0,1,2 and 2,1,3, both triangles wind counter-clockwise seen from +Z and so
// share one face normal.
const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}; // four corners in the XY plane

// Drops the fourth component, so the tests compare it separately where it matters.
glm::vec3 Position(const Rendering::Vertex& v) { return {v.m_position[0], v.m_position[1], v.m_position[2]}; }
glm::vec3 Normal(const Rendering::Vertex& v) { return {v.m_normal[0], v.m_normal[1], v.m_normal[2]}; }

// One mesh of one primitive with the given attributes; returns the builder's model.
tinygltf::Model PrimitiveModel(GltfBuilder& builder, nlohmann::json primitive)
{
    // The primitive already holds accessor numbers handed out by this builder, so its data has to
    // be added before this call. The inner braces wrap it into a one-element array, as glTF
    // expects a list of primitives per mesh.
    builder.append("meshes", {{"primitives", {primitive}}});
    return builder.load();
}

// Runs the CPU step directly on the first primitive, with no scene involved. The status is the
// return value and the geometry is filled in place; the tests read the geometry only after
// asserting that the status is GLTF_PRIMITIVE_BUILT.
Internal::GltfPrimitiveStatus Build(const tinygltf::Model& model, GltfPrimitiveGeometry& geometry)
{
    EXPECT_EQ(model.meshes.size(), 1u);
    return BuildGltfPrimitive(model, model.meshes[0].primitives[0], geometry);
}
} // namespace

TEST(GltfPrimitive, SharedIndicesKeepOneVertexAndMissingNormalsAreFlat)
{
    GltfBuilder builder;
    const int positions = builder.addData(kQuad, GltfBuilder::FLOAT, "VEC3", 4);
    // Corners 1 and 2 are used by both triangles. The file stores 16-bit indices, while the result
    // is compared as 32-bit values in the same order, so widening must not reorder or renumber
    // them.
    const int indices = builder.addData(AsBytes<uint16_t>({0, 1, 2, 2, 1, 3}), GltfBuilder::UNSIGNED_SHORT, "SCALAR", 6);
    const tinygltf::Model model = PrimitiveModel(builder, {{"attributes", {{"POSITION", positions}}}, {"indices", indices}});
    GltfPrimitiveGeometry geometry;
    ASSERT_EQ(Build(model, geometry), Internal::GLTF_PRIMITIVE_BUILT);
    // Four vertices for six indices: no corner is duplicated to hold a computed normal. That works
    // here because both faces give the same one, for example (1,0,0) x (0,1,0) = (0,0,1) for the
    // first triangle.
    ASSERT_EQ(geometry.m_vertices.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(geometry.m_indices.begin(), geometry.m_indices.end()),
              (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    for (const Rendering::Vertex& vertex : geometry.m_vertices)
    {
        EXPECT_EQ(Normal(vertex), glm::vec3(0, 0, 1));
        // A point carries 1 in its fourth component and a direction carries 0, so a 4x4 matrix
        // translates positions but leaves normals unmoved by translation.
        EXPECT_EQ(vertex.m_position[3], 1.0f);
        EXPECT_EQ(vertex.m_normal[3], 0.0f);
    }
    // The quad is flat, so the bounds have zero thickness in Z; such a box is still a valid
    // result.
    EXPECT_EQ(geometry.m_boundsMin, glm::vec3(0, 0, 0));
    EXPECT_EQ(geometry.m_boundsMax, glm::vec3(1, 1, 0));
    // No JOINTS_0, WEIGHTS_0 or targets were given, so these arrays stay empty instead of being
    // filled with zeros per vertex.
    EXPECT_TRUE(geometry.m_skins.isEmpty());
    EXPECT_TRUE(geometry.m_deltas.isEmpty());
}

TEST(GltfPrimitive, WithoutIndicesEveryPositionIsAVertex)
{
    GltfBuilder builder;
    // Positions 2 and 3 are equal, and so are 1 and 4. Getting six vertices back shows that equal
    // positions are not merged when the file gives no indices.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    const int accessor = builder.addData(positions, GltfBuilder::FLOAT, "VEC3", 6);
    const tinygltf::Model model = PrimitiveModel(builder, {{"attributes", {{"POSITION", accessor}}}});
    GltfPrimitiveGeometry geometry;
    ASSERT_EQ(Build(model, geometry), Internal::GLTF_PRIMITIVE_BUILT);
    EXPECT_EQ(geometry.m_vertices.size(), 6u);
    // The missing index list is replaced by 0, 1, 2 and so on, so later steps can treat the
    // geometry as indexed in either case.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(geometry.m_indices[i], i);
    EXPECT_EQ(Position(geometry.m_vertices[5]), glm::vec3(1, 1, 0));
}

TEST(GltfPrimitive, WeightsAreClampedAndNormalisedAndDeltasGoTargetAfterTarget)
{
    GltfBuilder builder;
    // The three positions coincide, so the triangle has no area and no usable face normal. The
    // build must still succeed; this test then looks at skins and deltas alone.
    const int positions = builder.addData(std::vector<float>(9, 0.0f), GltfBuilder::FLOAT, "VEC3", 3);
    const int joints = builder.addData(AsBytes<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 1, 1, 1, 1}), GltfBuilder::UNSIGNED_BYTE, "VEC4", 3);
    // Vertex 0 sums to 2, so each 0.5 becomes 0.25. Vertex 1 has its -1 raised to 0 before the
    // sum, leaving 2 / 2 = 1 in the second slot; summing first would give 1 and a wrong share.
    // Vertex 2 sums to zero and must stay zero, since dividing would give NaN.
    const int weights = builder.addData(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, -1, 2, 0, 0, 0, 0, 0, 0},
                                        GltfBuilder::FLOAT, "VEC4", 3);
    // Two targets: target t moves vertex v by (10 t + v, 0, 0).
    const int target0 = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0}, GltfBuilder::FLOAT, "VEC3", 3);
    const int target1 = builder.addData(std::vector<float>{10, 0, 0, 11, 0, 0, 12, 0, 0}, GltfBuilder::FLOAT, "VEC3", 3);
    const tinygltf::Model model = PrimitiveModel(
        builder, {{"attributes", {{"POSITION", positions}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}},
                  {"targets", {{{"POSITION", target0}}, {{"POSITION", target1}}}}});
    GltfPrimitiveGeometry geometry;
    ASSERT_EQ(Build(model, geometry), Internal::GLTF_PRIMITIVE_BUILT);
    ASSERT_EQ(geometry.m_skins.size(), 3u);
    const float expected[3][4] = {{0.25f, 0.25f, 0.25f, 0.25f}, {0, 1, 0, 0}, {0, 0, 0, 0}};
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t c = 0; c < 4; ++c)
        {
            EXPECT_EQ(geometry.m_skins[v].m_weights[c], expected[v][c]) << v << "," << c;
            // Joint numbers pass through unchanged even where the weight is zero: vertex 1 keeps
            // joint 4 although its first weight was clamped away. Vertices 0 and 1 count from 0 to
            // 7, and vertex 2 names joint 1 four times.
            EXPECT_EQ(geometry.m_skins[v].m_joints[c], v == 2 ? 1u : 4 * v + c);
        }
    ASSERT_EQ(geometry.m_targetCount, 2u);
    // Two targets of three vertices give six deltas, with a whole target stored before the next
    // begins. Target 1, vertex 2 is at 1 * 3 + 2 = 5 and holds 12; an order by vertex first would
    // put another value there.
    ASSERT_EQ(geometry.m_deltas.size(), 6u);
    for (uint32_t t = 0; t < 2; ++t)
        for (uint32_t v = 0; v < 3; ++v)
            EXPECT_EQ(geometry.m_deltas[t * 3 + v].m_position[0], float(10 * t + v));
}

TEST(GltfPrimitive, UnusableInputsAreRefused)
{
    struct Case
    {
        const char* what;
        Internal::GltfPrimitiveStatus status;
        // A function rather than ready JSON, because the accessor numbers inside the primitive are
        // valid only for the builder that handed them out, and each case gets its own.
        std::function<nlohmann::json(GltfBuilder&)> primitive;
    };
    const Case cases[] = {
        {"lines", Internal::GLTF_PRIMITIVE_NOT_TRIANGLES,
         [](GltfBuilder& b) {
             return nlohmann::json{{"attributes", {{"POSITION", b.addData(kQuad, GltfBuilder::FLOAT, "VEC3", 4)}}}, {"mode", 1}};
         }},
        {"no positions", Internal::GLTF_PRIMITIVE_EMPTY,
         [](GltfBuilder& b) {
             // The normals are well formed, so the status can only come from the missing POSITION
             // attribute.
             return nlohmann::json{{"attributes", {{"NORMAL", b.addData(kQuad, GltfBuilder::FLOAT, "VEC3", 4)}}}};
         }},
        {"positions past their buffer", Internal::GLTF_PRIMITIVE_BAD_ACCESSOR,
         [](GltfBuilder& b) {
             // Four corners take 48 bytes, but the accessor claims five elements of 12 bytes,
             // which is 60. The count has to be checked against the view before anything is read.
             return nlohmann::json{{"attributes", {{"POSITION", b.addAccessor(b.addView(kQuad), GltfBuilder::FLOAT, "VEC3", 5)}}}};
         }},
        {"indices past their buffer", Internal::GLTF_PRIMITIVE_BAD_ACCESSOR,
         [](GltfBuilder& b) {
             // The view holds three 16-bit indices, 6 bytes, while the accessor claims six, 12
             // bytes. The positions are valid, so the index accessor alone causes the refusal.
             return nlohmann::json{{"attributes", {{"POSITION", b.addData(kQuad, GltfBuilder::FLOAT, "VEC3", 4)}}},
                                   {"indices", b.addAccessor(b.addView(AsBytes<uint16_t>({0, 1, 2})), GltfBuilder::UNSIGNED_SHORT, "SCALAR", 6)}};
         }},
        {"index past the positions", Internal::GLTF_PRIMITIVE_BAD_INDEX,
         [](GltfBuilder& b) {
             // With four positions, index 4 is one past the end; this catches a comparison that
             // lets the count itself through.
             return nlohmann::json{{"attributes", {{"POSITION", b.addData(kQuad, GltfBuilder::FLOAT, "VEC3", 4)}}},
                                   {"indices", b.addData(AsBytes<uint32_t>({0, 1, 4}), GltfBuilder::UNSIGNED_INT, "SCALAR", 3)}};
         }},
        {"huge index", Internal::GLTF_PRIMITIVE_BAD_INDEX,
         [](GltfBuilder& b) {
             // Adding one to this index in 32 bits wraps to 0, so a range check written that way
             // would let it pass. The comparison has to be made without overflow.
             return nlohmann::json{{"attributes", {{"POSITION", b.addData(kQuad, GltfBuilder::FLOAT, "VEC3", 4)}}},
                                   {"indices", b.addData(AsBytes<uint32_t>({0, 1, 0xFFFFFFFF}), GltfBuilder::UNSIGNED_INT, "SCALAR", 3)}};
         }},
        // Positions that no byte backs, read by more morph targets than any model has.
        {"huge sparse positions read by many targets", Internal::GLTF_PRIMITIVE_TOO_LARGE,
         [](GltfBuilder& b) {
             // Replaces element 0 with (1, 2, 3). By the glTF rules an accessor without a view
             // reads as zeros apart from its sparse elements, so the declared count can be far
             // larger than the data in the file.
             const nlohmann::json sparse = {
                 {"sparse",
                  {{"count", 1},
                   {"indices", {{"bufferView", b.addView(AsBytes<uint32_t>({0}))}, {"componentType", GltfBuilder::UNSIGNED_INT}}},
                   {"values", {{"bufferView", b.addView(std::vector<float>{1, 2, 3})}}}}}};
             // 1 << 22 is 4,194,304 elements. At three floats each, one expanded copy takes 48
             // MiB, and sixteen targets would ask for that again per target, so the total has to
             // be bounded and not just a single accessor.
             const int positions = b.addAccessor(-1, GltfBuilder::FLOAT, "VEC3", 1u << 22, sparse);
             nlohmann::json targets = nlohmann::json::array();
             for (int t = 0; t < 16; ++t)
                 targets.push_back({{"NORMAL", positions}});
             return nlohmann::json{{"attributes", {{"NORMAL", b.addAccessor(0, GltfBuilder::FLOAT, "VEC3", 1)}, {"POSITION", positions}}},
                                   {"targets", targets}};
         }},
    };
    for (const Case& c : cases)
    {
        // A fresh builder per case restarts the view and accessor numbering at zero, so a literal
        // number inside a case does not depend on the cases before it.
        GltfBuilder builder;
        const nlohmann::json primitive = c.primitive(builder);
        const tinygltf::Model model = PrimitiveModel(builder, primitive);
        GltfPrimitiveGeometry geometry;
        EXPECT_EQ(Build(model, geometry), c.status) << c.what;
    }
}

TEST(GltfPrimitive, JsonNestingIsMeasuredOutsideStrings)
{
    // 70 arrays inside each other. The limit is inclusive: a depth of 70 fails against 64 but
    // passes against 70.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    EXPECT_FALSE(Internal::IsGltfJsonNestingWithin(deep.data(), deep.size(), 64));
    EXPECT_TRUE(Internal::IsGltfJsonNestingWithin(deep.data(), deep.size(), 70));
    // The text is one object whose string holds 100 brackets, an escaped quote and one more
    // bracket. Its real depth is 1. If the scan took the escaped quote for the end of the string,
    // the last bracket would count as depth 2 and the check would fail.
    const std::string quoted = "{\"a\": \"" + std::string(100, '[') + "\\\"[\"}";
    EXPECT_TRUE(Internal::IsGltfJsonNestingWithin(quoted.data(), quoted.size(), 1));
}

namespace
{
// Gives each test its own folder and scene. Tests write files below the folder and then import
// them by the same relative name, so the names expected in log messages are the short ones.
struct GltfFileImport : ::testing::Test
{
    ZorvaTest::TempSearchFolder m_folder{"GltfFileImport"};
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();

    // The pending images sit in a global list that outlives the scene. Left in place, they would
    // shift the indices and counts that a later test reads from that list.
    ~GltfFileImport() override
    {
        m_scene->clear();
        ReleasePendingImages();
    }
    void write(const char* name, const std::string& bytes)
    {
        // An output stream does not create folders, so a name such as `Models/Parts/mesh.bin`
        // needs its parents made first.
        std::filesystem::create_directories(std::filesystem::path(m_folder.path(name)).parent_path());
        // Binary mode keeps bytes that look like line ends unchanged, which matters for .glb files
        // on Windows. The stream is a temporary, so it is flushed and closed before the import
        // opens the file.
        std::ofstream(m_folder.path(name), std::ios::binary) << bytes;
    }
};
} // namespace

TEST_F(GltfFileImport, RefusalsReturnTheirCodes)
{
    write("broken.gltf", "{ not json");
    write("broken.glb", "glTF but not really");
    // Apart from its depth this is valid JSON with a proper asset block, so the nesting limit is
    // what refuses it. The arrays sit in `extras`, which shows that the limit covers parts of the
    // file that carry no model data.
    write("deep.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"extras\": " + std::string(200, '[') + std::string(200, ']') + "}");
    struct Case
    {
        const char* name;
        ErrorCode code;
        const char* report;
    };
    // The expected reports also fix the order of the checks. No file called `model` is written,
    // yet the report is about the extension, so the name is judged before anything is opened. A
    // null report means that the log is not checked for that case.
    const Case cases[] = {
        {nullptr, ERROR_CODE_INVALID_ARGUMENT, nullptr},
        {"model", ERROR_CODE_INVALID_DATA, "Unrecognized file with no extension `model'"},
        {"missing.gltf", ERROR_CODE_CANNOT_ACQUIRE, "Unable to open file stream for `missing.gltf'"},
        {"broken.gltf", ERROR_CODE_INVALID_DATA, "Unable to parse `broken.gltf'"},
        {"broken.glb", ERROR_CODE_INVALID_DATA, "Unable to parse `broken.glb'"},
        {"deep.gltf", ERROR_CODE_INVALID_DATA, "nests deeper than 64 levels"},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps a message logged by an earlier one from satisfying
        // this check.
        ZorvaTest::LogCapture log;
        EXPECT_EQ(m_scene->parseGltfStream(c.name), c.code) << (c.name ? c.name : "null");
        if (c.report)
        {
            EXPECT_TRUE(log.contains(c.report)) << c.report;
        }
    }
}

TEST_F(GltfFileImport, ARequiredExtensionIsRefusedByItsName)
{
    // Laid out as compressed sample models are: accessors without views, the primitive's data
    // in its extension, and an image beside it.
    GltfBuilder builder;
    // View 0 stands in for the compressed data. The primitive below names view 0 and accessors 0
    // and 1 as plain numbers, so the order of these three calls must stay as it is.
    builder.addView(std::string(16, '\0').data(), 16);
    builder.addAccessor(-1, GltfBuilder::FLOAT, "VEC3", 3);
    builder.addAccessor(-1, GltfBuilder::UNSIGNED_SHORT, "SCALAR", 3);
    builder.append("meshes", {{"primitives",
                               {{{"attributes", {{"POSITION", 0}}},
                                 {"indices", 1},
                                 {"extensions", {{"KHR_draco_mesh_compression",
                                                  {{"bufferView", 0}, {"attributes", {{"POSITION", 0}}}}}}}}}}});
    builder.append("nodes", {{"mesh", 0}});
    builder.m_json["scenes"] = {{{"nodes", {0}}}};
    // An ordinary image that could become a texture if the import went on. It makes the texture
    // count below meaningful: zero means that the refusal came before any object was created.
    builder.append("images", {{"uri", "data:image/png;base64," + ZorvaTest::EncodeBase64("\x89PNG fake bytes")}});
    builder.m_json["extensionsUsed"] = {"KHR_draco_mesh_compression"};
    // Being listed as used is not enough to refuse a file, as glTF allows an importer to ignore
    // such an extension. Being listed as required means that the model cannot be loaded properly
    // without it.
    builder.m_json["extensionsRequired"] = {"KHR_draco_mesh_compression"};
    write("Compressed.gltf", builder.gltfText());

    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_scene->parseGltfStream("Compressed.gltf"), ERROR_CODE_FORMAT_UNSUPPORTED);
    EXPECT_TRUE(log.contains("`Compressed.gltf' requires the glTF extension `KHR_draco_mesh_compression', which the "
                             "importer does not support"));
    // The accessors have no views, so reading the geometry first could bury the real cause under
    // accessor messages. The extension check must come before that.
    EXPECT_FALSE(log.contains("accessor"));
    EXPECT_EQ(m_scene->m_meshes.m_count, 0u);
    EXPECT_EQ(m_scene->m_textures.m_count, 0u);
}

TEST_F(GltfFileImport, ExternalFilesMustStayInsideTheModelsFolder)
{
    // Exactly the 12 bytes that the buffers below declare, and placed one level above `Models`. It
    // exists and has the right size, so only its location can be the reason for refusing it.
    write("secret.bin", std::string(12, '\0'));
    write("Models/Parts/mesh.bin", std::string(12, '\0'));
    GltfBuilder builder;
    builder.addAccessor(0, GltfBuilder::FLOAT, "VEC3", 1);
    builder.m_json["bufferViews"] = {{{"buffer", 0}, {"byteLength", 12}}};
    builder.m_json["scenes"] = {{{"nodes", nlohmann::json::array()}}};
    builder.m_json["buffers"] = {{{"byteLength", 12}, {"uri", "Parts/mesh.bin"}}};
    // Seen from `Models`, this goes down into `Parts` and then up twice, ending at the existing
    // secret.bin. It starts with a folder that is allowed, so looking at the beginning of the path
    // is not enough; the dots have to be resolved first.
    builder.append("images", {{"uri", "Parts/../../secret.bin"}});
    write("Models/inside.gltf", builder.gltfText());
    builder.m_json["buffers"] = {{{"byteLength", 12}, {"uri", "../secret.bin"}}};
    write("Models/outside.gltf", builder.gltfText());
    // An absolute path names the same file without any `..`, so a check that looks for dots alone
    // would miss it.
    const std::string absolute = std::filesystem::absolute(m_folder.path("secret.bin")).string();
    builder.m_json["buffers"] = {{{"byteLength", 12}, {"uri", absolute}}};
    write("Models/absolute.gltf", builder.gltfText());

    {
        ZorvaTest::LogCapture log;
        // The buffer inside loads; the image that climbs out is not found and gets no texture.
        EXPECT_EQ(m_scene->parseGltfStream("Models/inside.gltf"), 0);
        EXPECT_EQ(m_scene->m_textures.m_count, 0u);
        EXPECT_TRUE(log.contains("secret.bin")) << "the library's warning names the refused file";
    }
    // A refused buffer fails the whole import, because the geometry depends on it, whereas the
    // refused image above only cost its texture and the call still returned 0.
    for (const char* name : {"Models/outside.gltf", "Models/absolute.gltf"})
    {
        ZorvaTest::LogCapture log;
        EXPECT_EQ(m_scene->parseGltfStream(name), ERROR_CODE_INVALID_DATA) << name;
        EXPECT_TRUE(log.contains("Unable to parse")) << name;
    }
}

TEST_F(GltfFileImport, ImagesMaterialsAndCamerasWithoutAScene)
{
    GltfBuilder builder;
    // Not a decodable picture. The import just queues the encoded bytes, so they have to arrive
    // unchanged and nothing here depends on decoding them.
    const std::string png = "\x89PNG fake bytes";
    builder.addView(png.data(), png.size());
    builder.append("images", {{"bufferView", 0}, {"mimeType", "image/png"}, {"name", "Stored"}});
    builder.append("images", {{"uri", "data:image/png;base64," + ZorvaTest::EncodeBase64(png)}, {"name", "Inline"}});
    builder.append("images", {{"uri", "data:image/png;base64," + ZorvaTest::EncodeBase64(png)}});
    // Texture 0 names image 1 and texture 1 names image 0. The crossing makes a mix-up of texture
    // and image numbers visible. Texture 2 names image 7, which does not exist among the three.
    builder.append("textures", {{"source", 1}});
    builder.append("textures", {{"source", 0}});
    builder.append("textures", {{"source", 7}});
    builder.append("materials", {{"name", "Painted"},
                                 {"doubleSided", true},
                                 {"pbrMetallicRoughness",
                                  {{"baseColorFactor", {0.5, 0.25, 0.125, 0.75}},
                                   {"metallicFactor", 0.0},
                                   {"baseColorTexture", {{"index", 0}, {"texCoord", 1}}},
                                   {"metallicRoughnessTexture", {{"index", 1}}}}},
                                 {"emissiveFactor", {1.0, 2.0, 3.0}},
                                 {"normalTexture", {{"index", 2}}},
                                 {"occlusionTexture", {{"index", 0}}}});
    builder.append("materials", {{"name", "Plain"}});
    builder.append("cameras", {{"type", "perspective"}, {"name", "Eye"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}});
    builder.append("cameras", {{"type", "orthographic"}, {"name", "Flat"},
                               {"orthographic", {{"xmag", 1}, {"ymag", 1}, {"znear", 0.1}, {"zfar", 10}}}});
    // Without scenes only the images become objects.
    write("Textures.glb", builder.glb());
    EXPECT_EQ(m_scene->parseGltfStream("Textures.glb"), 0);
    EXPECT_EQ(m_scene->m_textures.m_count, 3u);
    EXPECT_EQ(m_scene->m_materials.m_count, 0u);
    // The queue follows the order of the images in the file, whether the bytes come from a buffer
    // view or a data URI. The checks on names and maps below rely on that order.
    ASSERT_EQ(g_pendingImages.size(), 3u);
    EXPECT_EQ(g_pendingImages[0].m_size, png.size());
    EXPECT_EQ(std::memcmp(g_pendingImages[0].m_data, png.data(), png.size()), 0);
    EXPECT_EQ(g_pendingImages[0].m_flipVertically, 0);
    const char* names[] = {"Stored", "Inline", "<untitled>"};
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_STREQ(m_scene->getObjectMetadata(g_pendingImages[i].m_texture, METADATA_KEY_NAME), names[i]);

    // One scene with no nodes is enough to have the materials imported; the rest of the model is
    // the same as in the first file.
    builder.m_json["scenes"] = {{{"nodes", nlohmann::json::array()}}};
    write("Materials.gltf", builder.gltfText());
    // Without emptying the scene and the queue, the second import would add to the first: six
    // pending images, with the old ones at the indices read below.
    m_scene->clear();
    ReleasePendingImages();
    EXPECT_EQ(m_scene->parseGltfStream("Materials.gltf"), 0);
    ASSERT_EQ(m_scene->m_materials.m_count, 2u);
    ASSERT_EQ(g_pendingImages.size(), 3u);
    const ObjectRef<Material> painted = m_scene->findObjectByName<Material>(METADATA_KEY_NAME, "Painted");
    ASSERT_TRUE(painted.isValid());
    const Material& material = *painted.get();
    // The first three base colour factors become the albedo and the fourth the opacity. The values
    // are exact in binary floating point, so comparing for equality is sound.
    EXPECT_EQ(material.m_albedo, glm::vec3(0.5f, 0.25f, 0.125f));
    EXPECT_EQ(material.m_opacity, 0.75f);
    EXPECT_EQ(material.m_emissivity, glm::vec3(1, 2, 3));
    EXPECT_EQ(material.m_metallicity, 0.0f);
    // The file gives no roughness factor, so the glTF default of 1 applies, while the metallic
    // factor of 0 was stated and must not be replaced by its default.
    EXPECT_EQ(material.m_roughness, 1.0f);
    EXPECT_EQ(material.m_flags, 3u);
    // Texture 0 leads to an existing image, and the occlusion map below uses it. Here only
    // `texCoord` 1 rules it out.
    EXPECT_FALSE(material.m_albedoMap.isValid()) << "a second texture-coordinate set is not used";
    // The combined metallic-roughness texture is texture 1, which leads to image 0. It is held in
    // the roughness map alone, so the metallicity map further down stays empty.
    EXPECT_EQ(material.m_roughnessMap, g_pendingImages[0].m_texture);
    EXPECT_FALSE(material.m_normalMap.isValid()) << "texture 2 names no image";
    EXPECT_EQ(material.m_aoMap, g_pendingImages[1].m_texture);
    EXPECT_FALSE(material.m_metallicityMap.isValid());
    EXPECT_STREQ(m_scene->getObjectMetadata(painted, METADATA_KEY_ASSET_FILENAME), "Materials.gltf");

    // This material states nothing but its name, so the values come from the glTF defaults: white,
    // fully metallic and without emission.
    const Material& plain = *m_scene->findObjectByName<Material>(METADATA_KEY_NAME, "Plain").get();
    EXPECT_EQ(plain.m_albedo, glm::vec3(1.0f));
    EXPECT_EQ(plain.m_emissivity, glm::vec3(0.0f));
    EXPECT_EQ(plain.m_metallicity, 1.0f);
    EXPECT_EQ(plain.m_flags, 2u);
    // No node places the camera and nothing animates it: it is not kept.
    EXPECT_EQ(m_scene->m_cameras.m_count, 0u);
}

TEST_F(GltfFileImport, SharedAndCyclicHierarchiesAreWalkedOnce)
{
    GltfBuilder builder;
    builder.append("cameras", {{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}});
    // 0 -> 1 -> 2 -> 0 is a cycle; 3 and 4 both list 5; the scene lists 3 twice.
    builder.m_json["nodes"] = {{{"children", {1}}}, {{"children", {2}}}, {{"children", {0}}, {"camera", 0}},
                               {{"children", {5}}}, {{"children", {5, 5}}}, {{"children", {99, -1}}}};
    builder.m_json["scenes"] = {{{"nodes", {0, 3, 4, 3}}}};
    // Node 5 adds children 99 and -1, which lie past both ends of the six nodes. The import has to
    // skip them and still return 0, just as it does for repeated nodes.
    write("Cycle.gltf", builder.gltfText());
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_scene->parseGltfStream("Cycle.gltf"), 0);
    EXPECT_TRUE(log.contains("reached twice (shared or cyclic)"));
    // Repeated nodes are reported but not counted as failures, since the rest of the hierarchy
    // remains usable.
    EXPECT_EQ(log.failureCount(), 0u);

    // A chain deeper than the walk follows.
    builder.m_json["nodes"] = nlohmann::json::array();
    // Node i has i + 1 as its only child, and node 399 ends the chain as an empty object. There is
    // no cycle, so the check for repeated nodes never stops this walk and a depth limit has to.
    for (int i = 0; i < 400; ++i)
        builder.m_json["nodes"].push_back(i + 1 < 400 ? nlohmann::json{{"children", {i + 1}}} : nlohmann::json::object());
    builder.m_json["scenes"] = {{{"nodes", {0}}}};
    write("Chain.gltf", builder.gltfText());
    // Clears what the first import logged, so the next check sees this import's messages.
    log.clear();
    EXPECT_EQ(m_scene->parseGltfStream("Chain.gltf"), 0);
    EXPECT_TRUE(log.contains("nested too deeply"));
}

namespace
{
// Looks up a node's record for the checks. Google Test's ASSERT macros need a void function, so a
// missing id is reported with EXPECT and an empty record is returned, which lets the remaining
// checks run without a null dereference.
const AnimationNode& NodeRecord(UInt32 id)
{
    const AnimationNode* node = g_animationNodes.find(id);
    EXPECT_NE(node, nullptr) << "node id " << id;
    static const AnimationNode kNone;
    return node != nullptr ? *node : kNone;
}
} // namespace

TEST_F(GltfFileImport, AnimatedPathsGetNodesSharedByEveryAnimationOfTheFile)
{
    GltfBuilder builder;
    const int times = builder.addData(std::vector<float>{0, 1, 2}, GltfBuilder::FLOAT, "SCALAR", 3);
    const int rotations = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, GltfBuilder::FLOAT, "VEC4", 3);
    // Six values over three keys make two weights per key.
    const int weights = builder.addData(std::vector<float>{1, 2, 3, 4, 5, 6}, GltfBuilder::FLOAT, "SCALAR", 6);
    // Four values cannot be shared evenly among three keys, so there is no whole number of weights
    // per key and a channel using them is dropped.
    const int oddWeights = builder.addData(std::vector<float>{1, 2, 3, 4}, GltfBuilder::FLOAT, "SCALAR", 4);
    const int moves = builder.addData(std::vector<float>(9, 1.0f), GltfBuilder::FLOAT, "VEC3", 3);
    const int matrices = builder.addData(std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, GltfBuilder::FLOAT, "MAT4", 1);
    builder.append("cameras", {{"type", "perspective"}, {"name", "Beside"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}});
    builder.append("cameras", {{"type", "perspective"}, {"name", "Carried"}, {"perspective", {{"yfov", 0.7}, {"aspectRatio", 2.0}, {"znear", 0.1}}}});
    // Root -> Arm -> Hand (animated) -> Finger (camera "Carried"); Arm -> Sibling (camera "Beside");
    // Root -> Other. Outside is in no scene. Arm has a matrix and TRS: the matrix wins.
    builder.m_json["nodes"] = {
        {{"name", "Root"}, {"children", {1, 4}}},
        {{"name", "Arm"}, {"children", {2, 3}}, {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1}}, {"translation", {9, 9, 9}}},
        {{"name", "Hand"}, {"children", {5}}, {"translation", {1, 0, 0}}, {"scale", {2, 2, 2}}},
        {{"name", "Sibling"}, {"camera", 0}},
        {{"name", "Other"}},
        {{"name", "Finger"}, {"camera", 1}, {"translation", {0, 1, 0}}},
        {{"name", "Outside"}}};
    // Scene 0 is empty and scene 1 holds Root. The file selects scene 1, so an import that always
    // took the first scene would find no nodes.
    builder.m_json["scenes"] = {{{"nodes", nlohmann::json::array()}}, {{"nodes", {0}}}};
    builder.m_json["scene"] = 1;
    // Skin 0 has no inverse bind matrices and registers nothing; skin 1 moves Arm (joint 0) and
    // names a node that does not exist.
    builder.m_json["skins"] = {{{"joints", {2}}}, {{"joints", {1, 99}}, {"inverseBindMatrices", matrices}}};
    const nlohmann::json samplers = {{{"input", times}, {"output", rotations}},
                                     {{"input", times}, {"output", weights}},
                                     {{"input", times}, {"output", rotations}, {"interpolation", "CUBICSPLINE"}},
                                     {{"input", times}, {"output", moves}, {"interpolation", "STEP"}},
                                     {{"input", times}, {"output", oddWeights}}};
    const auto channel = [](int sampler, int node, const char* path) {
        return nlohmann::json{{"sampler", sampler}, {"target", {{"node", node}, {"path", path}}}};
    };
    // Two of seven channels survive: the linear rotation and the weights on Hand. The others fail
    // for a cubic sampler, uneven weights, an unknown path, a missing node 70 and a missing
    // sampler 9. A bad channel costs only itself, and the kept ones close up to indices 0 and 1.
    builder.append("animations", {{"name", "Wave"},
                                  {"samplers", samplers},
                                  {"channels", {channel(0, 2, "rotation"), channel(2, 2, "rotation"), channel(1, 2, "weights"),
                                                channel(4, 2, "weights"), channel(0, 2, "colour"), channel(0, 70, "rotation"),
                                                channel(9, 2, "rotation")}}});
    // The cubic channel is dropped, which leaves the translation of Outside at index 0 and the
    // scale of Hand at index 1. Both animations move Hand, so they must end up with one shared
    // hierarchy.
    builder.append("animations", {{"name", "Shift"},
                                  {"samplers", samplers},
                                  {"channels", {channel(2, 6, "rotation"), channel(3, 6, "translation"), channel(3, 2, "scale")}}});
    builder.append("animations", {{"name", "Unusable"}, {"samplers", samplers}, {"channels", {channel(4, 2, "weights")}}});
    write("Arm.gltf", builder.gltfText());

    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_scene->parseGltfStream("Arm.gltf"), 0);
    // Wave and Shift each use the cubic sampler, so counting the messages shows that the warning
    // is not repeated for each channel or animation.
    std::vector<std::string> cubic;
    for (const std::string& message : log.messages())
        if (message.find("Only `LINEAR' and `STEP' interpolation modes are supported; couldn't load `Arm.gltf' correctly") !=
            std::string::npos)
            cubic.push_back(message);
    EXPECT_EQ(cubic.size(), 1u) << "once per import";

    ASSERT_EQ(m_scene->m_animations.m_count, 2u) << "an animation without a usable channel makes no object";
    const ObjectRef<Animation> wave = m_scene->findObjectByName<Animation>(METADATA_KEY_NAME, "Wave");
    const ObjectRef<Animation> shift = m_scene->findObjectByName<Animation>(METADATA_KEY_NAME, "Shift");
    ASSERT_TRUE(wave.isValid() && shift.isValid());
    const AnimationData& waveData = *g_animationData.find(wave->m_id);
    const AnimationData& shiftData = *g_animationData.find(shift->m_id);

    // Wave: the rotation and the weights channel; two weights per key packed four to a value.
    ASSERT_EQ(waveData.m_channels.size(), 2u);
    const AnimationChannel& weightsChannel = waveData.m_channels[1];
    EXPECT_EQ(weightsChannel.m_path, ANIMATION_PATH_WEIGHTS);
    // Weight w of key k is number k * 2 + w in the packed list. For key 2, weight 1 that is 5:
    // value 5 / 4 = 1, component 5 % 4 = 1, which holds 6. The unused end of the last value is
    // filled with zeros.
    EXPECT_EQ(weightsChannel.m_weightsPerKey, 2u);
    ASSERT_EQ(weightsChannel.m_values.size(), 2u);
    EXPECT_EQ(weightsChannel.m_values[0], glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(weightsChannel.m_values[1], glm::vec4(5, 6, 0, 0));
    EXPECT_EQ(std::vector<float>(weightsChannel.m_times.begin(), weightsChannel.m_times.end()), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(waveData.m_channels[0].m_values[1], glm::vec4(0, 0, 1, 0));

    // One hierarchy for both: Root, Arm, Hand and Finger, each held by two animations.
    ASSERT_EQ(waveData.m_rootNodes.size(), 1u);
    EXPECT_EQ(std::vector<UInt32>(shiftData.m_rootNodes.begin(), shiftData.m_rootNodes.end()),
              std::vector<UInt32>(waveData.m_rootNodes.begin(), waveData.m_rootNodes.end()));
    const UInt32 root = waveData.m_rootNodes[0];
    ASSERT_EQ(NodeRecord(root).m_children.size(), 1u) << "Other has no animated node below it";
    const UInt32 arm = NodeRecord(root).m_children[0];
    ASSERT_EQ(NodeRecord(arm).m_children.size(), 1u) << "Sibling is beside the animation";
    const UInt32 hand = NodeRecord(arm).m_children[0];
    EXPECT_EQ(hand, waveData.m_channels[0].m_node);
    // No channel names Finger, but it hangs below Hand and so moves with it. Its record is needed
    // to place the camera it carries.
    ASSERT_EQ(NodeRecord(hand).m_children.size(), 1u);
    const UInt32 finger = NodeRecord(hand).m_children[0];
    for (const UInt32 id : {root, arm, hand, finger})
        EXPECT_EQ(*g_animationNodeRefCounts.find(id), 2u);

    EXPECT_EQ(NodeRecord(arm).m_translation, glm::dvec3(0.0)) << "a matrix gives the identity rest pose";
    // glTF matrices are stored by column, so the numbers 0, 0, 5, 1 at the end form column 3, the
    // translation. The node's own translation of (9, 9, 9) must not appear.
    EXPECT_EQ(NodeRecord(arm).m_localMatrix[3], glm::dvec4(0, 0, 5, 1));
    // Arm's (0, 0, 5) plus Hand's (1, 0, 0). Hand's scale affects the other columns, not its own
    // position.
    EXPECT_EQ(NodeRecord(hand).m_worldMatrix[3], glm::dvec4(1, 0, 5, 1));
    // The target starts from the node's rest values, so parts that a channel does not drive keep
    // them. Its weight list has room for the two weights per key of Wave's channel.
    const AnimationTarget& handTarget = *g_animationTargets.find(hand);
    EXPECT_EQ(handTarget.m_translation, glm::dvec3(1, 0, 0));
    EXPECT_EQ(handTarget.m_scale, glm::dvec3(2, 2, 2));
    EXPECT_EQ(handTarget.m_weights.size(), 2u);

    // Joints: no mesh takes either skin, so both go with the import; the id of the one that
    // moved Arm goes back to the pool and must not stay listed for the next skin to take it.
    EXPECT_TRUE(waveData.m_skins.isEmpty());
    EXPECT_TRUE(NodeRecord(arm).m_jointUses.isEmpty());
    EXPECT_TRUE(NodeRecord(hand).m_jointUses.isEmpty());

    // Only the camera on the animated path stays, placed by its node.
    ASSERT_EQ(m_scene->m_cameras.m_count, 1u);
    const ObjectRef<Camera> carried = m_scene->findObjectByName<Camera>(METADATA_KEY_NAME, "Carried");
    ASSERT_TRUE(carried.isValid());
    EXPECT_EQ(NodeRecord(finger).m_camera, carried);
    // Finger's (0, 1, 0) is doubled by Hand's scale to (0, 2, 0), then moved by Hand's world
    // position (1, 0, 5), giving (1, 2, 5).
    EXPECT_EQ(carried->m_eye, glm::vec3(1, 2, 5));
    EXPECT_EQ(carried->m_aspectRatio, 2.0f);
    EXPECT_EQ(carried->m_flags, 5u);

    // Outside's channels keep an id whose records went with the walk.
    ASSERT_EQ(shiftData.m_channels.size(), 2u);
    EXPECT_EQ(g_animationNodes.find(shiftData.m_channels[0].m_node), nullptr);
    EXPECT_EQ(shiftData.m_channels[1].m_node, hand);

    // Both animations gone: the shared hierarchy goes with the last one.
    m_scene->destroyObject(wave);
    // Destroying Wave takes away one of the two holds, so the records must survive for Shift.
    EXPECT_EQ(*g_animationNodeRefCounts.find(root), 1u);
    m_scene->destroyObject(shift);
    for (const UInt32 id : {root, arm, hand, finger})
        EXPECT_EQ(g_animationNodes.find(id), nullptr);
}

TEST_F(GltfFileImport, ChannelsOfNodesOutsideTheSceneDriveNoLaterImport)
{
    // Stray's only channel moves a node outside its scene; Other's moves its root, listed twice.
    const auto model = [](const char* name, float value, const nlohmann::json& nodes, const nlohmann::json& roots, int target) {
        // Each file has its own builder. Both keys hold the same value in all three components, so
        // evaluating at 0.5 gives exactly that value and no interpolation enters the comparison.
        GltfBuilder builder;
        const int times = builder.addData(std::vector<float>{0, 1}, GltfBuilder::FLOAT, "SCALAR", 2);
        const int moves = builder.addData(std::vector<float>(6, value), GltfBuilder::FLOAT, "VEC3", 2);
        builder.m_json["nodes"] = nodes;
        builder.m_json["scenes"] = {{{"nodes", roots}}};
        builder.append("animations", {{"name", name},
                                      {"samplers", {{{"input", times}, {"output", moves}}}},
                                      {"channels", {{{"sampler", 0}, {"target", {{"node", target}, {"path", "translation"}}}}}}});
        return builder.gltfText();
    };
    // The scene lists node 0 while the channel names node 1, so the channel keeps an id whose node
    // is never walked. The value 7 would stand out if it reached another node.
    write("Stray.gltf", model("Stray", 7.0f, {{{"name", "Inside"}}, {{"name", "Outside"}}}, {0}, 1));
    write("Other.gltf", model("Other", 1.0f, {{{"name", "Root"}, {"translation", {0, 2, 0}}}}, {0, 0}, 0));
    ASSERT_EQ(m_scene->parseGltfStream("Stray.gltf"), 0);
    ASSERT_EQ(m_scene->parseGltfStream("Other.gltf"), 0);
    const ObjectRef<Animation> stray = m_scene->findObjectByName<Animation>(METADATA_KEY_NAME, "Stray");
    const ObjectRef<Animation> other = m_scene->findObjectByName<Animation>(METADATA_KEY_NAME, "Other");
    ASSERT_TRUE(stray.isValid() && other.isValid());
    const AnimationData& otherData = *g_animationData.find(other->m_id);
    ASSERT_EQ(otherData.m_rootNodes.size(), 1u) << "a root listed twice is held once";
    const UInt32 root = otherData.m_rootNodes[0];
    // Counting the repeated root twice would leave one hold behind after the animation is
    // destroyed.
    EXPECT_EQ(*g_animationNodeRefCounts.find(root), 1u);

    // Stray is evaluated after Other was imported, when an id given back too early could already
    // belong to Root. The next call then rebuilds Root's world matrix below an identity parent, so
    // a wrongly written translation would show as (7, 7, 7) instead of the rest position (0, 2,
    // 0).
    Scene::EvaluateAnimation(stray->m_id, 0.5f);
    Scene::UpdateAnimationNode(root, glm::dmat4(1.0));
    EXPECT_EQ(NodeRecord(root).m_worldMatrix[3], glm::dvec4(0, 2, 0, 1)) << "Stray's channel moved Other's root";
    // No separate node update follows: evaluating an animation also refreshes the world matrices
    // of its own hierarchy.
    Scene::EvaluateAnimation(other->m_id, 0.5f);
    EXPECT_EQ(NodeRecord(root).m_worldMatrix[3], glm::dvec4(1, 1, 1, 1));
}

namespace
{
// The sparse block of an accessor without a view whose element 0 is `value`: any count costs
// the file a few bytes.
nlohmann::json FirstElementOnly(GltfBuilder& builder, const std::vector<float>& value)
{
    // The value must have as many floats as one element of the accessor that takes this block: one
    // for SCALAR, three for VEC3.
    return {{"sparse",
             {{"count", 1},
              {"indices", {{"bufferView", builder.addView(AsBytes<uint32_t>({0}))}, {"componentType", GltfBuilder::UNSIGNED_INT}}},
              {"values", {{"bufferView", builder.addView(value)}}}}}};
}
} // namespace

TEST_F(GltfFileImport, AnimationKeysAreBoundedPerImport)
{
    // A few bytes declare four million keys and values without a byte behind them (sparse
    // accessors without a view); every channel that names them would hold them again.
    GltfBuilder builder;
    const uint32_t count = 1u << 22;
    const int times = builder.addAccessor(-1, GltfBuilder::FLOAT, "SCALAR", count, FirstElementOnly(builder, {1.0f}));
    const int moves = builder.addAccessor(-1, GltfBuilder::FLOAT, "VEC3", count, FirstElementOnly(builder, {1, 2, 3}));
    builder.m_json["nodes"] = {{{"children", {1, 2, 3}}}, nlohmann::json::object(), nlohmann::json::object(), nlohmann::json::object()};
    builder.m_json["scenes"] = {{{"nodes", {0}}}};
    nlohmann::json channels = nlohmann::json::array();
    // The three channels share one sampler but move different nodes, so none is a repeat of
    // another. Each expands the same accessors into its own copy, which is why the limit counts
    // keys held rather than accessors read.
    for (int node = 1; node <= 3; ++node)
        channels.push_back({{"sampler", 0}, {"target", {{"node", node}, {"path", "translation"}}}});
    builder.append("animations", {{"name", "Long"}, {"samplers", {{{"input", times}, {"output", moves}}}}, {"channels", channels}});
    write("Long.gltf", builder.gltfText());

    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_scene->parseGltfStream("Long.gltf"), 0);
    const ObjectRef<Animation> animation = m_scene->findObjectByName<Animation>(METADATA_KEY_NAME, "Long");
    ASSERT_TRUE(animation.isValid());
    const AnimationData& data = *g_animationData.find(animation->m_id);
    // Two channels of 4,194,304 keys fit, and the third would take the total to 12,582,912. It is
    // skipped alone: the call still returns 0 and the animation keeps the first two in full.
    ASSERT_EQ(data.m_channels.size(), 2u) << "the third channel goes past what one import holds";
    EXPECT_EQ(data.m_channels[0].m_times.size(), count);
    // The sparse value reaches the first key, and the fourth component, which a translation does
    // not use, is zero.
    EXPECT_EQ(data.m_channels[1].m_values[0], glm::vec4(1, 2, 3, 0));
    EXPECT_TRUE(log.contains("glTF animation `Long' holds more keys than one import takes; channel skipped"));
}

TEST_F(GltfFileImport, PrimitivesNamingOneLargeAccessorAreBoundedPerImport)
{
    // Each primitive's normals: sixteen million elements without a view, one sparse value.
    GltfBuilder builder;
    const int positions = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, GltfBuilder::FLOAT, "VEC3", 3);
    // 1 << 24 elements of three floats take 192 MiB when expanded, although each primitive has
    // just three vertices. The cost follows the declared count and not the vertices that use it.
    const int normals = builder.addAccessor(-1, GltfBuilder::FLOAT, "VEC3", 1u << 24, FirstElementOnly(builder, {0, 0, 1}));
    nlohmann::json primitives = nlohmann::json::array();
    for (int p = 0; p < 5; ++p)
        primitives.push_back({{"attributes", {{"POSITION", positions}, {"NORMAL", normals}}}});
    builder.append("meshes", {{"name", "Many"}, {"primitives", primitives}});
    // The scene has no nodes but must be present, because a file without scenes yields nothing but
    // its images and the meshes would not be read.
    builder.m_json["scenes"] = {{{"nodes", nlohmann::json::array()}}};
    write("Many.gltf", builder.gltfText());

    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_scene->parseGltfStream("Many.gltf"), 0);
    // Primitives 0 to 2 stay within the limit and must not be reported as too large; 3 and 4 must.
    // They are identical, so the difference can come only from a total kept across the import, not
    // from a check of each primitive by itself.
    for (int p = 0; p < 5; ++p)
        EXPECT_EQ(log.contains("glTF mesh `Many' primitive " + std::to_string(p) + " is too large to import; skipped"), p >= 3)
            << "primitive " << p;
}
