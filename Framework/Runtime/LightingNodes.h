#pragma once

#include "Framework/Lighting/ShadowCaster.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/vec3.hpp>

namespace Framework
{
class Scene;
}

namespace Framework::Lighting
{
class LightingSystem;
}

namespace Framework::Runtime
{
// A lighting entity: owns a Light or the Sky in the runtime's scene. Per-light component nodes
// and the global-illumination nodes' light lists read its Light.
class LightingEntityNodeBase : public NodeBase
{
public:
    explicit LightingEntityNodeBase(const TypeRecord& typeRecord);
    ~LightingEntityNodeBase();

    // Destroys the Light (its shadow-map slot first) or the Sky in the scene that made it.
    void releaseObjects();

    UInt32 m_objectFlags = 0;
    Scene* m_objectScene = nullptr;
    ObjectRef<Sky> m_skyObject;
    ObjectRef<Light> m_lightObject;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
};

// A point, spot, directional or area light, with a shadow caster on it while it casts shadows.
class LightNode : public LightingEntityNodeBase
{
public:
    LightNode();
    ~LightNode();
    void update(APIBase& runtime) override;

    // The shadow-map size combo; it previews the stored size, also one that is not an item.
    static bool EditShadowMapSize(APIBase* runtime, void* value, void* userData);

    bool m_isTwoSided = false;
    Light::Type m_lightType = Light::LIGHT_TYPE_POINT;
    float m_innerRadius = 10.0f;
    float m_outerRadius = 50.0f;
    float m_spotInnerAngle = 0.0f;  // degrees
    float m_spotOuterAngle = 90.0f; // degrees
    glm::vec3 m_lightColor{1.0f};
    float m_lightIntensity = 5.0f;
    bool m_isShadowCaster = false;
    float m_shadowBias = 1.0f;
    float m_shadowSoftness = 0.0f;
    UInt32 m_shadowMapSize = 2048;
    float m_shadowMapSplit = 0.975f;
    float m_shadowMapDepthOffset = 1.0f;
    Lighting::ShadowCaster::ShadowMode m_shadowMode = Lighting::ShadowCaster::SHADOW_MODE_PCF;
    // Touched only while alive: the lighting system frees a caster once its light is gone.
    BoundComponent<Lighting::ShadowCaster> m_shadowCaster;
    Lighting::LightingSystem* m_system = nullptr; // the system the shadow caster lives in
    NodeRef<NODE_SYSTEM_SCENE> m_transform{CONNECTOR_MODE_SINGLE};

private:
    void releaseShadowCaster();
    void writeLight(APIBase& runtime, Light& light) const;
    void updateShadowCaster();
};

// The scene's sky, lit by an equirectangular image from a texture node or by the procedural
// sky; one skylight node runs per frame.
class SkylightNode : public LightingEntityNodeBase
{
public:
    SkylightNode();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_TEXTURING> m_hdriMap{CONNECTOR_MODE_SINGLE};
    float m_intensity = 1.0f;
};

namespace Internal
{
// The radii a light gets from the node's: the inner one at least 0 (and finite), the outer one
// strictly above it.
void ComputeLightRadii(float innerRadius, float outerRadius, float& inner, float& outer);
} // namespace Internal
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::LightingEntityNodeBase);
FW_TYPE_RECORD(Runtime::LightNode);
FW_TYPE_RECORD(Runtime::SkylightNode);
} // namespace Framework
