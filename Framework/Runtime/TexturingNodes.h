#pragma once
// STAND-IN: the texture and video node base, with the texture it hands on; replaced when the texture nodes land.

#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"

namespace Framework::Runtime
{
// A texture or video node: the texturing family's entity, whose texture other nodes read.
class TexturingEntityNodeBase : public NodeBase
{
public:
    explicit TexturingEntityNodeBase(const TypeRecord& typeRecord);

    // The texture the node passes on: its own while it has made one (empty once that no longer
    // resolves), else the source its last update left.
    ObjectRef<Texture> getTexture() const;

    UInt32 m_objectFlags = 0; // bit 0: the own texture was made, or its making was tried
    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    ObjectRef<Texture> m_textureObject;
    ObjectRef<Texture> m_sourceTexture;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::TexturingEntityNodeBase);
}
