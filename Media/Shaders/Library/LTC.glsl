// Polygonal area lights by linearly transformed cosines, with the tables "LtcMatBuffer" and
// "LtcAmpBuffer" (Media/Textures/LTCMat64x64.dds and LTCAmp64x64.dds, written by
// Media/Textures/Generator).
//
// The tables approximate this specular lobe, which the rest of the shading should match:
//   f(v, l) cos(theta_l) = D(h) G2(v, l) / (4 n.v), GGX distribution, Smith height-correlated
//   masking-shadowing, alpha = roughness^2 (roughness as the material stores it, in [0, 1]),
//   Schlick's Fresnel with reflectance f0.
//
//   vec2 uv = LtcTableCoords(roughness, dot(N, V));
//   mat3 minv = LtcInverseMatrix(LtcMatBuffer, uv);
//   vec3 specular = LtcIntegrateQuad(N, V, P, minv, corners, twoSided) * LtcSpecularScale(LtcAmpBuffer, uv, f0);
//   float diffuse = LtcIntegrateQuad(N, V, P, mat3(1.0), corners, twoSided); // form factor
//   radiance = lightColor * (specular + albedo * diffuse)
//
// The integrals are of normalised distributions (a polygon covering the whole hemisphere gives
// about 1), so the light's colour is its radiance. A one-sided polygon lights the side on which
// its corners run counterclockwise, the side of (c1 - c0) x (c2 - c0): for the area-light record
// (corners (-1, -1), (1, -1), (1, 1), (-1, 1) through the light's matrix) its local +z.

#ifndef LTC_GLSL
#define LTC_GLSL

#define LTC_TABLE_SIZE 64.0
#define LTC_PI 3.14159265358979

// Table texel x holds roughness x / 63, texel y holds sqrt(1 - n.v) = y / 63: scaled and offset
// so that both ends land on texel centres.
vec2 LtcTableCoords(float roughness, float NdotV)
{
    vec2 uv = vec2(clamp(roughness, 0.0, 1.0), sqrt(1.0 - clamp(NdotV, 0.0, 1.0)));
    return uv * ((LTC_TABLE_SIZE - 1.0) / LTC_TABLE_SIZE) + 0.5 / LTC_TABLE_SIZE;
}

// The inverse transform in the frame of LtcIntegrateQuad, divided by its middle entry; the
// texel holds the four other non-zero entries, row by row.
mat3 LtcInverseMatrix(sampler2D ltcMat, vec2 uv)
{
    vec4 t = texture(ltcMat, uv);
    return mat3(vec3(t.x, 0.0, t.z), vec3(0.0, 1.0, 0.0), vec3(t.y, 0.0, t.w));
}

// The lobe's integral over the hemisphere split by Schlick's Fresnel: f0 r + (1 - f0) g.
vec3 LtcSpecularScale(sampler2D ltcAmp, vec2 uv, vec3 f0)
{
    vec2 t = texture(ltcAmp, uv).xy;
    return f0 * t.x + (vec3(1.0) - f0) * t.y;
}

// The clamped cosine's integral over the arc from a to b (unit vectors), as the z component of
// the arc's angle along its normal. atan of the cross and dot products stays exact for short arcs.
float LtcEdgeIntegral(vec3 a, vec3 b)
{
    vec3 c = cross(a, b);
    float s = length(c);
    return s > 1e-9 ? atan(s, dot(a, b)) * c.z / s : 0.0;
}

// Integral of the cosine distribution transformed by minv over the parallelogram or quad
// `corners` as seen from P with normal N and view V (all in one space, N and V unit length).
float LtcIntegrateQuad(vec3 N, vec3 V, vec3 P, mat3 minv, vec3 corners[4], bool twoSided)
{
    // The tables' frame: N is +z, V lies in the xz-plane with x >= 0. At normal incidence the
    // lobe is round and any tangent serves.
    vec3 t1 = V - N * dot(V, N);
    float t1Length = length(t1);
    t1 = t1Length > 1e-6 ? t1 / t1Length : normalize(abs(N.x) < 0.9 ? cross(N, vec3(1.0, 0.0, 0.0)) : cross(N, vec3(0.0, 1.0, 0.0)));
    vec3 t2 = cross(N, t1);
    mat3 toCosine = minv * transpose(mat3(t1, t2, N));

    vec3 quad[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = toCosine * (corners[i] - P);

    // Only the upper hemisphere carries the clamped cosine: cut the quad at z = 0. A convex
    // quad keeps at most five corners; the bound also holds for a malformed one.
    vec3 clipped[5];
    int count = 0;
    for (int i = 0; i < 4; ++i)
    {
        vec3 a = quad[i];
        vec3 b = quad[(i + 1) & 3];
        if (a.z > 0.0 && count < 5)
            clipped[count++] = a;
        if ((a.z > 0.0) != (b.z > 0.0) && count < 5)
            clipped[count++] = mix(a, b, a.z / (a.z - b.z));
    }
    if (count < 3)
        return 0.0;

    float sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        int j = i + 1 < count ? i + 1 : 0;
        sum += LtcEdgeIntegral(normalize(clipped[i]), normalize(clipped[j]));
    }
    // The sum is negative for a polygon whose corners run counterclockwise seen from P.
    float integral = sum / (2.0 * LTC_PI);
    return twoSided ? abs(integral) : max(-integral, 0.0);
}

#endif
