// Fragment stage of "DrawSky" in the "Sky" program: a daylight sky from single scattering of
// sunlight by air molecules (Rayleigh) and aerosols (Mie).
//
// Light reaching the eye along a view ray is the sunlight scattered toward it at every height,
// dimmed by the sun's path down to that height and the view's path up from it. With both kinds
// of particle thinning out with height alike (one exponential profile, air masses m for the
// slant paths), the integral over height closes:
//
//   L(v) = E (t_R P_R(g) + t_M P_M(g)) / t  m_v (exp(-m_v t) - exp(-m_s t)) / (m_s - m_v)
//
// t = t_R + t_M are the optical depths toward the zenith (sea-level scattering coefficient times
// scale height), m_v and m_s the relative air masses of the view and of the sun, P the phase
// functions and g the angle between view and sun. High air sees the sun unreddened, which keeps
// the zenith blue when the sun is low; near the horizon the haze reddens. Molecules scatter with
// 1 / lambda^4, aerosols with the haze the turbidity stands for (the particle concentration of a
// Junge size distribution with exponent 4). One closed form per pixel: the sky is drawn every
// frame behind everything.
//
// Rayleigh and MieCoefficient scale the two scattering coefficients, MieDirectional is the
// aerosols' Henyey-Greenstein asymmetry, SkyTurbidity the haze (1 is pure air) and SunPosition
// the direction toward the sun (+Y up). Below the horizon lies ground lit by the sun and the
// sky, fading into the horizon's haze.
//
// The visible sky (DRAW_SKYBOX) is scaled by SkylightIntensity; the light probes are rendered at
// unit intensity and scaled where they are read.

#define FW_USE_EYE
#define FW_USE_VIEW_PROJECTION_INVERSE
#ifdef DRAW_SKYBOX
#define FW_USE_SKYLIGHT_INTENSITY
#endif
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"
#include "Library/ViewDirection.glsl"

uniform float Rayleigh;
uniform float MieCoefficient;
uniform float MieDirectional;
uniform float SkyTurbidity;
uniform vec3 SunPosition;

in vec2 TexCoord;

layout(location = 0) out vec4 FragColor0;

#define SKY_PI 3.14159265358979

// Red, green and blue.
const vec3 kWavelengths = vec3(680e-9, 550e-9, 450e-9);
// Air at sea level, per metre: 8 pi^3 (n^2 - 1)^2 (6 + 3 p) / (3 N lambda^4 (6 - 7 p)) with
// refractive index n = 1.0003, N = 2.545e25 molecules per cubic metre and depolarisation p = 0.035.
const vec3 kRayleighScattering = vec3(5.8045e-6, 1.3563e-5, 3.0266e-5);
// The wavelength dependence of aerosol scattering (the Mie efficiency over the Junge sizes).
const vec3 kMieK = vec3(0.686, 0.678, 0.666);
const float kRayleighScaleHeight = 8000.0; // metres
const float kMieScaleHeight = 1200.0;      // only sets the aerosols' optical depth here
// The sun's irradiance before the atmosphere, in the engine's linear units: a high sun gives a
// zenith of about one, a low one of about a tenth.
const float kSunIrradiance = 25.0;
// The sun's disc: angular radius (radians) and radiance, the latter kept well inside what a half
// float holds (the probes and the colour image store them).
const float kSunAngularRadius = 0.0047;
const float kSunDiscRadiance = 2000.0;
const float kGroundAlbedo = 0.3;

// Aerosol scattering per metre for a turbidity: 0.434 c pi (2 pi / lambda)^2 K with the
// concentration c = (0.6544 T - 0.6510) 1e-16.
vec3 MieScattering(float turbidity)
{
    float concentration = (0.6544 * max(turbidity, 1.0) - 0.6510) * 1e-16;
    vec3 k = 2.0 * SKY_PI / kWavelengths;
    return 0.434 * concentration * SKY_PI * k * k * kMieK;
}

// Relative air mass toward a direction cosZenith from the zenith (Rozenberg): 1 at the zenith and
// 40 at the horizon, through the curved atmosphere; below the horizon the horizon's.
float AirMass(float cosZenith)
{
    float c = max(cosZenith, 0.0);
    return 1.0 / (c + 0.025 * exp(-11.0 * c));
}

float RayleighPhase(float cosAngle) { return 3.0 / (16.0 * SKY_PI) * (1.0 + cosAngle * cosAngle); }

float HenyeyGreensteinPhase(float cosAngle, float g)
{
    float g2 = g * g;
    float base = max(1.0 + g2 - 2.0 * g * cosAngle, 1e-6);
    return (1.0 - g2) / (4.0 * SKY_PI * base * sqrt(base));
}

struct Atmosphere
{
    vec3 rayleighDepth; // optical depths toward the zenith
    vec3 mieDepth;
    float sunIrradiance; // before the atmosphere; nothing once the sun has set
};

Atmosphere MakeAtmosphere(vec3 sun)
{
    Atmosphere air;
    air.rayleighDepth = kRayleighScattering * max(Rayleigh, 0.0) * kRayleighScaleHeight;
    air.mieDepth = MieScattering(SkyTurbidity) * max(MieCoefficient, 0.0) * kMieScaleHeight;
    // The sun sinking below the horizon still lights the air above for a few degrees.
    float daylight = smoothstep(-0.1, 0.0, sun.y);
    air.sunIrradiance = kSunIrradiance * daylight;
    return air;
}

vec3 Transmittance(Atmosphere air, float cosZenith) { return exp(-(air.rayleighDepth + air.mieDepth) * AirMass(cosZenith)); }

// Sunlight scattered toward the eye along `view` (unit, above the horizon or on it).
vec3 InScattered(Atmosphere air, vec3 view, vec3 sun)
{
    float cosAngle = dot(view, sun);
    float g = clamp(MieDirectional, -0.999, 0.999);
    vec3 depth = max(air.rayleighDepth + air.mieDepth, vec3(1e-9));
    vec3 phase = (air.rayleighDepth * RayleighPhase(cosAngle) + air.mieDepth * HenyeyGreensteinPhase(cosAngle, g)) / depth;
    float viewMass = AirMass(view.y);
    float sunMass = AirMass(sun.y);
    float massDifference = sunMass - viewMass;
    // Where the two paths are alike the quotient becomes its limit, depth x exp(-m depth).
    vec3 heights = abs(massDifference) > 1e-3
                       ? (exp(-viewMass * depth) - exp(-sunMass * depth)) / massDifference
                       : depth * exp(-viewMass * depth);
    return air.sunIrradiance * phase * viewMass * heights;
}

vec3 SkyRadiance(vec3 view, vec3 sun)
{
    Atmosphere air = MakeAtmosphere(sun);
    vec3 horizonView = normalize(vec3(view.x, max(view.y, 0.0), view.z) + vec3(0.0, 1e-4, 0.0));
    vec3 sky = InScattered(air, horizonView, sun);
    if (view.y >= 0.0)
    {
        float cosSun = dot(view, sun);
        float disc = smoothstep(cos(kSunAngularRadius * 1.5), cos(kSunAngularRadius), cosSun);
        return sky + disc * (air.sunIrradiance / kSunIrradiance) * kSunDiscRadiance * Transmittance(air, view.y);
    }
    // Lambertian ground under the sun and a sky of about the zenith's radiance.
    vec3 zenith = InScattered(air, vec3(0.0, 1.0, 0.0), sun);
    vec3 sunOnGround = air.sunIrradiance * Transmittance(air, sun.y) * max(sun.y, 0.0);
    vec3 ground = kGroundAlbedo / SKY_PI * (sunOnGround + SKY_PI * zenith);
    return mix(sky, ground, smoothstep(0.0, 0.2, -view.y));
}

_kernel void DrawSky()
{
    vec3 sun = SunPosition;
    float length2 = dot(sun, sun);
    sun = length2 > 1e-12 ? sun * inversesqrt(length2) : vec3(0.0, 1.0, 0.0);
    vec3 radiance = SkyRadiance(ViewDirection(TexCoord), sun);
#ifdef DRAW_SKYBOX
    radiance *= SkylightIntensity;
#endif
    FragColor0 = vec4(FiniteOrZero(radiance), 1.0);
}
