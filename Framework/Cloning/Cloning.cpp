#include "Framework/Cloning/Cloning.h"

#include "Framework/Scene/Scene.h"

#include <algorithm>

namespace Framework::Cloning
{
MatrixList CloningSystem::s_cloneMatrices[2];
Vector<float> CloningSystem::s_randomTable;

ErrorCode CheckCloneCount(UInt64 perInput, UInt32 inputs, const char* what, UInt32& count)
{
    const UInt64 total = perInput * inputs; // both below 2^32: no overflow
    if (total > kMaxClonesPerEntity)
    {
        count = 0;
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "%s: %llu clones of %u inputs exceed the limit of %u (0x%x: %s)", what,
                       static_cast<unsigned long long>(perInput), inputs, kMaxClonesPerEntity,
                       ERROR_CODE_INVALID_ARGUMENT, GetErrorString(ERROR_CODE_INVALID_ARGUMENT));
    }
    count = static_cast<UInt32>(total);
    return ERROR_CODE_NONE;
}

ClonerComponentBase::ClonerComponentBase(const TypeRecord* typeRecord, const ObjectRef<Transform>& entity,
                                         CloningSystem* system)
    : System::ObserverComponent<Transform>(typeRecord), m_system(system), m_scene(Scene::FindOwningScene(entity))
{
    m_object = entity;
}

CloningSystem::CloningSystem() : SystemBase(&GetTypeRecord<CloningSystem>())
{
    m_linkedCloningSystem = this;
    // A set that cannot be allocated stays empty and grows on first use.
    m_components.reserve(kCapacity);
    m_lightClones.reserve(kCapacity);
    m_cameraClones.reserve(kCameraCapacity);
    m_instanceClones.reserve(kCapacity);
    m_transformClones.reserve(kCapacity);
}

CloningSystem::~CloningSystem()
{
    release();
    m_components.destroy();
    m_lightClones.destroy();
    m_cameraClones.destroy();
    m_instanceClones.destroy();
    m_transformClones.destroy();
}

void CloningSystem::release()
{
    m_components.clear();
    destroyAllClones();
}

ErrorCode CloningSystem::CreateRandomTable()
{
    if (!s_randomTable.isEmpty())
        return ERROR_CODE_NONE;
    if (!s_randomTable.resize(kRandomTableSize))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the clone random table (0x%x: %s)",
                       ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    // A 15-bit linear congruential sequence from seed 0, not the C library's rand(): its range
    // and sequence differ between platforms, and glibc's would put values far outside [0, 1].
    UInt32 state = 0;
    for (UInt32 k = 0; k < kRandomTableSize; ++k)
    {
        state = state * 214013u + 2531011u;
        const UInt32 value = (state >> 16) & 0x7FFFu;
        s_randomTable[k] = static_cast<float>(static_cast<double>(value) / 32767.0);
    }
    return ERROR_CODE_NONE;
}

ErrorCode CloningSystem::update(Scene& scene, float elapsedTime)
{
    if (m_scene != nullptr && m_scene != &scene)
        destroyAllClones();
    m_scene = &scene;

    PurgeDeadObservers<Transform>(m_components);

    // Entities that lost their last affector lose their clones; their sources show again.
    UInt32 i = 0;
    while (i < m_transformClones.size())
    {
        const UInt32 key = m_transformClones.keyAt(i);
        const ComponentList* list = m_components.find(key);
        if (list != nullptr && !list->isEmpty())
        {
            ++i;
            continue;
        }
        destroyClones<Light>(key);
        destroyClones<Camera>(key);
        destroyClones<Instance>(key);
        for (const ObjectRef<Transform>& transform : m_transformClones.begin()[i])
            scene.destroyObject(transform);
        m_transformClones.remove(key); // the last entry moves here
    }

    purgeStaleClones<Light>();
    purgeStaleClones<Camera>();
    purgeStaleClones<Instance>();

    // Without the table the random affectors could not run: no chain runs this frame.
    m_shortOfRoom = false;
    if (m_components.size() != 0 && (!s_randomTable.isEmpty() || CreateRandomTable() == ERROR_CODE_NONE))
        for (UInt32 k = 0; k < m_components.size(); ++k)
            runChain(scene, m_components.begin()[k], elapsedTime);
    m_toldShortOfRoom = m_shortOfRoom;
    return ERROR_CODE_NONE;
}

void CloningSystem::runChain(Scene& scene, ComponentList& list, float elapsedTime)
{
    // Affectors of equal priority keep the order in which they were attached.
    if (list.size() > 1)
        std::stable_sort(list.begin(), list.end(), System::PrecedesByPriority);

    UInt32 run = 0;
    ObjectRef<Transform> entity;
    for (const System::ComponentEntry& entry : list)
    {
        auto* affector = static_cast<ClonerComponentBase*>(entry.m_component);
        if (affector == nullptr)
            continue;
        // An entity of another scene has no place for clones in this one.
        const Transform* transform = affector->m_object.get();
        if (transform == nullptr || affector->m_object.m_slotMap != &scene.getPool<Transform>())
            continue;
        if (run == 0)
        {
            entity = affector->m_object;
            s_cloneMatrices[0].pushBack(transform->m_matrix);
        }
        MatrixList& input = s_cloneMatrices[run % 2];
        MatrixList& output = s_cloneMatrices[(run + 1) % 2];
        output.clear();
        const ErrorCode code = affector->apply(scene, input, output, elapsedTime);
        ++run;
        input.clear();
        if (code != ERROR_CODE_NONE)
        {
            FW_WARN("Cloner `%u' failed (0x%x: %s)", run - 1, code, GetErrorString(code));
            break;
        }
    }

    MatrixList& final = s_cloneMatrices[run % 2];
    if (entity.isValid())
        updateTransformClones(entity, final);
    s_cloneMatrices[0].clear();
    s_cloneMatrices[1].clear();
}
} // namespace Framework::Cloning
