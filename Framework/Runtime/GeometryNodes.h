#pragma once
// STAND-IN: the geometry entity node base, with the object lists other families read; replaced when the geometry nodes land.

#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

namespace Framework::Runtime
{
// A geometry entity: the meshes it made and one instance per mesh, in the same order.
class GeometryEntityNodeBase : public NodeBase
{
public:
    explicit GeometryEntityNodeBase(const TypeRecord& typeRecord)
        : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_GEOMETRY)
    {
    }

    Vector<ObjectRef<Mesh>> m_meshObjects;
    Vector<ObjectRef<Instance>> m_instanceObjects;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::GeometryEntityNodeBase);
} // namespace Framework
