/*
 * Turns lists of distance-field components into one shader function per procedural object, once a
 * frame. The update sorts each object's list, then has its components refresh their blend,
 * transform and own snippets on the calling thread and gathers those that succeed into the
 * object's generation state. Two object lists that swap roles every frame show which objects have
 * lost their components, and those fall back to the empty field. The thread pool compiles the
 * states only after the swap, because each job looks its object up in the current list.
 */
#include "Framework/Procedurals/Procedurals.h"

#include "Framework/Procedurals/Internal/MeshField.h"

#include "Framework/Hash.h"
#include "Framework/MatrixComponents.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/ThreadPool.h"

#include <glm/ext/matrix_double4x4.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <string>

namespace Framework::Procedurals
{
namespace
{
using Internal::BINDING_NUMBER;
using Internal::BINDING_VECTOR;

// The blend of each CSG operation, by value.
constexpr const char* kBlendSnippets[ProceduralComponentBase::CSG_CUSTOM_CODE] = {
    "float main(in vec3 p, in float d1, in float d2) { return opUnion(d1, d2); }",
    "float main(in vec3 p, in float d1, in float d2) { return opSubtraction(d1, d2); }",
    "float main(in vec3 p, in float d1, in float d2) { return opIntersection(d1, d2); }",
    "float main(in vec3 p, in float d1, in float d2) { return opSmoothUnion(d1, d2, SmoothingAmount); }",
    "float main(in vec3 p, in float d1, in float d2) { return opSmoothSubtraction(d1, d2, SmoothingAmount); }",
    "float main(in vec3 p, in float d1, in float d2) { return opSmoothIntersection(d1, d2, SmoothingAmount); }",
    "float main(in vec3 p, in float d1, in float d2) { return mix(d1, d2, MorphAmount); }",
};
// A component that cannot blend leaves what came before it unchanged, in the signature its
// caller uses, so the object's text stays whole.
constexpr const char kKeepBlend[] = "float main(in vec3 p, in float d1, in float d2) { return d2; }";
// Stands in when the transform parameters cannot be allocated, so it must not name any of them.
constexpr const char kIdentityTransform[] = "vec3 main(in vec3 p) { return p; }";
// Each TransformN carries column N of the inverse placement in xyz and one component of its
// translation in w, so three vectors are enough; the constant bottom row 0, 0, 0, 1 is written
// into the text.
constexpr const char kTransformSnippet[] =
    "vec3 main(in vec3 p) { return (mat4(vec4(Transform1.xyz, 0.0f), vec4(Transform2.xyz, 0.0f), "
    "vec4(Transform3.xyz, 0.0f), vec4(Transform1.w, Transform2.w, Transform3.w, 1.0f)) * vec4(p, 1.0f)).xyz; }";

// Gives an object that has lost its components the empty field; its resources go with them.
void ResetToEmptyField(const ObjectRef<Procedural>& object)
{
    const Procedural* record = object.get();
    if (record == nullptr || record->m_id == ObjectBase::INVALID_ID)
        return;
    MaterialShaderEntry* entry = Scene::GetProceduralShaderEntry(record->m_id);
    if (entry == nullptr)
        return;
    // The empty field reads no parameters, so the constants, buffers and volumes of the former
    // tree can be dropped with it.
    entry->m_shader.create(kEmptyFieldShader, "main"); // reported inside
    entry->m_constants.clear();
    entry->m_buffers.clear();
    entry->m_volumes.clear();
}
} // namespace

const char kEmptyFieldShader[] = "float main(in vec3 p)\r\n{\r\n    return 1e9f;\r\n}\r\n";

// ---------------------------------------------------------------------------------------------
// ProceduralComponentBase

ProceduralComponentBase::ProceduralComponentBase(const ObjectRef<Procedural>& entity, ProceduralSystem* system,
                                                 const TypeRecord* typeRecord)
    : System::ObserverComponent<Procedural>(typeRecord), m_system(system), m_scene(Scene::FindOwningScene(entity))
{
    m_object = entity;
}

ProceduralComponentBase::~ProceduralComponentBase() = default;

ErrorCode ProceduralComponentBase::installState(Scene& scene)
{
    // Only custom code needs a hash: a built-in blend is fully identified by its mode, so editing
    // unused custom code causes no rebuild.
    const UInt64 codeHash = m_csg == CSG_CUSTOM_CODE ? HashName(m_csgCustomCode.c_str()) : 0;
    if (m_csgShader.isEmpty() || m_csg != m_csgShaderMode || codeHash != m_csgCodeHash)
    {
        FW_TRY(compileCSGShader());
        // Stored only after a successful build. A failed one leaves the old hash and mode in
        // place, so the mismatch triggers another attempt on the next update.
        m_csgCodeHash = codeHash;
    }
    // mix(d1, d2, a) yields d2 at a = 1, hence the flip: a morph amount of 0 keeps what came
    // before, 1 gives this component's distance. Smoothing is scaled down, so the default 1.0
    // reaches the snippet as 0.1.
    if (m_csgBindings.m_count != 0)
        m_csgBindings.m_data[0].setNumber(m_csg == CSG_MORPH ? 1.0f - m_morphAmount : m_smoothingAmount * 0.1f);
    // The text never depends on the placement, so one build serves the component's whole life;
    // only the values below change.
    if (m_transformShader.isEmpty())
        FW_TRY(compileTransformShader());
    if (m_transformBindings.m_count > 2)
    {
        // The snippet takes the point into the component's frame: the inverse of its placement.
        glm::mat4 placement;
        RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, placement);
        // Inverted in double precision to limit rounding error, then narrowed to the floats the
        // parameters hold.
        const glm::mat4 inverse(glm::inverse(glm::dmat4(placement)));
        Internal::Binding* b = m_transformBindings.m_data;
        // glm indexes columns first, so inverse[3] is the translation. A component moved by (2, 0,
        // 0) without rotation or scale gets Transform1 = (1, 0, 0, -2), which takes the point (2,
        // 0, 0) to its local origin.
        b[0].setVector(inverse[0].x, inverse[0].y, inverse[0].z, inverse[3].x);
        b[1].setVector(inverse[1].x, inverse[1].y, inverse[1].z, inverse[3].y);
        b[2].setVector(inverse[2].x, inverse[2].y, inverse[2].z, inverse[3].z);
    }
    return installComponentState(scene);
}

ErrorCode ProceduralComponentBase::compileCSGShader()
{
    m_csgBindings.clear();
    // Relies on the enum order: the values from CSG_SMOOTH_UNION to CSG_MORPH, 3 to 6, are the
    // blends that take one number.
    const bool smooth = m_csg >= CSG_SMOOTH_UNION && m_csg <= CSG_MORPH;
    if (!m_csgBindings.grow(smooth ? 1 : 0))
    {
        if (const ErrorCode code = m_csgShader.create(kKeepBlend, "main"); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, "m_csgShader.create(shaderSource)");
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate CSG shader bindings");
    }
    if (smooth)
        m_csgBindings.m_data[0].reset(m_csg == CSG_MORPH ? "MorphAmount" : "SmoothingAmount", BINDING_NUMBER);

    std::string shaderSource;
    // The custom code becomes the function's body, so it must return a float itself and can use p,
    // d1 and d2.
    if (m_csg == CSG_CUSTOM_CODE)
        shaderSource = "float main(in vec3 p, in float d1, in float d2) { " + m_csgCustomCode + " }";
    else if (m_csg >= CSG_UNION && m_csg < CSG_CUSTOM_CODE)
        shaderSource = kBlendSnippets[m_csg];
    else
    {
        FW_WARN("CSG operation %d is none of the %u known: the component leaves the distance before it unchanged "
                "(0x%x: %s)",
                m_csg, static_cast<UInt32>(CSG_COUNT), ERROR_CODE_INVALID_ARGUMENT,
                GetErrorString(ERROR_CODE_INVALID_ARGUMENT));
        shaderSource = kKeepBlend;
    }
    if (const ErrorCode code = m_csgShader.create(shaderSource.c_str(), "main"); code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "m_csgShader.create(shaderSource)");
    // Recorded for an unknown operation too, so its warning appears once per change of value and
    // not every frame.
    m_csgShaderMode = m_csg;
    return ERROR_CODE_NONE;
}

ErrorCode ProceduralComponentBase::compileTransformShader()
{
    m_transformBindings.clear();
    if (!m_transformBindings.grow(3))
    {
        if (const ErrorCode code = m_transformShader.create(kIdentityTransform, "main"); code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, "m_transformShader.create(shaderSource)");
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate transform shader bindings");
    }
    // These names must match the ones in kTransformSnippet, and their order the indices
    // installState writes to.
    m_transformBindings.m_data[0].reset("Transform1", BINDING_VECTOR);
    m_transformBindings.m_data[1].reset("Transform2", BINDING_VECTOR);
    m_transformBindings.m_data[2].reset("Transform3", BINDING_VECTOR);
    if (const ErrorCode code = m_transformShader.create(kTransformSnippet, "main"); code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "m_transformShader.create(shaderSource)");
    return ERROR_CODE_NONE;
}

// ---------------------------------------------------------------------------------------------
// ProceduralSystem

ProceduralSystem::ProceduralSystem() : SystemBase(&GetTypeRecord<ProceduralSystem>())
{
    // A set that cannot be allocated stays empty and grows on first use.
    m_states.reserve(kCapacity);
    m_components.reserve(kCapacity);
    m_objects[0].reserve(kCapacity);
    m_objects[1].reserve(kCapacity);
}

ProceduralSystem::~ProceduralSystem()
{
    // Must come before the sets are destroyed, as it walks the current object list to reset the
    // shader entries.
    release();
    m_components.destroy();
    m_states.destroy();
    m_objects[0].destroy();
    m_objects[1].destroy();
}

void ProceduralSystem::release()
{
    m_components.clear();
    // An index above 1 names no list, so no object counts as kept and all current ones get the
    // empty field.
    resetCurrentObjects(~0u);
    m_objects[0].clear();
    m_objects[1].clear();
}

ErrorCode ProceduralSystem::ReleaseScratchResources() { return Internal::MeshFieldScratch::Release(); }

// Every object of the current list that is not in list `keptList` gets the empty field; the
// current list is emptied.
void ProceduralSystem::resetCurrentObjects(UInt32 keptList)
{
    SparseSet<ObjectRef<Procedural>>& current = m_objects[m_currentObjects];
    // The range test comes first because it keeps an out-of-range index from reaching the
    // two-element array.
    for (UInt32 i = 0; i < current.size(); ++i)
        if (keptList > 1 || m_objects[keptList].find(current.keyAt(i)) == nullptr)
            ResetToEmptyField(current.begin()[i]);
    current.clear();
}

ErrorCode ProceduralSystem::update(Scene& scene, float)
{
    // Runs first, so that an object whose last component died is missing from the next list and
    // gets reset below.
    PurgeDeadObservers<Procedural>(m_components);
    // Flips between 0 and 1.
    const UInt32 next = 1 - m_currentObjects;
    m_objects[next].clear();

    for (UInt32 i = 0; i < m_components.size(); ++i)
    {
        ComponentList& list = m_components.begin()[i];
        // Stable, so components of equal priority keep their order and the text its identity.
        std::stable_sort(list.begin(), list.end(), System::PrecedesByPriority);
        const UInt32 key = m_components.keyAt(i);
        Internal::ProceduralState* state = m_states.find(key);
        if (state == nullptr && (state = m_states.emplace(key)) == nullptr)
            continue; // reported by the set
        state->m_components.clear();
        state->m_generatedSource.clear();
        bool listed = false;
        for (const System::ComponentEntry& entry : list)
        {
            auto* component = static_cast<ProceduralComponentBase*>(entry.m_component);
            if (component == nullptr || !component->m_object.isValid())
                continue;
            if (!listed)
            {
                // Listed before its components are installed, so an object whose components all
                // fail this frame still counts as having some and is not reset to the empty field.
                if (ObjectRef<Procedural>* object = m_objects[next].emplace(key))
                    *object = component->m_object;
                listed = true;
            }
            // A component that fails (reported) sits this frame out; the others of its object
            // and every other object go on.
            if (const ErrorCode code = component->installState(scene); code != ERROR_CODE_NONE)
            {
                FW_CALL_FAILED(code, "(*it2).installState(scene)");
                continue;
            }
            // Pushed in priority order, which decides what each blend receives as the distance
            // before it.
            state->m_components.pushBack(component);
        }
    }
    // Objects move between the lists only once every list is through, so none falls between.
    resetCurrentObjects(next);
    // Has to precede the parallel step: compileObject searches the list this index selects.
    m_currentObjects = next;

    ThreadPool::ParallelFor(
        m_components.size(), 1, [](ProceduralSystem* system, UInt32 i) { system->compileObject(i); }, this);

    // The gathered component pointers are good for this update only, as components may be
    // destroyed before the next one. The states themselves stay for reuse.
    for (UInt32 i = 0; i < m_components.size(); ++i)
        if (Internal::ProceduralState* state = m_states.find(m_components.keyAt(i)))
        {
            state->m_components.clear();
            state->m_generatedSource.clear();
        }
    return ERROR_CODE_NONE;
}

// Runs on pool threads, one job per list. It only looks up entries in the shared sets and compiles
// the state of its own key, so no two jobs work on the same state. An object with no live
// component is absent from the current list and is skipped.
void ProceduralSystem::compileObject(UInt32 listIndex)
{
    const UInt32 key = m_components.keyAt(listIndex);
    Internal::ProceduralState* state = m_states.find(key);
    const ObjectRef<Procedural>* object = m_objects[m_currentObjects].find(key);
    // Failures are reported inside; the object keeps its previous shader.
    if (state != nullptr && object != nullptr)
        state->compile(*this, *object);
}
} // namespace Framework::Procedurals
