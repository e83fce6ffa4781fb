#pragma once

#include "Framework/Types.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace tinygltf
{
class Model;
}

namespace Framework::Internal
{
// Typed reads of one glTF accessor, plain, interleaved or sparse. Every byte range is checked
// once when the reader is made; a reader whose checks fail is empty (m_count 0) and answers
// every read with the caller's default. Points into the model's buffers: lives no longer
// than the model.
struct AccessorReader
{
    static constexpr UInt32 NOT_SPARSE = 0xFFFFFFFFu;

    Int32 m_type = 0;          // 2-4 VEC, 34-36 MAT, 65 SCALAR
    UInt32 m_count = 0;        // 0: empty reader
    UInt32 m_byteStride = 0;   // plain data
    UInt32 m_sparseByteStride = 0;
    UInt8 m_normalized = 0;
    const UInt8* m_elementData = nullptr; // null for sparse accessors without a buffer view
    Vector<UInt32> m_sparseRemap;         // per element: its sparse value, or NOT_SPARSE
    const UInt8* m_sparseData = nullptr;
    Int32 m_componentType = 0; // 5120-5126, 5130

    bool isEmpty() const { return m_count == 0; }

    // Element `index` converted to the output type; `fallback` where the element is missing,
    // and its tail where the element has fewer components than the output.
    UInt32 readIndex(UInt32 index, UInt32 fallback) const;
    float readFloat(UInt32 index, float fallback) const;
    glm::vec2 readVec2(UInt32 index, const glm::vec2& fallback) const;
    glm::vec3 readVec3(UInt32 index, const glm::vec3& fallback) const;
    glm::vec4 readVec4(UInt32 index, const glm::vec4& fallback) const;
    glm::uvec4 readUVec4(UInt32 index, const glm::uvec4& fallback) const;
    glm::mat4 readMat4(UInt32 index, const glm::mat4& fallback) const;

private:
    // Fills up to WIDTH components of `out` (which holds the default); false when the element
    // is one that a sparse accessor without data leaves at the zero value.
    template <typename T, UInt32 WIDTH>
    bool read(UInt32 index, T* out) const;
};

// Never fails: an absent or unusable accessor gives the empty reader.
AccessorReader makeAccessorReader(const tinygltf::Model& model, Int32 accessorIndex);
} // namespace Framework::Internal
