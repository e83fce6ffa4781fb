#pragma once

// The reflective shadow map of one photon-casting light: albedo, normal and depth of the scene as
// the light sees it, one texel per photon the light may shoot. A point or area light has six
// 90-degree faces (one per axis, laid out 3 across and 2 down in one atlas), a spot light one face
// along its direction. Each face draws the instances it was handed, culled by its own frustum,
// in render segments with their material and dissolve snippets. Main thread only, except the
// per-face culling on the thread pool.

#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/SceneObjects.h"

#include <string>

namespace Framework::Rendering
{
struct RenderInstance;
class Shader;
}

namespace Framework::Lighting::Internal
{
inline constexpr UInt32 kMaxRSMFaceCount = 6;

// 6 for point and area lights, 1 for spot lights, 0 for directional ones.
UInt32 GetRSMFaceCount(Light::Type type);
// The face edge n for `photonCount` photons: ceil(sqrt(ceil(count / faces))), lowered while
// faces x n x n exceeds the count, so the map never has more texels than photons; 0 without
// faces (directional light, a reference that does not resolve).
UInt32 GetRSMFaceSize(Light::Type type, UInt32 photonCount);
UInt32 GetRSMFaceSize(const ObjectRef<Light>& light, UInt32 photonCount);
// Face i's square in the atlas; all zero without faces.
Rendering::Viewport GetRSMFaceViewport(Light::Type type, UInt32 photonCount, UInt32 faceIndex);
Rendering::Viewport GetRSMFaceViewport(const ObjectRef<Light>& light, UInt32 photonCount, UInt32 faceIndex);
// The face cameras of `light` seen from the main camera `view` (its near, and its far within the
// light's outer radius, kept beyond the near): six axis-aligned 90-degree views for point and
// area lights, one along the spot light's axis with its outer angle.
void PlaceRSMFaceCameras(const Light& light, const Camera& view, Camera (&cameras)[kMaxRSMFaceCount]);

class RSMRenderer
{
public:
    RSMRenderer();
    ~RSMRenderer();
    RSMRenderer(const RSMRenderer&) = delete;
    RSMRenderer& operator=(const RSMRenderer&) = delete;

    // Makes the atlas and pipeline states for the light and photon count; returns at once when
    // the face count and size are unchanged. Code 2 for fewer photons than faces or a light
    // without faces.
    ErrorCode create(ObjectRef<Light> light, UInt32 photonCount);
    // Clears the atlas and places the face cameras at the light. Code 5 before create.
    ErrorCode clear();
    // Draws `instanceCount` instances into every face they reach. Code 5 before create, 7 when
    // the culling array cannot be had.
    ErrorCode draw(const Rendering::RenderInstance* instanceBuffer, UInt32 instanceCount);
    // The three textures side by side over `colorBuffer`.
    ErrorCode debugDrawRSM(Rendering::Texture2D& colorBuffer);
    ErrorCode destroy();
    // Compiles both kernels, DrawRSM also with each given snippet and with both together; the
    // number of variants that failed (reported).
    static UInt32 CompileKernels(const Rendering::Shader* materialShader, const Rendering::Shader* dissolveShader);
    // Whether a material's snippet (in the variant with its maps or without) and a mesh's dissolve
    // snippet compile and link in DrawRSM, with the compiler's message in `failureLog` when not; a
    // variant that works is kept. Without created render passes nothing draws here: they pass.
    static bool CheckMaterialShader(const Rendering::Shader& shader, bool materialMaps, std::string& failureLog);
    static bool CheckDissolveShader(const Rendering::Shader& shader, std::string& failureLog);
    // How many renderers there are: none, and no light draws reflective shadow maps. Main thread.
    static UInt32 s_rendererCount;

    const TypeRecord* m_typeRecord;
    ObjectRef<Light> m_lightRef;
    UInt32 m_faceSize = 0;
    UInt32 m_faceCount = 0;
    Rendering::Texture2D m_albedoBuffer; // RGBA8: the lit surface's albedo
    Rendering::Texture2D m_normalBuffer; // RGBA8: world normal x 0.5 + 0.5, alpha 1 where drawn
    Rendering::Texture2D m_depthBuffer;  // DEPTH32F
    Rendering::GraphicsPipelineState* m_targetPipelineState = nullptr;
    Rendering::GraphicsPipelineState* m_facePipelineStates[kMaxRSMFaceCount] = {};
    Camera m_faceCameras[kMaxRSMFaceCount];
};
} // namespace Framework::Lighting::Internal

namespace Framework
{
FW_TYPE_RECORD(Lighting::Internal::RSMRenderer);
} // namespace Framework
