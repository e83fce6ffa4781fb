// The probe slots PrepareSlots ("RaytracedGI") records, as the diffuse and the reflections'
// interpolations read them: the four slots whose tile centres surround a pixel, and the nearest
// probe up the mask pyramid for a tile that finds none of them. Include after the read-only
// rgba32f images SlotSurfaceBuffer (xyz: probe position, w: 1 if in use) and SlotNormalBuffer
// (xyz: probe normal, w: fallback code) and InSlots(ivec2) are declared.

struct SlotCorner
{
    ivec2 coord; // may lie off the grid; then not used
    vec3 position;
    vec3 normal;
    bool used; // on the grid and holding a probe this frame
    float bilinear; // the pixel's distance weight for it, never 0
};

// The fallback code: 0 for none, else 1 + x + 4096 y of the slot.
float EncodeFallbackSlot(ivec2 coord) { return float(1u + uint(coord.x) + (uint(coord.y) << 12u)); }
ivec2 DecodeFallbackSlot(float code)
{
    uint c = uint(code) - 1u;
    return ivec2(c & 4095u, c >> 12u);
}

// The four slots around `pixel`; `fallbackCode` is its own tile's (one of the four).
void SlotCorners(ivec2 pixel, out SlotCorner corners[4], out float fallbackCode)
{
    vec2 at = (vec2(pixel) + 0.5) / 8.0 - 0.5;
    ivec2 base = ivec2(floor(at));
    vec2 f = at - vec2(base);
    fallbackCode = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        ivec2 corner = ivec2(k & 1, k >> 1);
        ivec2 coord = base + corner;
        vec4 surface = imageLoad(SlotSurfaceBuffer, coord);
        vec4 normal = imageLoad(SlotNormalBuffer, coord);
        corners[k].coord = coord;
        corners[k].position = surface.xyz;
        corners[k].normal = normal.xyz;
        corners[k].used = InSlots(coord) && surface.w > 0.5;
        if (coord == pixel >> 3)
            fallbackCode = normal.w;
        vec2 b = mix(1.0 - f, f, vec2(corner));
        corners[k].bilinear = b.x * b.y + 1e-3;
    }
}
