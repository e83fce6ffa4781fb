#pragma once

#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Procedurals/Internal/ProceduralState.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/SceneQueries.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

#include <glm/vec3.hpp>

#include <string>

namespace Framework::Procedurals
{
class ProceduralSystem;

// One node of a signed distance field: its own snippet (a distance, or a change of the point
// for the components nested in it), the blend of its distance into what the components before
// it in its object's list made, and the transform of the point into its local frame. m_object is
// the procedural object whose list holds the component; m_child is the object whose components
// are nested in it.
class ProceduralComponentBase : public System::ObserverComponent<Procedural>
{
public:
    // d1 is this component's distance (with its children's), d2 what came before it.
    enum CSG : Int32
    {
        CSG_UNION = 0,
        CSG_SUBTRACTION = 1, // this component carved out of what came before
        CSG_INTERSECTION = 2,
        CSG_SMOOTH_UNION = 3,
        CSG_SMOOTH_SUBTRACTION = 4,
        CSG_SMOOTH_INTERSECTION = 5,
        CSG_MORPH = 6,
        CSG_CUSTOM_CODE = 7,
        CSG_COUNT = 8, // also "no blend built yet"
    };

    ProceduralComponentBase(const ObjectRef<Procedural>& entity, ProceduralSystem* system,
                            const TypeRecord* typeRecord);
    ~ProceduralComponentBase() override;

    // Per class: keeps m_shader and its parameter values current (main thread, every frame).
    virtual ErrorCode installComponentState(Scene& scene) = 0;

    // Keeps the blend and transform snippets current and writes their values, then the class's
    // own upkeep.
    ErrorCode installState(Scene& scene);
    ErrorCode compileCSGShader();
    ErrorCode compileTransformShader();

    // Only components with all three snippets take part in their object's distance function.
    bool isValid() const { return !m_shader.isEmpty() && !m_csgShader.isEmpty() && !m_transformShader.isEmpty(); }

    ObjectRef<Procedural> m_child;
    ProceduralSystem* m_system;
    Scene* m_scene; // the scene whose pool holds m_object; null when none does
    Int32 m_csg = CSG_UNION;
    std::string m_csgCustomCode;
    float m_smoothingAmount = 1.0f;
    float m_morphAmount = 0.5f;
    bool m_invertSignedDistance = false;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y, Z
    glm::vec3 m_scale{1.0f};
    Rendering::Shader m_shader;
    Internal::Bindings m_shaderBindings;
    Int32 m_csgShaderMode = CSG_COUNT; // the m_csg that m_csgShader was built for
    Rendering::Shader m_csgShader;
    UInt64 m_csgCodeHash = 0; // of m_csgCustomCode at the last build; 0 for built-in blends
    Internal::Bindings m_csgBindings;
    Rendering::Shader m_transformShader;
    Internal::Bindings m_transformBindings;
};

// The distance function of a procedural object whose components all went: 1e9 everywhere.
extern const char kEmptyFieldShader[];

// Once per frame: every component refreshes its snippets, then every procedural object with
// components gets its tree compiled, on the thread pool, into one distance function
// "float main(in vec3 p)" in the scene's procedural shader registry. An object that lost its
// last component gets the empty field.
class ProceduralSystem : public System::SystemBase
{
public:
    static constexpr UInt32 kCapacity = 0x8000;

    ProceduralSystem();
    ~ProceduralSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    void release() override;

    // The mesh field's shared scratch buffers, at shut-down.
    static ErrorCode ReleaseScratchResources();

    // A new T(object, this) at the end of the object's list; null (nothing reported) when the
    // object does not resolve or has no id, or when the pool or the list cannot grow.
    template <typename T>
    T* createComponent(const ObjectRef<Procedural>& object)
    {
        return System::CreateComponent<T>(m_components, object, this);
    }

    // The per-object job of the parallel step.
    void compileObject(UInt32 listIndex);

    // Per object id: its generation state, kept for the system's life.
    SparseSet<Internal::ProceduralState> m_states;
    // Per object id, its components {component, pooled deleter}.
    SparseSet<ComponentList> m_components;
    // Objects that had live components in the previous update (current) and in this one.
    SparseSet<ObjectRef<Procedural>> m_objects[2];
    UInt32 m_currentObjects = 0;

private:
    void resetCurrentObjects(UInt32 keptList);
};
} // namespace Framework::Procedurals

namespace Framework
{
FW_TYPE_RECORD(Procedurals::ProceduralComponentBase);
FW_ENUM_TYPE_RECORD(Procedurals::ProceduralComponentBase::CSG);
FW_TYPE_RECORD(Procedurals::ProceduralSystem);
} // namespace Framework
