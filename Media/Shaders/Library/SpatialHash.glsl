// What the world-space hash caches (the surface cache, the path tracer's reservoir cache) key their
// cells with: two independent integer hashes, one choosing the cell and one telling entries apart,
// and the axis a normal leans to most, so that the two sides of a wall never share an entry.

#ifndef LIBRARY_SPATIAL_HASH_GLSL
#define LIBRARY_SPATIAL_HASH_GLSL

uint HashA(uint x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

uint HashB(uint x)
{
    uint state = x * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

uint GetAxis(vec3 n)
{
    vec3 a = abs(n);
    if (a.x >= a.y && a.x >= a.z)
        return n.x >= 0.0 ? 0u : 1u;
    if (a.y >= a.z)
        return n.y >= 0.0 ? 2u : 3u;
    return n.z >= 0.0 ? 4u : 5u;
}

#endif
