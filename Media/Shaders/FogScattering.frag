// Distance and height fog over the colour image, blended by the pipeline as
// colour x alpha + image x (1 - alpha).
//
// Along the view ray the fog starts at distance FogParams.y. Its density is FogParams.x where the
// ray is at or below height FogParams.z and thins linearly to nothing at FogParams.w; the optical
// depth is that density integrated over the ray (in closed form), and the fog amount is
// 1 - exp(-optical depth). Sky pixels (depth 1) are left clear when FogColor.w is 1, otherwise
// they take the fog at the far plane. Light from the sun direction is scattered forward into the
// fog colour, with a Henyey-Greenstein phase.

#define FW_USE_EYE
#define FW_USE_NEAR_FAR
#define FW_USE_VIEW_PROJECTION_INVERSE
#include "BuiltIns.glsl"

in vec2 TexCoord;

layout(location = 0) out vec4 FragColor0;

uniform sampler2D DepthBuffer;
uniform vec4 FogColor;  // rgb; w: 1 to leave sky pixels clear
uniform vec4 FogParams; // density, distance start, height start, height end
uniform vec3 SunColor;
uniform vec4 SunParams; // direction toward the sun, blend amount

const float kForwardScattering = 0.6;
const float kPi = 3.14159265;

// The density profile's integral from height 0 to h, for a profile of 1 up to `low`, falling
// linearly to 0 at `high`.
float HeightIntegral(float h, float low, float high)
{
    float below = min(h, low);
    float span = max(high - low, 1e-4);
    float within = clamp(h, low, high) - low;
    return below + within - 0.5 * within * within / span;
}

// Mean density over a ray segment from height y0 to y1.
float MeanHeightDensity(float y0, float y1, float low, float high)
{
    if (high <= low)
        return (y0 + y1) * 0.5 <= low ? 1.0 : 0.0;
    float dy = y1 - y0;
    if (abs(dy) < 1e-3)
        return clamp((high - 0.5 * (y0 + y1)) / (high - low), 0.0, 1.0);
    return (HeightIntegral(y1, low, high) - HeightIntegral(y0, low, high)) / dy;
}

float HenyeyGreenstein(float cosine, float g)
{
    float d = 1.0 + g * g - 2.0 * g * cosine;
    return (1.0 - g * g) / (4.0 * kPi * d * sqrt(d));
}

_kernel void DrawFog()
{
    float depth = texelFetch(DepthBuffer, ivec2(gl_FragCoord.xy), 0).r;
    bool sky = depth >= 1.0;
    if (sky && FogColor.w > 0.5)
    {
        FragColor0 = vec4(0.0);
        return;
    }
    vec4 world = ViewProjectionInverse * vec4(vec3(TexCoord, min(depth, 1.0)) * 2.0 - 1.0, 1.0);
    vec3 position = world.xyz / world.w;
    vec3 toPoint = position - Eye;
    float distance = length(toPoint);
    vec3 direction = distance > 0.0 ? toPoint / distance : vec3(0.0, 0.0, -1.0);
    if (sky)
        distance = NearFar.y;

    float start = FogParams.y;
    float fogLength = max(distance - start, 0.0);
    float y0 = Eye.y + direction.y * min(start, distance);
    float y1 = Eye.y + direction.y * distance;
    float opticalDepth = FogParams.x * fogLength * MeanHeightDensity(y0, y1, FogParams.z, FogParams.w);
    float amount = 1.0 - exp(-max(opticalDepth, 0.0));

    vec3 color = FogColor.rgb + SunColor * (4.0 * kPi) * HenyeyGreenstein(dot(direction, SunParams.xyz), kForwardScattering);
    float alpha = clamp(amount * SunParams.w, 0.0, 1.0);
    FragColor0 = vec4(max(color, vec3(0.0)), alpha);
}
