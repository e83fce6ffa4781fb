// STAND-IN: the texture and video node base, with the texture it hands on; replaced when the texture nodes land.
#include "Framework/Runtime/TexturingNodes.h"

#include "Framework/Runtime/NodeClass.h"

namespace Framework::Runtime
{
TexturingEntityNodeBase::TexturingEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_TEXTURING, m_connector)
{
}

ObjectRef<Texture> TexturingEntityNodeBase::getTexture() const
{
    // A copied reference keeps its handle only while it resolves.
    return (m_objectFlags & OBJECT_FLAG_CREATED) ? m_textureObject : m_sourceTexture;
}
} // namespace Framework::Runtime
