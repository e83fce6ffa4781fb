// The specular lobe every lighting pass uses: GGX normal distribution with alpha = roughness²,
// height-correlated Smith masking-shadowing, Schlick's Fresnel. The BRDF table (BrdfBuffer),
// the prefiltered environment and the area-light tables are integrals of this lobe.

#ifndef LIBRARY_BRDF_GLSL
#define LIBRARY_BRDF_GLSL

#define BRDF_PI 3.14159265358979

float GgxAlpha(float roughness) { return max(roughness * roughness, 1e-4); }

float GgxDistribution(float NdotH, float alpha)
{
    float a2 = alpha * alpha;
    float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
    return a2 / (BRDF_PI * d * d);
}

// G2 / (4 N.L N.V), height-correlated.
float SmithVisibility(float NdotV, float NdotL, float alpha)
{
    float a2 = alpha * alpha;
    float v = NdotL * sqrt(NdotV * NdotV * (1.0 - a2) + a2);
    float l = NdotV * sqrt(NdotL * NdotL * (1.0 - a2) + a2);
    return 0.5 / max(v + l, 1e-8);
}

vec3 FresnelSchlick(vec3 f0, float VdotH) { return f0 + (1.0 - f0) * pow(1.0 - clamp(VdotH, 0.0, 1.0), 5.0); }

vec2 Hammersley(uint i, uint count)
{
    return vec2((float(i) + 0.5) / float(count), float(bitfieldReverse(i)) * 2.3283064365386963e-10);
}

// A half vector around +Z drawn with density D(h) (N.H) for the given alpha.
vec3 SampleGgxHalfVector(vec2 u, float alpha)
{
    float a2 = alpha * alpha;
    float cosTheta = sqrt((1.0 - u.x) / (1.0 + (a2 - 1.0) * u.x));
    float sinTheta = sqrt(max(1.0 - cosTheta * cosTheta, 0.0));
    float phi = 2.0 * BRDF_PI * u.y;
    return vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);
}

// An orthonormal basis whose third axis is n.
mat3 TangentFrame(vec3 n)
{
    vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(up, n));
    return mat3(t, cross(n, t), n);
}

#ifdef FW_USE_BRDF_BUFFER
// The split-sum weight of prefiltered radiance: F0 x A + B from BrdfBuffer(N.V, roughness).
vec3 EnvironmentBrdf(vec3 f0, float NdotV, float roughness)
{
    vec2 ab = texture(BrdfBuffer, vec2(clamp(NdotV, 0.0, 1.0), clamp(roughness, 0.0, 1.0))).rg;
    return f0 * ab.x + ab.y;
}
#endif

#endif
