// The deinterleaved geometry buffer's compute kernels. Pixel (x, y) of the frame lives in slice
// (y % 4) x 4 + x % 4 at texel (x / 4, y / 4).
//
// DeinterleaveBuffers (one thread per frame pixel): copies the pixel's normal (as encoded in the
// geometry buffer) and depth into its slice.
// CalculateDepthBounds (one 8 x 8 group per tile of a slice): the tile's (nearest, farthest)
// depth over the texels where something was drawn (depth below 1); a tile with nothing drawn
// gets the empty bounds (1, 0), which no depth lies within. Records are slice-major, then rows of
// tiles: ((slice x tilesY) + tileY) x tilesX + tileX.

uniform sampler2D NormalBuffer;
uniform sampler2D DepthBuffer;
layout(r32f) uniform readonly image2DArray DepthBuffers; // an image load costs a fraction of a sampler read
layout(rgba8) uniform writeonly image2DArray RWNormalBuffer;
layout(r32f) uniform writeonly image2DArray RWDepthBuffer;
layout(std430) writeonly buffer RWDepthBoundsBuffer { vec2 depthBounds[]; };

_kernel void DeinterleaveBuffers()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, textureSize(DepthBuffer, 0))))
        return;
    ivec3 texel = ivec3(pixel >> 2, (pixel.y & 3) * 4 + (pixel.x & 3));
    imageStore(RWNormalBuffer, texel, texelFetch(NormalBuffer, pixel, 0));
    imageStore(RWDepthBuffer, texel, vec4(texelFetch(DepthBuffer, pixel, 0).r));
}

shared vec2 s_bounds[64];

// The smaller nearest and the larger farthest depth of two bounds.
vec2 Union(vec2 a, vec2 b) { return vec2(min(a.x, b.x), max(a.y, b.y)); }

_kernel void CalculateDepthBounds()
{
    ivec3 size = imageSize(DepthBuffers);
    ivec3 texel = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
    uint local = gl_LocalInvocationIndex;
    vec2 bounds = vec2(1.0, 0.0);
    if (all(lessThan(texel.xy, size.xy)))
    {
        float depth = imageLoad(DepthBuffers, texel).r;
        if (depth < 1.0)
            bounds = vec2(depth);
    }
#if defined(GL_ARB_shader_ballot) && defined(FW_LLVMPIPE)
    // The software rasteriser's SIMD groups hold four, eight or sixteen consecutive invocations
    // (its vector width): each group's lanes are read in registers, and only the groups' results
    // pass through shared memory, read at one address by the whole group, as slots 4k. Shared
    // memory is read one lane at a time there, and each barrier splits the group's work.
    for (uint i = 0u; i < 16u; ++i)
    {
        vec2 other = readInvocationARB(bounds, i);
        bounds = i < gl_SubGroupSizeARB ? Union(bounds, other) : bounds;
    }
    s_bounds[local] = bounds;
    barrier();
    bounds = s_bounds[0];
    for (uint i = 1u; i < 16u; ++i)
        bounds = Union(bounds, s_bounds[i * 4u]);
#else
    // Rows, then the column of row results: three barriers where a halving tree takes seven.
    s_bounds[local] = bounds;
    barrier();
    if (local < 8u)
    {
        bounds = s_bounds[local * 8u];
        for (uint i = 1u; i < 8u; ++i)
            bounds = Union(bounds, s_bounds[local * 8u + i]);
    }
    barrier();
    if (local < 8u)
        s_bounds[local] = bounds;
    barrier();
    for (uint i = 1u; i < 8u; ++i)
        bounds = Union(bounds, s_bounds[i]);
#endif
    if (local != 0u)
        return;
    uint index = (gl_WorkGroupID.z * gl_NumWorkGroups.y + gl_WorkGroupID.y) * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    if (index < uint(depthBounds.length()))
        depthBounds[index] = bounds;
}
