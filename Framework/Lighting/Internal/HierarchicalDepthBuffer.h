#pragma once
// STAND-IN: the depth hierarchy (its chain texture, without the passes that fill it); replaced when the hierarchical depth buffer lands.

#include "Framework/Rendering/Texture.h"

namespace Framework::Lighting::Internal
{
// The frame's depth as a mip chain of 32-bit floats, which screen-space reflections march.
class HierarchicalDepthBuffer
{
public:
    HierarchicalDepthBuffer();

    // Rebuilds the chain from `depthBuffer` for this frame.
    ErrorCode create(const Rendering::Texture2D& depthBuffer);
    // Releases the chain's texture; it is made again by the next create.
    void destroy();

    const TypeRecord* m_typeRecord;
    Rendering::Texture2D m_depthBuffer;
};
} // namespace Framework::Lighting::Internal

namespace Framework
{
FW_TYPE_RECORD(Lighting::Internal::HierarchicalDepthBuffer);
} // namespace Framework
