#pragma once

#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneQueries.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"
#include "Framework/ThreadPool.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>

namespace Framework::Cloning
{
class CloningSystem;

// The clone list an affector reads and the one it writes: 4x4 matrices, column-major.
using MatrixList = Vector<glm::mat4>;

// The most clones one affector may make of an entity: a count past the scene's object pools
// could only fail, after allocating gigabytes of matrices on the way.
inline constexpr UInt32 kMaxClonesPerEntity = 131072;

// The clone count n x m of an affector that makes `perInput` clones of each of `inputs` matrices,
// computed in 64 bits. Reports and returns code 2 when it exceeds kMaxClonesPerEntity.
ErrorCode CheckCloneCount(UInt64 perInput, UInt32 inputs, const char* what, UInt32& count);

// f(i) for every i below n on the thread pool, in groups of `groupSize`; returns when all ran.
template <typename F>
void ParallelForEach(UInt32 n, UInt32 groupSize, F&& f)
{
    using Body = std::remove_reference_t<F>;
    ThreadPool::ParallelFor(n, groupSize, [](Body* body, UInt32 i) { (*body)(i); }, &f);
}

// One affector of a cloner: maps the entity's clone list to a new one. The observed object
// (m_object) is the entity Transform the affector is attached to.
class ClonerComponentBase : public System::ObserverComponent<Transform>
{
public:
    ClonerComponentBase(const TypeRecord* typeRecord, const ObjectRef<Transform>& entity, CloningSystem* system);

    // `outMatrices` is empty on entry; the affector sizes it and writes every element it adds.
    virtual ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) = 0;

    glm::mat4 m_matrix{1.0f}; // the affector transform, written by the node every frame
    CloningSystem* m_system;
    Scene* m_scene; // the scene whose Transform pool holds the entity; null when none does
};

// One cloned source object: its reference, the entity transform it hung from, and one clone per
// cloned transform (clone k hangs from cloned transform k).
template <typename T>
struct CloneGroup
{
    ObjectRef<T> m_source;
    ObjectRef<Transform> m_transform;
    Vector<ObjectRef<T>> m_clones;
};

// Once per frame, after the splines and before shading: every Transform with affectors gets its
// affectors run in priority order over a matrix list that starts with its own matrix. The final
// list becomes one cloned Transform per matrix, and the instances, cameras and lights hanging
// from the entity get one copy per cloned transform (a camera one at most); the sources carry
// OBJECT_FLAG_CLONED meanwhile, so they are neither drawn nor chosen.
class CloningSystem : public System::SystemBase
{
public:
    static constexpr UInt32 kCapacity = 131072;
    static constexpr UInt32 kCameraCapacity = 2048;
    static constexpr UInt32 kRandomTableSize = 0x400000;

    CloningSystem();
    ~CloningSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    // Deletes every component, then every clone.
    void release() override;

    // A new T(entity, this) at the end of the entity's affector list; null when the entity does
    // not resolve or no room can be had.
    template <typename T>
    T* createComponent(const ObjectRef<Transform>& entity)
    {
        return System::CreateComponent<T>(m_components, entity, this);
    }

    // The random value of item i under a seed: an entry of the shared table, in [0, 1]. The table
    // exists once a cloning update has seen a component.
    static UInt32 RandomIndex(UInt32 i, UInt32 seed)
    {
        return (i ^ (seed + 0x9E3779B9u + (i << 6) + (i >> 2))) & (kRandomTableSize - 1);
    }
    static float Random(UInt32 i, UInt32 seed) { return s_randomTable[RandomIndex(i, seed)]; }
    // Fills the table once, from a fixed 15-bit generator: the same values on every platform.
    static ErrorCode CreateRandomTable();

    Scene* m_scene = nullptr; // the scene of the last update; its clones are ours
    SparseSet<ComponentList> m_components;                    // by entity Transform id
    SparseSet<CloneGroup<Light>> m_lightClones;               // by source Light id
    SparseSet<CloneGroup<Camera>> m_cameraClones;             // by source Camera id
    SparseSet<CloneGroup<Instance>> m_instanceClones;         // by source Instance id
    SparseSet<Vector<ObjectRef<Transform>>> m_transformClones; // by entity Transform id
    // Some entity got fewer clones than matrices for want of room in this update; told once until
    // an update passes without.
    bool m_shortOfRoom = false;
    bool m_toldShortOfRoom = false;

    // The two sides of the affector chain, shared by every entity (one update runs at a time).
    static MatrixList s_cloneMatrices[2];
    static Vector<float> s_randomTable;

    // Clone groups: mirror a matrix list into cloned transforms, then the entity's groups.
    void updateTransformClones(const ObjectRef<Transform>& entity, const MatrixList& matrices);
    // Of the entity's sources, collected by updateTransformClones.
    template <typename T>
    void updateClones(const ObjectRef<Transform>& entity);
    // Dissolve every group whose entity is gone or has this id.
    template <typename T>
    void destroyClones(UInt32 entityId);
    // Dissolve every group whose source or entity is gone, or whose source hangs elsewhere now.
    template <typename T>
    void purgeStaleClones();
    // Every clone object of every kind; the sets are emptied and m_scene cleared.
    void destroyAllClones();

    template <typename T>
    SparseSet<CloneGroup<T>>& groupsOf();

private:
    // The entity's sources of a kind, in pool order, into the kind's scratch list.
    template <typename T>
    void collectSources(const ObjectRef<Transform>& entity);
    // How many of `wanted` clones the pool of T has room for, each with a copy of every collected
    // source of that kind.
    template <typename T>
    UInt32 countWholeClones(UInt32 wanted);
    template <typename T>
    void dissolveGroup(UInt32 key);
    template <typename T>
    void destroyClone(const ObjectRef<T>& clone);
    void runChain(Scene& scene, ComponentList& list, float elapsedTime);
};
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::ClonerComponentBase);
FW_TYPE_RECORD(Cloning::CloningSystem);
} // namespace Framework
