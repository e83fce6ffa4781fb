#pragma once

#include "Framework/Scene/SceneConfig.h"
#include "Framework/Scene/SlotMap.h"
#include "Framework/TypeRecord.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace Framework::Particles
{
class ParticleBuffers;
}

namespace Framework
{
// The head of every scene record. A copy is a new object and gets its id from its kind's id
// pool, so copies leave m_id alone; a move is the same object shifting inside its pool and
// takes the id along, leaving none behind.
struct ObjectBase
{
    static constexpr UInt32 INVALID_ID = 0xFFFFFFFF;

    const TypeRecord* m_typeRecord;
    UInt32 m_id = INVALID_ID;
    // Keeps the head at 16 bytes: without it the compiler packs a record's first field into
    // the head's tail padding and the Camera layout the renderer relies on shifts.
    UInt32 m_reserved = 0;

    explicit ObjectBase(const TypeRecord* typeRecord) : m_typeRecord(typeRecord) {}
    ObjectBase(const ObjectBase& other) : m_typeRecord(other.m_typeRecord) {}
    ObjectBase(ObjectBase&& other) noexcept : m_typeRecord(other.m_typeRecord), m_id(other.m_id)
    {
        other.m_id = INVALID_ID;
    }
    ObjectBase& operator=(const ObjectBase& other)
    {
        m_typeRecord = other.m_typeRecord;
        return *this;
    }
    ObjectBase& operator=(ObjectBase&& other) noexcept
    {
        if (this != &other)
        {
            m_typeRecord = other.m_typeRecord;
            m_id = other.m_id;
            other.m_id = INVALID_ID;
        }
        return *this;
    }
};

// Bits shared by the flag words of Instance, Camera and Light: neither kind of object is
// drawn or chosen as the active camera.
enum : UInt32
{
    OBJECT_FLAG_HIDDEN = 1u << 0, // its node is disabled or its layer inactive
    OBJECT_FLAG_CLONED = 1u << 1, // clones stand in for it
};

constexpr UInt32 WithFlagBit(UInt32 flags, UInt32 bit, bool value)
{
    return value ? (flags | 1u << bit) : (flags & ~(1u << bit));
}

struct Transform;
struct Material;
struct Texture;

struct Transform : ObjectBase
{
    glm::mat4 m_matrix{1.0f};
    glm::mat4 m_previousMatrix{1.0f};

    Transform();
};

struct Mesh : ObjectBase
{
    enum : UInt32
    {
        MESH_FLAG_STOCHASTIC_DISSOLVE = 1u << 0,
        // The GPU writes this mesh's geometry inside m_boundsMin..m_boundsMax (a field meshed on
        // a grid spanning that box). Its render instance is unbounded all the same, like that of
        // every mesh the GPU writes; culling that can see the mesh may use the box instead.
        MESH_FLAG_GENERATED_IN_BOUNDS = 1u << 1,
    };

    UInt32 m_flags = 0;
    UInt32 m_firstIndex = 0;
    UInt32 m_baseVertex = 0;
    UInt32 m_indexCount = 0;
    // The vertices the mesh really has: its vertex block may be longer, rounded up to the
    // store's alignment, and kernels that walk the vertices must not read past the data.
    UInt32 m_vertexCount = 0;
    ObjectRef<Material> m_material;
    UInt32 m_renderPass = 0;
    glm::vec3 m_boundsMin{0.0f};
    glm::vec3 m_boundsMax{0.0f};
    glm::mat4 m_matrix{1.0f};
    glm::mat4 m_previousMatrix{1.0f};

    Mesh();
};

struct Instance : ObjectBase
{
    enum : UInt32
    {
        INSTANCE_FLAG_RAYTRACED = 1u << 2,
        INSTANCE_FLAG_SHADOW_CASTER = 1u << 3,
    };

    UInt32 m_flags = INSTANCE_FLAG_RAYTRACED | INSTANCE_FLAG_SHADOW_CASTER;
    ObjectRef<Mesh> m_mesh;
    ObjectRef<Transform> m_transform;

    Instance();
    // The transform's matrix (identity without one) times the mesh's local matrix, when it has a mesh.
    glm::mat4 getWorldMatrix() const;
};

struct Camera : ObjectBase
{
    enum Type : UInt32
    {
        CAMERA_TYPE_PERSPECTIVE = 0,
        CAMERA_TYPE_ORTHOGRAPHIC = 1,
    };

    Type m_type = CAMERA_TYPE_PERSPECTIVE;
    UInt32 m_flags = 0; // bit 2 is set by every writer
    glm::vec3 m_eye{0.0f, 0.0f, 0.0f};
    glm::vec3 m_target{0.0f, 0.0f, -1.0f};
    glm::vec3 m_up{0.0f, 1.0f, 0.0f};
    float m_aspectRatio = 16.0f / 9.0f;
    float m_fieldOfView = 0.6981317f; // 40 degrees, vertical
    float m_near = 0.1f;
    float m_far = 10000.0f;
    ObjectRef<Transform> m_transform;

    Camera();
    void setFlag(UInt32 bit, bool value) { m_flags = WithFlagBit(m_flags, bit, value); }
};

struct Light : ObjectBase
{
    enum Type : UInt32
    {
        LIGHT_TYPE_POINT = 0,
        LIGHT_TYPE_SPOT = 1,
        LIGHT_TYPE_DIRECTIONAL = 2,
        LIGHT_TYPE_AREA = 3,
    };
    enum : UInt32
    {
        LIGHT_FLAG_SHADOW_CASTER = 1u << 2,
        LIGHT_FLAG_TWO_SIDED = 1u << 3,
    };

    Type m_type = LIGHT_TYPE_POINT;
    UInt32 m_flags = 0;
    float m_spotInnerAngle = 0.0f;           // full cone angle, radians
    float m_spotOuterAngle = 1.5707964f;     // full cone angle, radians
    float m_innerRadius = 10.0f;
    float m_outerRadius = 50.0f;
    glm::vec3 m_color{5.0f, 5.0f, 5.0f}; // colour times intensity
    glm::mat4 m_matrix{1.0f};
    ObjectRef<Transform> m_transform;
    UInt32 m_shadowMapSize = 2048;
    float m_shadowMapSplit = 0.975f;
    float m_shadowMapDepthOffset = 1.0f;

    Light();
    // Hidden or cloned; else unlit (no colour component above 0) unless it casts shadows.
    bool isInactive() const;
    // The transform's matrix (identity without one) times the light's local matrix.
    glm::mat4 getWorldMatrix() const;
};

struct Material : ObjectBase
{
    enum : UInt32
    {
        MATERIAL_FLAG_DOUBLE_SIDED = 1u << 0,
    };

    UInt32 m_flags = 0;
    glm::vec3 m_albedo{0.7f, 0.7f, 0.7f};
    glm::vec3 m_emissivity{0.0f};
    float m_metallicity = 0.0f;
    float m_roughness = 0.3f;
    float m_opacity = 1.0f;
    ObjectRef<Texture> m_albedoMap;
    ObjectRef<Texture> m_emissivityMap;
    ObjectRef<Texture> m_metallicityMap;
    ObjectRef<Texture> m_roughnessMap;
    ObjectRef<Texture> m_normalMap;
    ObjectRef<Texture> m_aoMap;

    Material();
    void setFlag(UInt32 bit, bool value) { m_flags = WithFlagBit(m_flags, bit, value); }
};

struct Emitter : ObjectBase
{
    enum Timestep : UInt32
    {
        TIMESTEP_DELTA = 0,
        TIMESTEP_FIXED = 1,
    };

    float m_priority = 0.0f;
    Timestep m_timestep = TIMESTEP_DELTA;
    float m_timeScale = 1.0f;

    Emitter();
    // Entry m_id of the process-wide table of particle buffers; null for an id past the table
    // (or none), which then gets no particles.
    Particles::ParticleBuffers* getParticleBuffers() const;
};

struct Sky : ObjectBase
{
    float m_intensity = 1.0f;
    float m_rayleigh = 1.0f;
    float m_mieCoefficient = 0.005f;
    float m_mieDirectional = 0.8f;
    float m_turbidity = 2.0f;
    float m_sunAzimuth = 0.025f;  // [0, 1] -> (value - 0.5) x 2 pi
    float m_sunElevation = 0.0f;  // [0, 1] -> (value - 0.5) x pi
    ObjectRef<Texture> m_hdriMap; // equirectangular; the procedural sky is used without it

    Sky();
    // Whether lighting rendered from `other` no longer fits `sky`: another map, or another
    // procedural setting while the map is not in the texture cache. The intensity never counts;
    // a NaN setting always does.
    static bool differs(const Sky& sky, const Sky& other);
};

// One cubic Bezier segment of a spline.
struct CurveSegment
{
    glm::vec3 m_points[4];
};

struct Curve : ObjectBase
{
    Vector<CurveSegment> m_segments;
    Vector<glm::vec2> m_segmentParameters; // per segment: the tangents' fourth component at both ends
    float m_splineLength = 10.0f;

    Curve();
    // A copy duplicates both lists; a move takes them along.
    Curve(const Curve& other);
    Curve(Curve&& other) noexcept = default;
    Curve& operator=(const Curve& other);
    Curve& operator=(Curve&& other) noexcept = default;
    ~Curve() = default;
};

struct Texture : ObjectBase
{
    static constexpr UInt32 NO_CACHE_INDEX = 0xFFFFFFFF;
    enum : UInt32
    {
        TEXTURE_FLAG_TRANSPARENT = 1u << 0,
        TEXTURE_FLAG_COMPRESSED = 1u << 1,
    };

    UInt32 m_flags = 0;
    UInt32 m_cacheIndex = NO_CACHE_INDEX; // array number << 16 | slice
    UInt32 m_width = 0;
    UInt32 m_height = 0;
    UInt32 m_bitsPerChannel = 0;
    UInt32 m_channelCount = 0;
    void* m_imageData = nullptr; // C heap, freed by the destroy callback of whoever made the texture

    Texture();
};

// Kinds whose data lives in side tables indexed by the object id.
struct Animation : ObjectBase
{
    Animation();
    // Seconds: the earliest first key (never above 0) and the latest last key (never below 0).
    float getStartTime() const;
    float getEndTime() const;
};
struct LUT : ObjectBase
{
    LUT();
};
struct Procedural : ObjectBase
{
    Procedural();
};
struct Sound : ObjectBase
{
    Sound();
};
struct Video : ObjectBase
{
    Video();
};


FW_TYPE_RECORD(ObjectBase);
FW_TYPE_RECORD(Animation);
FW_TYPE_RECORD(Camera);
FW_TYPE_RECORD(Curve);
FW_TYPE_RECORD(Emitter);
FW_TYPE_RECORD(Instance);
FW_TYPE_RECORD(Light);
FW_TYPE_RECORD(LUT);
FW_TYPE_RECORD(Material);
FW_TYPE_RECORD(Mesh);
FW_TYPE_RECORD(Procedural);
FW_TYPE_RECORD(Sky);
FW_TYPE_RECORD(Sound);
FW_TYPE_RECORD(Texture);
FW_TYPE_RECORD(Transform);
FW_TYPE_RECORD(Video);
FW_ENUM_TYPE_RECORD(Camera::Type);
FW_ENUM_TYPE_RECORD(Emitter::Timestep);
FW_ENUM_TYPE_RECORD(Light::Type);

// Each record carries its kind's type record; out of class, after the records exist.
inline Animation::Animation() : ObjectBase(&GetTypeRecord<Animation>()) {}
inline Camera::Camera() : ObjectBase(&GetTypeRecord<Camera>()) {}
inline Curve::Curve() : ObjectBase(&GetTypeRecord<Curve>()) {}
inline Emitter::Emitter() : ObjectBase(&GetTypeRecord<Emitter>()) {}
inline Instance::Instance() : ObjectBase(&GetTypeRecord<Instance>()) {}
inline Light::Light() : ObjectBase(&GetTypeRecord<Light>()) {}
inline LUT::LUT() : ObjectBase(&GetTypeRecord<LUT>()) {}
inline Material::Material() : ObjectBase(&GetTypeRecord<Material>()) {}
inline Mesh::Mesh() : ObjectBase(&GetTypeRecord<Mesh>()) {}
inline Procedural::Procedural() : ObjectBase(&GetTypeRecord<Procedural>()) {}
inline Sky::Sky() : ObjectBase(&GetTypeRecord<Sky>()) {}
inline Sound::Sound() : ObjectBase(&GetTypeRecord<Sound>()) {}
inline Texture::Texture() : ObjectBase(&GetTypeRecord<Texture>()) {}
inline Transform::Transform() : ObjectBase(&GetTypeRecord<Transform>()) {}
inline Video::Video() : ObjectBase(&GetTypeRecord<Video>()) {}

// Per-kind facts in pool order: the position in a scene, the per-scene and combined
// capacities and the type record (whose hash keys callbacks and metadata).
template <typename T>
struct SceneObjectKind;

#define ZORVA_SCENE_OBJECT_KIND(Kind, kindIndex, CONFIG)                                   \
    template <>                                                                            \
    struct SceneObjectKind<Kind>                                                           \
    {                                                                                      \
        static constexpr UInt32 INDEX = kindIndex;                                         \
        static constexpr UInt32 CAPACITY = SceneConfig::MAX_##CONFIG##_COUNT;              \
        static constexpr UInt32 COMBINED_CAPACITY = SceneConfig::MAX_##CONFIG##_COUNT_COMBINED; \
        static constexpr const TypeRecord& Record() { return GetTypeRecord<Kind>(); }                   \
    };

ZORVA_SCENE_OBJECT_KIND(Animation, 0, ANIMATION)
ZORVA_SCENE_OBJECT_KIND(Camera, 1, CAMERA)
ZORVA_SCENE_OBJECT_KIND(Curve, 2, CURVE)
ZORVA_SCENE_OBJECT_KIND(Emitter, 3, EMITTER)
ZORVA_SCENE_OBJECT_KIND(Instance, 4, INSTANCE)
ZORVA_SCENE_OBJECT_KIND(Light, 5, LIGHT)
ZORVA_SCENE_OBJECT_KIND(LUT, 6, LUT)
ZORVA_SCENE_OBJECT_KIND(Material, 7, MATERIAL)
ZORVA_SCENE_OBJECT_KIND(Mesh, 8, MESH)
ZORVA_SCENE_OBJECT_KIND(Procedural, 9, PROCEDURAL)
ZORVA_SCENE_OBJECT_KIND(Sky, 10, SKY)
ZORVA_SCENE_OBJECT_KIND(Sound, 11, SOUND)
ZORVA_SCENE_OBJECT_KIND(Texture, 12, TEXTURE)
ZORVA_SCENE_OBJECT_KIND(Transform, 13, TRANSFORM)
ZORVA_SCENE_OBJECT_KIND(Video, 14, VIDEO)
#undef ZORVA_SCENE_OBJECT_KIND

// The kinds in pool order: the order of a scene's pools, of Scene::clear and of the id pools.
template <typename... Kinds>
struct SceneObjectKindList
{
    static constexpr UInt32 COUNT = sizeof...(Kinds);

    // Calls f.template operator()<Kind>() for every kind in pool order.
    template <typename F>
    static void ForEach(F&& f)
    {
        (f.template operator()<Kinds>(), ...);
    }
};
using SceneObjectKinds = SceneObjectKindList<Animation, Camera, Curve, Emitter, Instance, Light, LUT, Material, Mesh,
                                             Procedural, Sky, Sound, Texture, Transform, Video>;

inline constexpr UInt32 SCENE_OBJECT_KIND_COUNT = SceneObjectKinds::COUNT;

// The renderer builds its view constants from this record; keep the layout fixed.
static_assert(sizeof(ObjectBase) == 16);
static_assert(sizeof(ObjectRef<Transform>) == 16);
static_assert(sizeof(Camera) == 96);
} // namespace Framework
