// Typed reads of glTF accessors: conversions, strides, sparse data and the checks that turn an
// accessor reaching past its buffer into an empty reader.
#include "Framework/Scene/Import/GltfAccessorReader.h"
#include "GltfFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Framework;
using Framework::Internal::AccessorReader;
using Framework::Internal::makeAccessorReader;
using ZorvaTest::AsBytes;
using ZorvaTest::GltfBuilder;

// Asks for accessors -1, 1 and 1000 of a model that has only accessor 0. A bad index must give a
// reader that can still be called, so callers can pass the index of an optional attribute without
// testing it first.
TEST(GltfAccessorReader, AbsentAccessorReadsTheCallersDefault)
{
    GltfBuilder builder;
    builder.addData(std::vector<float>{1, 2, 3}, GltfBuilder::FLOAT, "VEC3", 1);
    const tinygltf::Model model = builder.load();
    for (const int index : {-1, 1, 1000})
    {
        const AccessorReader reader = makeAccessorReader(model, index);
        EXPECT_TRUE(reader.isEmpty());
        EXPECT_EQ(reader.readIndex(7, 7), 7u); // an absent index list reads each element's own index
        EXPECT_EQ(reader.readVec3(0, glm::vec3(0.0f)), glm::vec3(0.0f));
        EXPECT_EQ(reader.readMat4(0, glm::mat4(2.0f)), glm::mat4(2.0f));
    }
    // The one real accessor is the control: its first element ignores the default, and index 1
    // falls back to it again because the count is 1.
    const AccessorReader reader = makeAccessorReader(model, 0);
    EXPECT_EQ(reader.readVec3(0, glm::vec3(9.0f)), glm::vec3(1, 2, 3));
    EXPECT_EQ(reader.readVec3(1, glm::vec3(9.0f)), glm::vec3(9.0f)); // past the count
    // A VEC3 read as VEC4 keeps the default's fourth component; as VEC2 it drops the third.
    EXPECT_EQ(reader.readVec4(0, glm::vec4(5.0f)), glm::vec4(1, 2, 3, 5));
    EXPECT_EQ(reader.readVec2(0, glm::vec2(5.0f)), glm::vec2(1, 2));
}

// Stores one SCALAR per row and reads it twice, as a float and as an index. The index follows from
// the converted float, not from the raw bits: the fraction is cut toward zero and a negative
// result wraps modulo 2^32, so -2.9 becomes -2 and then 0xFFFFFFFE.
TEST(GltfAccessorReader, ConvertsEveryComponentType)
{
    struct Case
    {
        int componentType;
        bool normalized;
        // The element as it lies in the buffer; its length has to match the size of componentType,
        // since the view is made exactly as long as these bytes.
        std::vector<uint8_t> bytes;
        float asFloat;
        uint32_t asIndex;
    };
    // Unsigned normalized values divide by the type's maximum, so 32768 gives 32768 / 65535, just
    // above one half, and index 0. Signed ones divide by the positive maximum and stop at -1:
    // -32768 / 32767 and -128 / 127 both lie slightly below -1 and must read as exactly -1.
    const Case cases[] = {
        {GltfBuilder::UNSIGNED_SHORT, true, AsBytes<uint16_t>({65535}), 1.0f, 1},
        {GltfBuilder::UNSIGNED_SHORT, true, AsBytes<uint16_t>({32768}), 32768.0f / 65535.0f, 0},
        {GltfBuilder::SHORT, true, AsBytes<int16_t>({-32768}), -1.0f, 0xFFFFFFFF},
        {GltfBuilder::SHORT, true, AsBytes<int16_t>({32767}), 1.0f, 1},
        {GltfBuilder::BYTE, true, AsBytes<int8_t>({-128}), -1.0f, 0xFFFFFFFF},
        {GltfBuilder::BYTE, false, AsBytes<int8_t>({-3}), -3.0f, 0xFFFFFFFD},
        {GltfBuilder::UNSIGNED_BYTE, true, AsBytes<uint8_t>({255}), 1.0f, 1},
        {GltfBuilder::UNSIGNED_BYTE, false, AsBytes<uint8_t>({200}), 200.0f, 200},
        {GltfBuilder::UNSIGNED_INT, false, AsBytes<uint32_t>({4000000000u}), 4.0e9f, 4000000000u},
        {5124 /* INT */, false, AsBytes<int32_t>({-7}), -7.0f, 0xFFFFFFF9},
        {GltfBuilder::FLOAT, false, AsBytes<float>({2.9f}), 2.9f, 2},
        {GltfBuilder::FLOAT, false, AsBytes<float>({-2.9f}), -2.9f, 0xFFFFFFFE},
        {5130 /* DOUBLE */, false, AsBytes<double>({0.25}), 0.25f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.componentType << (c.normalized ? " normalized" : ""));
        GltfBuilder builder;
        builder.addData(c.bytes, c.componentType, "SCALAR", 1, {{"normalized", c.normalized}});
        const tinygltf::Model model = builder.load(); // the reader points into it
        const AccessorReader reader = makeAccessorReader(model, 0);
        ASSERT_FALSE(reader.isEmpty());
        // No row expects 9 from either read, so a reader that wrongly fell back to its default
        // could not pass.
        EXPECT_FLOAT_EQ(reader.readFloat(0, 9.0f), c.asFloat);
        EXPECT_EQ(reader.readIndex(0, 9), c.asIndex);
    }
}

// Lays two accessors over the same 32 bytes, one with a stride longer than its 12-byte element and
// one with a shorter stride.
TEST(GltfAccessorReader, ByteStrideSkipsAndShortStrideKeepsTheDefaultsTail)
{
    // Two VEC3 floats, each followed by four bytes of another attribute.
    const std::vector<float> interleaved = {1, 2, 3, -1, 4, 5, 6, -1};
    GltfBuilder builder;
    // Elements start at bytes 0 and 16, and the last ends at 28, inside the 32 bytes.
    builder.addAccessor(builder.addView(interleaved, 16), GltfBuilder::FLOAT, "VEC3", 2);
    // Elements start at bytes 0, 8, 16 and 24, so each owns only two floats. The last one fits
    // only when it is counted as 8 bytes (24 + 8 = 32); counted as a whole VEC3 it would end at 36
    // and the reader would be empty.
    builder.addAccessor(builder.addView(interleaved, 8), GltfBuilder::FLOAT, "VEC3", 4);
    const tinygltf::Model model = builder.load();

    const AccessorReader wide = makeAccessorReader(model, 0);
    EXPECT_EQ(wide.readVec3(0, glm::vec3(0.0f)), glm::vec3(1, 2, 3));
    EXPECT_EQ(wide.readVec3(1, glm::vec3(0.0f)), glm::vec3(4, 5, 6));
    const AccessorReader narrow = makeAccessorReader(model, 1);
    // Element 1 starts at byte 8, the third float: it reads 3 and -1, and its third component
    // stays the default's 7 instead of running into the next element.
    EXPECT_EQ(narrow.readVec3(1, glm::vec3(7.0f)), glm::vec3(3, -1, 7));
}

TEST(GltfAccessorReader, InterleavedAttributesEndAtTheirLastElement)
{
    // 24 vertices of position and normal interleaved in one 576-byte view: the normals start at
    // byte 12 and their last element ends at byte 576, short of 12 + 24 x 24.
    std::vector<float> interleaved;
    // Vertex v holds the position (v, 0, 1) and the normal (0, 1, -v), so a read at a wrong offset
    // or vertex shows in the values.
    for (int v = 0; v < 24; ++v)
        for (const float value : {float(v), 0.0f, 1.0f, 0.0f, 1.0f, float(-v)})
            interleaved.push_back(value);
    GltfBuilder builder;
    const int view = builder.addView(interleaved, 24);
    builder.addAccessor(view, GltfBuilder::FLOAT, "VEC3", 24);
    builder.addAccessor(view, GltfBuilder::FLOAT, "VEC3", 24, {{"byteOffset", 12}});
    const tinygltf::Model model = builder.load();
    // Keeps the premise true: 24 vertices x 6 floats x 4 bytes. With spare bytes at the end of the
    // view, a check that counts a full stride for the last element would pass unnoticed.
    ASSERT_EQ(model.bufferViews[0].byteLength, 576u);

    const AccessorReader positions = makeAccessorReader(model, 0);
    const AccessorReader normals = makeAccessorReader(model, 1);
    ASSERT_FALSE(positions.isEmpty());
    ASSERT_FALSE(normals.isEmpty());
    // Vertex 23 is the one a wrong bound would lose: its position ends at 23 x 24 + 12 = 564, and
    // its normal 12 bytes later at 576.
    EXPECT_EQ(positions.readVec3(23, glm::vec3(9.0f)), glm::vec3(23, 0, 1));
    EXPECT_EQ(normals.readVec3(23, glm::vec3(9.0f)), glm::vec3(0, 1, -23));
}

TEST(GltfAccessorReader, SparseValuesReplaceOrStandAloneWithZeroElsewhere)
{
    GltfBuilder builder;
    // The indices are out of order and name element 2 twice, so the overrides have to be applied
    // in list order: 10 goes to element 2, 20 to element 0, then 30 replaces the 10.
    const int indices = builder.addView(AsBytes<uint16_t>({2, 0, 2}));
    const int values = builder.addView(std::vector<float>{10, 20, 30});
    const nlohmann::json sparse = {{"sparse",
                                    {{"count", 3},
                                     {"indices", {{"bufferView", indices}, {"componentType", GltfBuilder::UNSIGNED_SHORT}}},
                                     {"values", {{"bufferView", values}}}}}};
    // View -1 leaves out "bufferView", so elements 1 and 3, which the list does not name, have no
    // stored value and must read as zero.
    builder.addAccessor(-1, GltfBuilder::FLOAT, "SCALAR", 4, sparse);
    // The same overrides over real data: elements 1 and 3 keep their stored 2 and 4.
    builder.addAccessor(builder.addView(std::vector<float>{1, 2, 3, 4}), GltfBuilder::FLOAT, "SCALAR", 4, sparse);
    // Identity where a matrix accessor without data lists nothing.
    const int matrixValues = builder.addView(std::vector<float>(16, 3.0f));
    // Two matrices, of which the sparse list names only element 1.
    builder.addAccessor(-1, GltfBuilder::FLOAT, "MAT4", 2,
                        {{"sparse",
                          {{"count", 1},
                           {"indices", {{"bufferView", builder.addView(AsBytes<uint8_t>({1}))}, {"componentType", GltfBuilder::UNSIGNED_BYTE}}},
                           {"values", {{"bufferView", matrixValues}}}}}});
    const tinygltf::Model model = builder.load();

    const AccessorReader dataless = makeAccessorReader(model, 0);
    const float expectedDataless[] = {20, 0, 30, 0}; // index 2 listed twice: the later value wins
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(dataless.readFloat(i, 9.0f), expectedDataless[i]) << i;
    const AccessorReader overlay = makeAccessorReader(model, 1);
    const float expectedOverlay[] = {20, 2, 30, 4};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(overlay.readFloat(i, 9.0f), expectedOverlay[i]) << i;
    const AccessorReader matrices = makeAccessorReader(model, 2);
    // Element 0 lies within the count, so neither the caller's 5 nor a zero matrix may come back.
    EXPECT_EQ(matrices.readMat4(0, glm::mat4(5.0f)), glm::mat4(1.0f));
    // Column 2, row 3 is zero in the identity, so a 3 there can only come from the sparse values.
    EXPECT_EQ(matrices.readMat4(1, glm::mat4(5.0f))[2][3], 3.0f);
}

// Starts from a model whose two accessors both read, then breaks one field per case. The change is
// made after loading, so it reaches the reader whatever the loader would have said about such a
// file.
TEST(GltfAccessorReader, RangesPastTheirBufferGiveTheEmptyReader)
{
    GltfBuilder builder;
    // Seven floats for two VEC3 elements: 28 bytes where tight packing needs 24, which leaves 4
    // bytes of slack for the stride and offset cases.
    builder.addData(std::vector<float>{1, 2, 3, 4, 5, 6, 7}, GltfBuilder::FLOAT, "VEC3", 2);
    const int indices = builder.addView(AsBytes<uint8_t>({0, 1, 0, 0}));
    const int values = builder.addView(std::vector<float>{1, 2});
    builder.addAccessor(-1, GltfBuilder::FLOAT, "SCALAR", 2,
                        {{"sparse",
                          {{"count", 2},
                           {"indices", {{"bufferView", indices}, {"componentType", GltfBuilder::UNSIGNED_BYTE}}},
                           {"values", {{"bufferView", values}}}}}});
    const tinygltf::Model valid = builder.load();
    // Without these two checks an accessor that was empty from the start would make its cases pass
    // for the wrong reason.
    ASSERT_FALSE(makeAccessorReader(valid, 0).isEmpty());
    ASSERT_FALSE(makeAccessorReader(valid, 1).isEmpty());

    struct Case
    {
        const char* what;
        int accessor;
        std::function<void(tinygltf::Model&)> corrupt;
    };
    // Byte offset 8 needs 8 + 24 = 32 of the 28 bytes. An offset of 2^64 - 4 plus 24 wraps to 20
    // and would look in range, so the sum itself must be guarded. Stride 6 stays inside the view
    // and fails only for not being a multiple of the 4-byte float. In the sparse cases, two
    // indices from byte 3 need 5 of 4 bytes, and two values from byte 4 need 12 of 8. The last
    // case has no view to bound its count, so the count needs a limit of its own.
    const Case cases[] = {
        // 28 bytes hold both elements at a stride of 16 (the second ends at byte 28), not at 20.
        {"stride 20 past the view", 0, [](tinygltf::Model& m) { m.bufferViews[0].byteStride = 20; }},
        {"offset past the view", 0, [](tinygltf::Model& m) { m.accessors[0].byteOffset = 8; }},
        {"view past its buffer", 0, [](tinygltf::Model& m) { m.bufferViews[0].byteOffset = m.buffers[0].data.size(); }},
        {"view length overflow", 0, [](tinygltf::Model& m) { m.bufferViews[0].byteLength = ~size_t(0); }},
        {"offset overflow", 0, [](tinygltf::Model& m) { m.accessors[0].byteOffset = ~size_t(0) - 3; }},
        {"missing buffer", 0, [](tinygltf::Model& m) { m.bufferViews[0].buffer = 5; }},
        {"missing view", 0, [](tinygltf::Model& m) { m.accessors[0].bufferView = 9; }},
        {"huge count", 0, [](tinygltf::Model& m) { m.accessors[0].count = size_t(1) << 40; }},
        {"stride not a component multiple", 0, [](tinygltf::Model& m) { m.bufferViews[0].byteStride = 6; }},
        {"unknown component type", 0, [](tinygltf::Model& m) { m.accessors[0].componentType = 5127; }},
        {"unknown element type", 0, [](tinygltf::Model& m) { m.accessors[0].type = 7; }},
        {"no view and not sparse", 0, [](tinygltf::Model& m) { m.accessors[0].bufferView = -1; }},
        {"sparse count above count", 1, [](tinygltf::Model& m) { m.accessors[1].sparse.count = 3; }},
        {"negative sparse count", 1, [](tinygltf::Model& m) { m.accessors[1].sparse.count = -1; }},
        {"sparse indices past their view", 1, [](tinygltf::Model& m) { m.accessors[1].sparse.indices.byteOffset = 3; }},
        {"negative sparse offset", 1, [](tinygltf::Model& m) { m.accessors[1].sparse.values.byteOffset = -4; }},
        {"sparse values past their view", 1, [](tinygltf::Model& m) { m.accessors[1].sparse.values.byteOffset = 4; }},
        {"sparse values view missing", 1, [](tinygltf::Model& m) { m.accessors[1].sparse.values.bufferView = -1; }},
        {"dataless sparse with a huge count", 1, [](tinygltf::Model& m) { m.accessors[1].count = size_t(1) << 31; }},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case keeps the changes from adding up.
        tinygltf::Model model = valid;
        c.corrupt(model);
        const AccessorReader reader = makeAccessorReader(model, c.accessor);
        EXPECT_TRUE(reader.isEmpty()) << c.what;
        // Accessor 1 holds scalars, but an empty reader returns the default whatever type is asked
        // for.
        EXPECT_EQ(reader.readVec3(0, glm::vec3(8.0f)), glm::vec3(8.0f)) << c.what;
    }
}
