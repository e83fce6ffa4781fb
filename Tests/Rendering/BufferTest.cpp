// Type records of the typed buffers.

#include "Framework/Rendering/Buffer.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The fold over the pack appends texture, uniform and storage records for each element type in
// turn, so type number n, counted from 0, owns records 3n, 3n + 1 and 3n + 2. The index checks in
// the test below depend on this order.
template <typename... Elements>
std::vector<const TypeRecord*> TypedBufferRecords()
{
    std::vector<const TypeRecord*> records;
    ((records.push_back(&GetTypeRecord<TextureBuffer<Elements>>()),
      records.push_back(&GetTypeRecord<UniformBuffer<Elements>>()),
      records.push_back(&GetTypeRecord<StorageBuffer<Elements>>())),
     ...);
    return records;
}
} // namespace

TEST(BufferTypeRecords, EveryTypedBufferOfTheNineteenElementTypesHasItsOwn)
{
    const std::vector<const TypeRecord*> records =
        TypedBufferRecords<char, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, float, double, glm::vec2,
                           glm::vec3, glm::vec4, glm::ivec2, glm::ivec3, glm::ivec4, glm::uvec2, glm::uvec3, glm::uvec4>();
    // Nineteen element types times three kinds of buffer.
    ASSERT_EQ(records.size(), 57u);
    std::set<UInt64> hashes;
    for (const TypeRecord* record : records)
    {
        EXPECT_EQ(record->m_hash, HashName(record->m_name)) << record->m_name;
        // The typed buffers add no data of their own to the base.
        EXPECT_EQ(record->m_size, sizeof(BufferBase)) << record->m_name;
        hashes.insert(record->m_hash);
    }
    // The set drops duplicates, so two types sharing a hash would make it smaller than 57.
    EXPECT_EQ(hashes.size(), 57u);
    EXPECT_STREQ(records[0]->m_name, "Rendering::TextureBuffer<Char>");
    // 17 is 3 * 5 + 2, the storage buffer of the sixth type; 55 below is 3 * 18 + 1, the uniform
    // buffer of the last.
    EXPECT_STREQ(records[17]->m_name, "Rendering::StorageBuffer<UInt32>");
    EXPECT_STREQ(records[55]->m_name, "Rendering::UniformBuffer<glm::uvec4>");
    // An object carries the record of the base, whatever its element type.
    StorageBuffer<glm::vec3> buffer;
    EXPECT_TRUE(buffer.m_typeRecord->isSameType(GetTypeRecord<BufferBase>()));
}
