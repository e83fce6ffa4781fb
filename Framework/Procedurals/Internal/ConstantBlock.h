#pragma once

#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/SnippetConstants.h"

namespace Framework::Procedurals::Internal
{
// What became of a component's snippets in the constant block of the last shader merged from
// them; the component keeps it from frame to frame.
struct ConstantBlockPlace
{
    // Whether they were left out.
    bool m_leftOut = false;
    // The counts of the last overflow reported (the constants needed, the room there was): an
    // overflow is told once, not every frame it lasts nor every time a shader is merged again,
    // until a frame passes in which every merge kept the component.
    UInt32 m_toldNeed = 0;
    UInt32 m_toldRoom = 0;
    // The frame of the last offer, and whether an offer of that frame left the component out.
    UInt32 m_frame = 0;
    bool m_leftOutInFrame = false;
};

// The constants of the snippets merged into one shader whose programs read them from a uniform
// block of fixed length (FW_SNIPPET_CONSTANT_BLOCK in Library/Surface.glsl). Components are
// offered in merge order, each with all its snippets; one whose constants would carry the block
// past its end is left out. Indexing past the block does not compile, and every draw of the
// programs that merge the shader would fail with it.
class ConstantBlock
{
public:
    // A block of the shaders merged in frame `frame` (Application::GetFrameIndex()).
    explicit ConstantBlock(UInt32 frame, UInt32 capacity = Rendering::kSnippetConstantCapacity)
        : m_frame(frame), m_capacity(capacity)
    {
    }

    // Places the component's snippets after those taken so far, as the merge will; true when the
    // block holds them. Otherwise nothing of them is placed and, unless `place` told this overflow
    // already, a report names the component ("<kind> `<name>'") and its counts.
    bool take(const Rendering::Shader* const* sources, const Bindings* const* bindings, UInt32 count,
              ConstantBlockPlace& place, const char* kind, const char* name);

private:
    ShaderMerger m_placer;
    UInt32 m_frame;
    UInt32 m_capacity;
};
} // namespace Framework::Procedurals::Internal
