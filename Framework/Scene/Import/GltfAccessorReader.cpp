/*
 * Reads glTF accessors as typed elements, whatever component type, stride or sparse overrides they
 * are stored with. makeAccessorReader checks the buffer ranges once and keeps raw pointers into
 * the model's buffers, so the model must outlive the reader and its buffers must not be resized
 * meanwhile. The typed read methods share the template read, which picks the sparse or the base
 * element and converts each component by way of double. An accessor that fails a check yields a
 * reader as freshly constructed, not an error code.
 */
#include "Framework/Scene/Import/GltfAccessorReader.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace Framework::Internal
{
namespace
{
// Sparse accessors without a buffer view cost a remap entry per element without a byte behind
// it; more elements than this is a hostile file, not a model.
constexpr UInt64 kMaxDatalessSparseCount = 1u << 24;

// Zero marks an unknown type; read then copies no component and the caller's fallback stands.
UInt32 ComponentCount(Int32 type)
{
    switch (type)
    {
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
        return 4;
    case TINYGLTF_TYPE_MAT3:
        return 9;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    default:
        return 0;
    }
}

// Size in bytes; zero marks an unknown type, which read tests before it divides by the size.
UInt32 ComponentSize(Int32 componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

template <typename T>
T Load(const UInt8* bytes)
{
    T value; // buffers carry no alignment promise
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// One component as a double, normalised where the accessor says so.
double LoadComponent(const UInt8* bytes, Int32 componentType, bool normalized)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    {
        const double v = Load<Int8>(bytes);
        // The signed range has one more negative value than positive: -128 / 127 is about -1.008,
        // so it is clamped to -1.
        return normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
    {
        const double v = Load<UInt8>(bytes);
        return normalized ? v / 255.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    {
        const double v = Load<Int16>(bytes);
        return normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        const double v = Load<UInt16>(bytes);
        return normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_INT:
        // From here on `normalized` has no effect. A double holds every 32-bit integer exactly, so
        // large indices survive the detour.
        return Load<Int32>(bytes);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return Load<UInt32>(bytes);
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return Load<float>(bytes);
    case TINYGLTF_COMPONENT_TYPE_DOUBLE:
        return Load<double>(bytes);
    default:
        return 0.0;
    }
}

// `T` is float or a 32-bit unsigned integer; the second branch returns UInt32 values for anything
// that is not float.
template <typename T>
T Convert(double value)
{
    if constexpr (std::is_same_v<T, float>)
        return static_cast<float>(value);
    else
    {
        // Truncation toward zero; negative values wrap as 32-bit integers would, and values
        // no integer holds (NaN, beyond 64 bits) become 0xFFFFFFFF, an index nothing has.
        if (!(std::fabs(value) < 9.2e18))
            return 0xFFFFFFFFu;
        // Going through Int64 keeps the cast defined for negative values: 2.9 gives 2 and -1.0
        // gives 0xFFFFFFFF. The limit tested above lies just under 2^63, and its negated
        // comparison also catches NaN.
        return static_cast<UInt32>(static_cast<Int64>(value));
    }
}

// The checks a buffer view passes before `count` elements `stride` bytes apart are read from it,
// from `offset` on. An element's read takes at most `elementSize` bytes and never more than the
// stride, so the last one ends at offset + stride x (count - 1) + that: interleaved attributes
// end their last element well before offset + stride x count.
const UInt8* ViewData(const tinygltf::Model& model, Int32 viewIndex, UInt64 stride, UInt64 count, UInt64 offset,
                      UInt64 elementSize)
{
    // A zero stride is how ViewStride reports failure, so it is refused here together with a bad
    // view index.
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size() || stride == 0)
        return nullptr;
    const tinygltf::BufferView& view = model.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return nullptr;
    const std::vector<unsigned char>& data = model.buffers[size_t(view.buffer)].data;
    // The offset is compared first, so the subtraction cannot wrap and no sum of two file values
    // can overflow.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
        return nullptr;
    // stride < 2^31 and count < 2^32: the product fits; the offset is compared apart.
    const UInt64 span = count != 0 ? stride * (count - 1) + std::min(elementSize, stride) : 0;
    if (offset > view.byteLength || span > view.byteLength - offset)
        return nullptr;
    // Example for the span: 3 elements of 12 bytes, 32 bytes apart, need 32 x 2 + 12 = 76 bytes,
    // not 96.
    return data.data() + view.byteOffset + offset;
}

UInt64 ElementSize(const tinygltf::Accessor& accessor)
{
    return UInt64(ComponentCount(accessor.type)) * ComponentSize(accessor.componentType);
}

// The view's own stride, or the packed element size when the view gives none: 12 for a float VEC3.
// tinygltf answers an invalid combination with -1, which becomes 0 here and makes ViewData refuse
// the view.
UInt64 ViewStride(const tinygltf::Model& model, const tinygltf::Accessor& accessor, Int32 viewIndex)
{
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size())
        return 0;
    const int stride = accessor.ByteStride(model.bufferViews[size_t(viewIndex)]);
    return stride > 0 ? UInt64(stride) : 0;
}

// Builds a table from element index to slot in the sparse values, so a read needs one lookup
// instead of a search. With 8 elements and sparse indices 2 and 5, entry 2 holds 0, entry 5 holds
// 1 and the others hold NOT_SPARSE. On false the reader may be partly filled and must be dropped.
bool MakeSparse(const tinygltf::Model& model, const tinygltf::Accessor& accessor, AccessorReader& reader)
{
    const auto& sparse = accessor.sparse;
    if (sparse.count < 0 || UInt64(sparse.count) > accessor.count)
        return false;
    if (accessor.bufferView < 0 && accessor.count > kMaxDatalessSparseCount)
        return false;
    const UInt64 sparseCount = UInt64(sparse.count);

    // ByteStride works on an accessor, so a scalar one of the index type is made up to ask for the
    // stride of the index view.
    tinygltf::Accessor indexElement;
    indexElement.type = TINYGLTF_TYPE_SCALAR;
    indexElement.componentType = sparse.indices.componentType;
    const UInt32 indexSize = ComponentSize(sparse.indices.componentType);
    if (sparse.indices.byteOffset < 0)
        return false;
    const UInt8* indices = ViewData(model, sparse.indices.bufferView, ViewStride(model, indexElement, sparse.indices.bufferView),
                                    sparseCount, UInt64(sparse.indices.byteOffset), indexSize);
    if (indices == nullptr)
        return false;

    if (sparse.values.byteOffset < 0)
        return false;
    const UInt64 valueStride = ViewStride(model, accessor, sparse.values.bufferView);
    const UInt8* values = ViewData(model, sparse.values.bufferView, valueStride, sparseCount, UInt64(sparse.values.byteOffset),
                                   ElementSize(accessor));
    if (values == nullptr || valueStride > 0xFFFFFFFFu)
        return false;

    // The cast loses nothing: makeAccessorReader refuses counts beyond 32 bits before it calls
    // this.
    const UInt32 count = static_cast<UInt32>(accessor.count);
    if (!reader.m_sparseRemap.resize(count))
        return false;
    std::fill(reader.m_sparseRemap.begin(), reader.m_sparseRemap.end(), AccessorReader::NOT_SPARSE);
    for (UInt32 i = 0; i < sparseCount; ++i)
    {
        // Indices are tightly packed whatever the view's stride; a later duplicate wins.
        const UInt8* bytes = indices + UInt64(i) * indexSize;
        UInt64 k = 0;
        switch (sparse.indices.componentType)
        {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
            // Sign extension turns a negative index into a huge one, -1 into 2^64 - 1, which the
            // range test below drops.
            k = UInt64(Int64(Load<Int8>(bytes)));
            break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            k = Load<UInt8>(bytes);
            break;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
            k = UInt64(Int64(Load<Int16>(bytes)));
            break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            k = Load<UInt16>(bytes);
            break;
        case TINYGLTF_COMPONENT_TYPE_INT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
            k = Load<UInt32>(bytes);
            break;
        default:
            // Any other index type skips the entry, so the element keeps its base value.
            continue;
        }
        if (k < count)
            reader.m_sparseRemap[static_cast<UInt32>(k)] = i;
    }
    reader.m_sparseData = values;
    reader.m_sparseByteStride = static_cast<UInt32>(valueStride);
    return true;
}
} // namespace

AccessorReader makeAccessorReader(const tinygltf::Model& model, Int32 accessorIndex)
{
    AccessorReader reader;
    if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size())
        return reader;
    const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
    // Elements are addressed by 32-bit indices, so a larger count is refused rather than cut.
    if (accessor.count == 0 || accessor.count > 0xFFFFFFFFu)
        return reader;

    // The sparse part fills the reader before the base view is checked; either failure returns a
    // new reader so that no half-filled one escapes.
    if (accessor.sparse.isSparse && !MakeSparse(model, accessor, reader))
        return AccessorReader();
    if (accessor.bufferView >= 0)
    {
        const UInt64 stride = ViewStride(model, accessor, accessor.bufferView);
        reader.m_elementData = ViewData(model, accessor.bufferView, stride, accessor.count, accessor.byteOffset,
                                        ElementSize(accessor));
        if (reader.m_elementData == nullptr || stride > 0xFFFFFFFFu)
            return AccessorReader();
        reader.m_byteStride = static_cast<UInt32>(stride);
    }
    else if (!accessor.sparse.isSparse)
        return reader;

    // Reached with a valid base view, sparse overrides or both. Without a base view only the
    // overridden elements have bytes, and read reports the others with false.
    reader.m_type = accessor.type;
    reader.m_count = static_cast<UInt32>(accessor.count);
    reader.m_normalized = accessor.normalized ? 1 : 0;
    reader.m_componentType = accessor.componentType;
    return reader;
}

// True means `out` holds the answer, which is the caller's fallback where the index is out of
// range or the component type unknown. False means a sparse accessor has neither an override nor
// base data for the element; the callers then return zeros, or the identity for a matrix.
template <typename T, UInt32 WIDTH>
bool AccessorReader::read(UInt32 index, T* out) const
{
    if (index >= m_count)
        return true;
    const UInt8* element = nullptr;
    UInt32 stride = m_byteStride;
    if (!m_sparseRemap.isEmpty())
    {
        if (index >= m_sparseRemap.size())
            return true;
        const UInt32 slot = m_sparseRemap[index];
        if (slot != NOT_SPARSE)
        {
            // Widened to 64 bits first, as slot times stride can exceed 32 bits.
            element = m_sparseData + UInt64(slot) * m_sparseByteStride;
            stride = m_sparseByteStride;
        }
        else if (m_elementData == nullptr)
            return false;
    }
    if (element == nullptr)
        element = m_elementData + UInt64(index) * m_byteStride;
    const UInt32 size = ComponentSize(m_componentType);
    if (size == 0)
        return true;
    // A stride shorter than the element keeps the default's tail.
    const UInt32 count = std::min({ComponentCount(m_type), WIDTH, stride / size});
    // A float VEC3 read as four components copies min(3, 4, 12 / 4) = 3 of them, so the fourth
    // keeps the fallback's value.
    for (UInt32 c = 0; c < count; ++c)
        out[c] = Convert<T>(LoadComponent(element + c * size, m_componentType, m_normalized != 0));
    return true;
}

// An index past the end gives `fallback`, while an element a sparse accessor leaves unset gives 0.
UInt32 AccessorReader::readIndex(UInt32 index, UInt32 fallback) const
{
    UInt32 value = fallback;
    return read<UInt32, 1>(index, &value) ? value : 0;
}

float AccessorReader::readFloat(UInt32 index, float fallback) const
{
    float value = fallback;
    return read<float, 1>(index, &value) ? value : 0.0f;
}

glm::vec2 AccessorReader::readVec2(UInt32 index, const glm::vec2& fallback) const
{
    glm::vec2 value = fallback;
    return read<float, 2>(index, &value.x) ? value : glm::vec2(0.0f);
}

glm::vec3 AccessorReader::readVec3(UInt32 index, const glm::vec3& fallback) const
{
    glm::vec3 value = fallback;
    return read<float, 3>(index, &value.x) ? value : glm::vec3(0.0f);
}

// A three-component source keeps the w of `fallback`, so the caller chooses, for example, the
// alpha of an RGB colour.
glm::vec4 AccessorReader::readVec4(UInt32 index, const glm::vec4& fallback) const
{
    glm::vec4 value = fallback;
    return read<float, 4>(index, &value.x) ? value : glm::vec4(0.0f);
}

glm::uvec4 AccessorReader::readUVec4(UInt32 index, const glm::uvec4& fallback) const
{
    glm::uvec4 value = fallback;
    return read<UInt32, 4>(index, &value.x) ? value : glm::uvec4(0u);
}

// glTF and glm both store matrices column by column, so the 16 floats go in without a transpose.
glm::mat4 AccessorReader::readMat4(UInt32 index, const glm::mat4& fallback) const
{
    glm::mat4 value = fallback;
    return read<float, 16>(index, &value[0][0]) ? value : glm::mat4(1.0f);
}
} // namespace Framework::Internal
