// STAND-IN: the depth hierarchy (its chain texture, without the passes that fill it); replaced when the hierarchical depth buffer lands.
#include "Framework/Lighting/Internal/HierarchicalDepthBuffer.h"

namespace Framework::Lighting::Internal
{
HierarchicalDepthBuffer::HierarchicalDepthBuffer() : m_typeRecord(&GetTypeRecord<HierarchicalDepthBuffer>()) {}
ErrorCode HierarchicalDepthBuffer::create(const Rendering::Texture2D&) { return ERROR_CODE_NONE; }
void HierarchicalDepthBuffer::destroy() { m_depthBuffer.destroy(); }
} // namespace Framework::Lighting::Internal
