#pragma once

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/Buffer.h"

#include <glm/vec4.hpp>

namespace Framework::Compositing::Internal
{
// The live generators of a component (snippet created) in list order, and their copies merged
// for one frame's pixel shader: each copy reads its parameters from the packed constant array
// instead of by name. A copy the merger cannot make stays empty; the pixel shader then leaves
// that generator out of its definitions and of its calls alike.
class MergedGenerators
{
public:
    explicit MergedGenerators(const CompositingComponentBase& component);
    ~MergedGenerators();
    MergedGenerators(const MergedGenerators&) = delete;
    MergedGenerators& operator=(const MergedGenerators&) = delete;

    // False when the lists could not be allocated (reported); nothing is merged then.
    bool isValid() const { return m_isValid; }
    UInt32 getCount() const { return m_count; }

    // The vec4 constants that merge writes.
    UInt32 countConstants() const;
    // Makes the merged copies; `constants` receives countConstants() values (may be null when 0).
    void merge(glm::vec4* constants);
    // The same with the constants in this frame's constant ring, whose range `constants` receives
    // (empty without constants). Code 7 when the lists or the constants could not be had.
    ErrorCode mergeIntoConstantRing(Rendering::BufferRange& constants);

    // True when generator i (among the live ones) has a merged copy to splice.
    bool isMerged(UInt32 i) const;
    const Rendering::Shader& getMerged(UInt32 i) const { return m_merged[i]; }

private:
    const Rendering::Shader** m_sources = nullptr;
    const Procedurals::Internal::Bindings** m_bindings = nullptr;
    Rendering::Shader* m_merged = nullptr;
    UInt32 m_count = 0;
    bool m_isValid = true;
};
} // namespace Framework::Compositing::Internal
