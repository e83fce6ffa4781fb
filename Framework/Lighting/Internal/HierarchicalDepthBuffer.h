#pragma once

#include "Framework/Rendering/Texture.h"

namespace Framework::Lighting::Internal
{
// The frame's depth as a mip chain of 32-bit floats, which screen-space reflections march. Level
// 0 holds the depth buffer's values as they are; every further texel holds the nearest (smallest)
// depth of the texels of the level above that it covers, so a ray that stays in front of a coarse
// texel is in front of everything beneath it. Main thread only.
class HierarchicalDepthBuffer
{
public:
    HierarchicalDepthBuffer();

    // Rebuilds the whole chain from `depthBuffer` for this frame, (re)making the texture when the
    // source's size changed. Code 2 for a source without a GPU texture.
    ErrorCode create(const Rendering::Texture2D& depthBuffer);
    // Releases the chain's texture; it is made again by the next create.
    void destroy();

    // Levels down to 1 x 1: the significant bits of the longer side (0 for an empty source).
    static UInt32 CalculateMipCount(UInt32 width, UInt32 height);
    // The size of the level below one of `size`: each side halved, rounding down, never below 1.
    static UInt32 GetNextMipSize(UInt32 size) { return size > 1 ? size >> 1 : 1; }

    const TypeRecord* m_typeRecord;
    Rendering::Texture2D m_depthBuffer;
};
} // namespace Framework::Lighting::Internal

namespace Framework
{
FW_TYPE_RECORD(Lighting::Internal::HierarchicalDepthBuffer);
} // namespace Framework
