#pragma once

#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Types.h"

#include <glm/vec4.hpp>

namespace Framework::Rendering
{
class Shader;
}

namespace Framework::Procedurals::Internal
{
// Prepares user snippets for use together in one program: every named parameter of every
// snippet gets a place in the shared arrays (vec4 constants, "bufferCache", "VolumeCache"), its
// value goes there, and each merged snippet reads the place instead of the name.
//
// A merger is a local of its caller: it holds no shared state, so procedural and shading
// systems merge on several worker threads at once.
class ShaderMerger
{
public:
    static constexpr const char* kDefaultConstantBufferName = "constantBuffer";

    ShaderMerger() = default;
    explicit ShaderMerger(const char* constantBufferName) : m_constantBufferName(constantBufferName) {}

    // sources[i] and bindings[i] may be null; outputs[i] receives the merged snippet of input i.
    // constants, buffers and volumes may be null (then those values are not stored); size them
    // with CountBindings.
    void merge(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
               Rendering::Shader* outputs, glm::vec4* constants, UInt64* buffers, UInt64* volumes);

    // Stores the values exactly as merge does, without making the merged texts: for inputs whose
    // texts were merged before with the same parameters (names and kinds).
    void pack(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
              glm::vec4* constants, UInt64* buffers, UInt64* volumes);

    // The vec4 elements merge fills for these inputs; the buffer and volume counts go through
    // the pointers (either may be null).
    static UInt32 CountBindings(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
                                UInt32* bufferCount, UInt32* volumeCount);
    // Places the parameters of these inputs after those placed so far, as merge would, storing
    // and renaming nothing: m_nextSlot, m_bufferCount and m_volumeCount then hold the totals.
    void placeAll(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count);

    // The place name of the parameter just placed (kind and scalar slot or resource number).
    const char* getBindingName(UInt32 kind, UInt32 slot);

    char m_bindingName[32] = {};
    UInt32 m_slot = 0;
    UInt32 m_nextSlot = 0;
    UInt32 m_bufferCount = 0;
    UInt32 m_volumeCount = 0;
    // Names the constant array in binding names ("dissolveConstantBuffer", "terrainConstantBuffer" ...).
    const char* m_constantBufferName = kDefaultConstantBufferName;

private:
    // Places one parameter; returns its slot or resource number (~0u for kinds that take none).
    UInt32 place(UInt32 kind);
};
} // namespace Framework::Procedurals::Internal
