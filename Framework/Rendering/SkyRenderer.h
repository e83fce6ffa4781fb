#pragma once

// The scene's sky (its first Sky object) as the frame's background and as the source of the
// image-based lighting. SkyRenderer draws it into whatever the current graphics pipeline state
// targets: from its equirectangular map in the texture cache ("HDRI"), or without one as a
// procedural daylight sky ("Sky"). ProbeRenderer keeps the lighting in step with it once per
// frame: the intensity every frame, and, when the sky changed, a light probe rendered from the
// sky and filtered into the geometry buffer's irradiance and prefiltered environment cubes.
// Main thread only.

#include "Framework/Logger.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/vec3.hpp>

namespace Framework
{
class Scene;
}

namespace Framework::Rendering
{
class SkyRenderer
{
public:
    // One full-screen triangle with the caller's pipeline state and camera; nothing for an
    // orthographic camera. The draw's code, reported.
    static ErrorCode Draw(const Sky& sky);
    // The direction toward the sun of the sky's azimuth (turns) and elevation (half turns).
    static glm::vec3 GetSunPosition(const Sky& sky);
};

class ProbeRenderer
{
public:
    static constexpr UInt32 kLightProbeSize = 512;
    static constexpr float kFaceFieldOfView = 1.5707964f;

    static ProbeRenderer& GetInstance();

    // With a sky: USE_IBL on, the sky's intensity made current, and the probes rendered again
    // when the sky differs from the one they were rendered from. Without one: USE_IBL off. The
    // first failure's code, reported; the probes are then tried again at the next call.
    ErrorCode prepare(Scene& scene);

    // "SkylightIntensity": the intensity of the last sky prepared, 1 before any.
    static float GetSkylightIntensity() { return s_skylightIntensity; }

    // The camera of cube face `face` (0 to 5: +X, -X, +Y, -Y, -Z, +Z) at the origin.
    static Camera GetFaceCamera(UInt32 face);

    // What the lighting cubes hold: the sky they were last rendered from (Rayleigh NaN before the
    // first render) and its map's cache location then.
    Sky m_cachedSky;
    UInt32 m_cachedLocation = Texture::NO_CACHE_INDEX;

private:
    ProbeRenderer();
    static ErrorCode RenderProbes(const Sky& sky);

    static float s_skylightIntensity;
};
} // namespace Framework::Rendering
