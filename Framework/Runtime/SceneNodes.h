#pragma once

#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
// An entity that owns one Transform in the runtime's scene and writes its matrix every frame;
// other nodes hang their objects from it or read its box.
class SceneEntityNodeBase : public NodeBase
{
public:
    explicit SceneEntityNodeBase(const TypeRecord& typeRecord);
    ~SceneEntityNodeBase();

    // Keeps the Transform: made once in the runtime's scene, released when the node is disabled
    // or runs in another scene.
    void createObject(APIBase& runtime);
    ErrorCode releaseObject();
    // The box that holds the cube [-1, 1]^3 under the Transform's matrix (w = 1); the cube
    // itself while the node has no Transform.
    void getBounds(glm::vec4& boundsMin, glm::vec4& boundsMax) const;

    UInt32 m_objectFlags = 0;
    Scene* m_objectScene = nullptr;
    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
    ObjectRef<Transform> m_transformObject;
};

class TransformNode : public SceneEntityNodeBase
{
public:
    TransformNode();
    void update(APIBase& runtime) override;
};

// A box whose Transform maps the cube [-1, 1]^3 onto the box around the instances of the
// linked geometry nodes, grown by m_scale and m_boxSize and moved by m_translate.
class BoundingBoxNode : public SceneEntityNodeBase
{
public:
    BoundingBoxNode();
    void update(APIBase& runtime) override;

    float m_boxSize = 1.0f;
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes{CONNECTOR_MODE_MULTIPLE};
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::SceneEntityNodeBase);
FW_TYPE_RECORD(Runtime::TransformNode);
FW_TYPE_RECORD(Runtime::BoundingBoxNode);
} // namespace Framework
