// Fragment stages of the "Shadows" program: a light's visibility (1 lit, 0 shadowed) into its
// channel of the screen shadow buffer (the pass's colour mask keeps the other channels).
//
// DrawShadows reconstructs each pixel's world position from the depth buffer, finds its face in
// the light's maps (Library/ShadowMaps.glsl) and filters there:
//   PCF                 a 4 x 4 grid of bilinear depth comparisons, about 5 x 5 texels;
//   HAS_SHADOW_MOMENTS  the four blurred moments (z, z^2, z^3, z^4) of the light's depths
//                       (Shadows.comp), filtered, and the lower bound on the occluded share that
//                       they allow for the pixel's depth (four-moment reconstruction).
// Pixels the light does not reach (past its range, outside a spot light's cone, the sky) are
// discarded and keep the unshadowed state every caster's channel starts the frame with: shading
// never reads them there, and a block of such pixels skips the filtering.
// ClearShadows writes the cleared, unshadowed state.
// SHADOW_LIGHT_SPOT and SHADOW_LIGHT_DIRECTIONAL: the variants for a light of that type, whose
// filter leaves out the other types' branches (both sides of a branch run here).

#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_SHADOW_MATRIX_BUFFER
#define FW_USE_SHADOW_SPLIT_BUFFER
#include "BuiltIns.glsl"
#include "Library/Light.glsl"
#include "Library/ShadowMaps.glsl"

layout(location = 0) out vec4 FragColor;

uniform sampler2D DepthBuffer;
#ifdef HAS_DEPTH_IMAGE
// The same depths as a colour image (level 0 of the depth hierarchy): an image load costs a
// fraction of a sampler fetch, and the depth format cannot be an image.
layout(r32f) uniform readonly image2D DepthImage;
float LoadDepth(ivec2 pixel) { return imageLoad(DepthImage, pixel).r; }
#else
float LoadDepth(ivec2 pixel) { return texelFetch(DepthBuffer, pixel, 0).r; }
#endif
uniform sampler2DArray ShadowMoments;
// The light's own map with the comparison sampler, rather than the atlas's sampler array: a
// program without sampler arrays reads the shadow matrices and splits through their texel views,
// which load every pixel's face at once where storage blocks load them pixel by pixel.
uniform sampler2DArrayShadow ShadowMap;
layout(std430) readonly buffer LightDataBuffer { GpuLight lightData[]; };
uniform float ShadowBias;

const float kMomentBias = 3e-5;
const float kMaxReceiverSlope = 0.1; // depth per unit of uv

_kernel void ClearShadows() { FragColor = vec4(1.0); }

#ifdef HAS_SHADOW_MOMENTS
// The share of the filtered depth distribution in front of `depth`, bounded from below by the
// four moments (the three-point reconstruction of Hamburger's moment problem).
float ComputeMomentShadow(vec4 moments, float depth)
{
    vec4 b = mix(moments, vec4(0.5), kMomentBias);
    float l32d22 = -b.x * b.y + b.z;
    float d22 = -b.x * b.x + b.y;
    float squaredDepthVariance = -b.y * b.y + b.w;
    float d33d22 = dot(vec2(squaredDepthVariance, -l32d22), vec2(d22, l32d22));
    float inverseD22 = 1.0 / d22;
    float l32 = l32d22 * inverseD22;
    vec3 z;
    z.x = depth;
    vec3 c = vec3(1.0, z.x, z.x * z.x);
    c.y -= b.x;
    c.z -= b.y + l32 * c.y;
    c.y *= inverseD22;
    c.z *= d22 / d33d22;
    c.y -= l32 * c.z;
    c.x -= dot(c.yz, b.xy);
    float p = c.y / c.z;
    float q = c.x / c.z;
    float r = sqrt(max(p * p * 0.25 - q, 0.0));
    z.y = -p * 0.5 - r;
    z.z = -p * 0.5 + r;
    vec4 selector = z.z < z.x ? vec4(z.y, z.x, 1.0, 1.0) : (z.y < z.x ? vec4(z.x, z.y, 0.0, 1.0) : vec4(0.0));
    float quotient = (selector.x * z.z - b.x * (selector.x + z.z) + b.y) / ((z.z - selector.y) * (z.x - z.y));
    float shadow = selector.z + selector.w * quotient;
    return isnan(shadow) ? 0.0 : clamp(shadow, 0.0, 1.0);
}
#endif

ivec2 g_bufferSize;

vec3 GetWorldPosition(ivec2 pixel, float depth)
{
    vec2 ndc = (vec2(pixel) + 0.5) / vec2(g_bufferSize) * 2.0 - 1.0;
    vec4 world = ViewProjectionInverse * vec4(ndc, depth * 2.0 - 1.0, 1.0);
    return world.xyz / world.w;
}

// Whether the light sends anything to a point: inside its range and, for a spot light, its cone
// (Library/SurfaceLighting.glsl's falloffs), with a margin for the position's reconstruction.
bool IsInLightReach(GpuLight light, vec3 worldPosition)
{
    if (light.type == LIGHT_TYPE_DIRECTIONAL)
        return true;
    vec3 fromLight = worldPosition - light.position;
    float distanceSquared = dot(fromLight, fromLight);
    float reach = light.radius * 1.01;
    if (!(distanceSquared < reach * reach))
        return false;
    return light.type != LIGHT_TYPE_SPOT || dot(fromLight, light.direction) > (light.spotCosOuter - 0.01) * sqrt(distanceSquared);
}

// The neighbour along `step` on the same surface as the pixel: of the two sides, the one whose
// depth is nearer the pixel's. Its world position and the step taken.
vec3 GetNeighbourPosition(ivec2 pixel, float depth, ivec2 step, out float direction)
{
    ivec2 a = clamp(pixel + step, ivec2(0), g_bufferSize - 1), b = clamp(pixel - step, ivec2(0), g_bufferSize - 1);
    float depthA = LoadDepth(a), depthB = LoadDepth(b);
    bool useA = abs(depthA - depth) <= abs(depthB - depth);
    direction = useA ? 1.0 : -1.0;
    return useA ? GetWorldPosition(a, depthA) : GetWorldPosition(b, depthB);
}

// Where a point falls in the lookup's face: (u, v, depth). The lookup's own matrix: a load of the
// matrix at a face that differs per pixel goes lane by lane.
vec3 ProjectIntoFace(ShadowMapLookup lookup, vec3 worldPosition)
{
    vec4 clip = lookup.matrix * vec4(worldPosition, 1.0);
    vec3 ndc = clip.xyz / max(clip.w, 1e-20);
    return ndc * 0.5 + 0.5;
}

// The receiver's depth slope in the face, d depth / d uv, from the screen neighbours: every tap
// of a filter compares against the receiver's own depth at the tap, not the pixel's, which keeps
// wide filters on sloped receivers from shadowing themselves.
vec2 GetReceiverSlope(ShadowMapLookup lookup, ivec2 pixel, float depth)
{
    float dx, dy;
    vec3 centre = vec3(lookup.uv, lookup.depth);
    vec3 alongX = (ProjectIntoFace(lookup, GetNeighbourPosition(pixel, depth, ivec2(1, 0), dx)) - centre) * dx;
    vec3 alongY = (ProjectIntoFace(lookup, GetNeighbourPosition(pixel, depth, ivec2(0, 1), dy)) - centre) * dy;
    float determinant = alongX.x * alongY.y - alongX.y * alongY.x;
    if (abs(determinant) < 1e-12)
        return vec2(0.0);
    vec2 slope = vec2(alongY.y * alongX.z - alongX.y * alongY.z, alongX.x * alongY.z - alongY.x * alongX.z) / determinant;
    // Grazing receivers would push the taps' references far off: bounded.
    return clamp(slope, vec2(-kMaxReceiverSlope), vec2(kMaxReceiverSlope));
}

_kernel void DrawShadows()
{
    FragColor = vec4(1.0);
    if (lightData.length() == 0)
        return;
    GpuLight light = lightData[0];
#if defined(SHADOW_LIGHT_SPOT)
    light.type = LIGHT_TYPE_SPOT;
#elif defined(SHADOW_LIGHT_DIRECTIONAL)
    light.type = LIGHT_TYPE_DIRECTIONAL;
#endif
    g_bufferSize = textureSize(DepthBuffer, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float depth = LoadDepth(pixel);
    vec3 worldPosition = GetWorldPosition(pixel, depth);
    if (depth >= 1.0 || !IsInLightReach(light, worldPosition))
        discard;
    ShadowMapLookup lookup = LookUpShadowMap(light, worldPosition, depth);
    if (!lookup.valid)
        return;
    vec2 slope = GetReceiverSlope(lookup, pixel, depth);
    float reference = lookup.depth - ShadowBias;
#ifdef HAS_SHADOW_MOMENTS
    // The moments are blurred over 5 x 5 texels: the receiver's depth spread over them as well.
    vec2 texel = 1.0 / vec2(textureSize(ShadowMoments, 0).xy);
    vec4 moments = texture(ShadowMoments, vec3(lookup.uv, float(lookup.face)));
    FragColor = vec4(1.0 - ComputeMomentShadow(moments, reference - 2.0 * dot(abs(slope), texel)));
#else
    // Every tap a 2 x 2 bilinear comparison; 16 taps 1.5 texels apart cover about 5 x 5 texels.
    // One texel of slope is added against the depth quantisation of the map's own texels.
    vec2 texel = 1.0 / vec2(textureSize(ShadowMap, 0).xy);
    reference -= dot(abs(slope), texel);
    float lit = 0.0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            vec2 offset = (vec2(x, y) - 1.5) * 1.5 * texel;
            float tapReference = min(reference + dot(slope, offset), 1.0);
            lit += texture(ShadowMap, vec4(lookup.uv + offset, float(lookup.face), tapReference));
        }
    FragColor = vec4(lit / 16.0);
#endif
}
