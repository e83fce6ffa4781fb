#pragma once
// STAND-IN: the shadow caster component with the settings the light node writes; replaced when the shadow caster lands.

#include "Framework/Lighting/LightingSystem.h"

namespace Framework::Lighting
{
class ShadowCaster : public LightComponentBase
{
public:
    enum ShadowMode : UInt32
    {
        SHADOW_MODE_PCF = 0,
        SHADOW_MODE_MSM = 1,
        SHADOW_MODE_RAYTRACED = 2,
    };

    ShadowCaster(const ObjectRef<Light>& light, LightingSystem* lightingSystem);

    float m_shadowBias = 1.0f;
    ShadowMode m_shadowMode = SHADOW_MODE_PCF;
    float m_shadowSoftness = 0.0f;
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::ShadowCaster);
FW_ENUM_TYPE_RECORD(Lighting::ShadowCaster::ShadowMode);

inline Lighting::ShadowCaster::ShadowCaster(const ObjectRef<Light>& light, LightingSystem* lightingSystem)
    : LightComponentBase(&GetTypeRecord<ShadowCaster>(), light, lightingSystem)
{
}
} // namespace Framework
