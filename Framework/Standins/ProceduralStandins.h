#pragma once
// STAND-IN for the engine systems of procedural content that the runtime owns (real names, base
// and slot order, doing nothing) and the procedural system's static scratch buffers. Delete each
// when it lands; see README.md.

#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

namespace Framework::Splines
{
class SplineSystem : public System::SystemBase
{
public:
    SplineSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Splines

namespace Framework
{
FW_TYPE_RECORD(Splines::SplineSystem);
} // namespace Framework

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

namespace Framework::Shading
{
class ShadingSystem : public System::SystemBase
{
public:
    ShadingSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Shading

namespace Framework
{
FW_TYPE_RECORD(Shading::ShadingSystem);
} // namespace Framework

namespace Framework::Texturing
{
class TexturingSystem : public System::SystemBase
{
public:
    TexturingSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Texturing

namespace Framework
{
FW_TYPE_RECORD(Texturing::TexturingSystem);
} // namespace Framework

namespace Framework::Geometry
{
class GeometrySystem : public System::SystemBase
{
public:
    GeometrySystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::GeometrySystem);
} // namespace Framework

namespace Framework::Procedurals
{
class ProceduralSystem : public System::SystemBase
{
public:
    ProceduralSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;

    static ErrorCode ReleaseScratchResources();
};
} // namespace Framework::Procedurals

namespace Framework
{
FW_TYPE_RECORD(Procedurals::ProceduralSystem);
} // namespace Framework
