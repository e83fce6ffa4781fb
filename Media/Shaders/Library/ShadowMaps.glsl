// Where a world position falls in a shadow caster's maps (written by the frame's shadow-map step):
// the face of its map (cube faces +X, -X, +Y, -Y, -Z, +Z for point and area lights; the one face
// of a spot light; cascades 0-3 of a directional light by the pixel's depth against the split
// depths) and the face's light-space position. Needs the built-ins ShadowMatrixBuffer and
// ShadowSplitBuffer and Library/Light.glsl.

#ifndef LIBRARY_SHADOW_MAPS_GLSL
#define LIBRARY_SHADOW_MAPS_GLSL

#define SHADOW_FACE_COUNT 6u

struct ShadowMapLookup
{
    bool valid;    // false: the position lies outside every face (lit)
    uint face;     // the layer of the light's map
    vec2 uv;       // within the face
    float depth;   // the position's depth-buffer value as the face sees it
    mat4 matrix;   // the face's light-space projection, for callers that project more points
};

mat4 LoadShadowMatrix(uint index)
{
    int texel = int(index) * 4;
    if (texel + 3 >= ShadowMatrixBufferSize())
        return mat4(0.0);
    return mat4(FetchShadowMatrixBuffer(texel), FetchShadowMatrixBuffer(texel + 1), FetchShadowMatrixBuffer(texel + 2),
                FetchShadowMatrixBuffer(texel + 3));
}

// The cube face of a direction away from the light, in the maps' slice order.
uint GetCubeFace(vec3 direction)
{
    vec3 a = abs(direction);
    if (a.x >= a.y && a.x >= a.z)
        return direction.x >= 0.0 ? 0u : 1u;
    if (a.y >= a.z)
        return direction.y >= 0.0 ? 2u : 3u;
    return direction.z < 0.0 ? 4u : 5u;
}

// `pixelDepth` is the position's value in the view's depth buffer (cascade choice).
ShadowMapLookup LookUpShadowMap(GpuLight light, vec3 worldPosition, float pixelDepth)
{
    ShadowMapLookup lookup;
    lookup.valid = false;
    lookup.face = 0u;
    lookup.uv = vec2(0.0);
    lookup.depth = 1.0;
    lookup.matrix = mat4(0.0);
    if (light.shadowIndex < 0 || light.shadowIndex >= 16)
        return lookup;
    if (light.type == LIGHT_TYPE_DIRECTIONAL)
    {
        uint directional = light.typeData;
        if (directional >= uint(ShadowSplitBufferSize()))
            return lookup;
        vec4 splits = FetchShadowSplitBuffer(int(directional));
        lookup.face = pixelDepth <= splits.x ? 0u : pixelDepth <= splits.y ? 1u : pixelDepth <= splits.z ? 2u
                    : pixelDepth <= splits.w ? 3u : 4u;
        if (lookup.face >= 4u)
            return lookup; // beyond the last cascade
    }
    else if (light.type != LIGHT_TYPE_SPOT)
        lookup.face = GetCubeFace(worldPosition - light.position);
    lookup.matrix = LoadShadowMatrix(uint(light.shadowIndex) * SHADOW_FACE_COUNT + lookup.face);
    vec4 clip = lookup.matrix * vec4(worldPosition, 1.0);
    if (clip.w <= 0.0)
        return lookup;
    vec3 ndc = clip.xyz / clip.w;
    lookup.uv = ndc.xy * 0.5 + 0.5;
    lookup.depth = ndc.z * 0.5 + 0.5;
    // Casters were drawn with depth clamp: what lies before the near plane compares at 0.
    lookup.depth = max(lookup.depth, 0.0);
    lookup.valid = all(greaterThanEqual(lookup.uv, vec2(0.0))) && all(lessThanEqual(lookup.uv, vec2(1.0))) &&
                   lookup.depth <= 1.0;
    return lookup;
}

#endif
