#pragma once
// STAND-IN: the cloning system, an engine system with empty clone groups; replaced when cloning lands.

#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

namespace Framework::Cloning
{
// One cloned source object: its reference, the transform it hung from, and one clone per
// cloned transform.
template <typename T>
struct CloneGroup
{
    ObjectRef<T> m_source;
    ObjectRef<Transform> m_transform;
    Vector<ObjectRef<T>> m_clones;
};

class CloningSystem : public System::SystemBase
{
public:
    CloningSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;

    // Keyed by the source object's id; filled by the cloning update once it lands (tests fill them).
    SparseSet<CloneGroup<Light>> m_lightClones;
    SparseSet<CloneGroup<Instance>> m_instanceClones;
};
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::CloningSystem);
} // namespace Framework
