// Fragment stage of "DrawSky" in the "Sky" program: a daylight sky from single scattering of
// sunlight by air molecules (Rayleigh) and aerosols (Mie).
//
// The atmosphere is two exponential layers, molecules with a scale height of 8 km and aerosols
// of 1.2 km. Light reaching the eye along a view ray is the sunlight scattered toward it at
// every height, after the sun's path down to that height and the view's path from it:
//
//   L(v) = E m_v sum over species k of P_k(g) integral_0^1 t_k exp(-m_v t(above, k) - m_s t(below, k)) dx_k
//
// where x_k = exp(-h / H_k) is the share of layer k above height h, t_k its optical depth
// toward the zenith (sea-level scattering coefficient times scale height), m the relative air
// masses of the view and the sun, P the phase functions and g the angle between them. High air
// sees the sun unreddened, which keeps the zenith blue when the sun is low. Molecules scatter
// with 1 / lambda^4; aerosols with the haze the turbidity stands for (the particle
// concentration of a Junge size distribution with exponent 4).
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
const float kMieScaleHeight = 1200.0;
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

// Relative air mass toward a direction cosZenith from the zenith (Kasten and Young), 1 at the
// zenith and about 38 at the horizon; below the horizon the horizon's.
float AirMass(float cosZenith)
{
    float c = clamp(cosZenith, 0.0, 1.0);
    float zenithDegrees = degrees(acos(c));
    return 1.0 / (c + 0.50572 * pow(96.07995 - zenithDegrees, -1.6364));
}

float RayleighPhase(float cosAngle) { return 3.0 / (16.0 * SKY_PI) * (1.0 + cosAngle * cosAngle); }

float HenyeyGreensteinPhase(float cosAngle, float g)
{
    float g2 = g * g;
    return (1.0 - g2) / (4.0 * SKY_PI * pow(max(1.0 + g2 - 2.0 * g * cosAngle, 1e-6), 1.5));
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

// Sunlight scattered toward the eye along `view` (unit, above the horizon or on it): the
// integral over each layer's share above the scattering height, by the midpoint rule.
vec3 InScattered(Atmosphere air, vec3 view, vec3 sun)
{
    const int kSteps = 8;
    float cosAngle = dot(view, sun);
    float g = clamp(MieDirectional, -0.999, 0.999);
    float viewMass = AirMass(view.y);
    float sunMass = AirMass(sun.y);
    vec3 rayleigh = vec3(0.0);
    vec3 mie = vec3(0.0);
    for (int i = 0; i < kSteps; ++i)
    {
        float share = (float(i) + 0.5) / float(kSteps);
        // The same height seen as a share of the molecules above it and of the aerosols above it.
        float mieShareAtRayleigh = pow(share, kRayleighScaleHeight / kMieScaleHeight);
        float rayleighShareAtMie = pow(share, kMieScaleHeight / kRayleighScaleHeight);
        vec3 below = air.rayleighDepth * share + air.mieDepth * mieShareAtRayleigh;
        vec3 above = air.rayleighDepth * (1.0 - share) + air.mieDepth * (1.0 - mieShareAtRayleigh);
        rayleigh += exp(-viewMass * above - sunMass * below);
        below = air.rayleighDepth * rayleighShareAtMie + air.mieDepth * share;
        above = air.rayleighDepth * (1.0 - rayleighShareAtMie) + air.mieDepth * (1.0 - share);
        mie += exp(-viewMass * above - sunMass * below);
    }
    vec3 scattered = air.rayleighDepth * rayleigh * RayleighPhase(cosAngle) +
                     air.mieDepth * mie * HenyeyGreensteinPhase(cosAngle, g);
    return air.sunIrradiance * viewMass * scattered / float(kSteps);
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
