// The records of a mesh distance field build (program GenerateSDF). Positions are in the field's
// isotropic frame q = (p + GridBias) * max(GridScale): world distances times the largest scale,
// which is the unit the field stores and the procedural snippet divides back out.

#ifndef LIBRARY_MESH_FIELD_GLSL
#define LIBRARY_MESH_FIELD_GLSL

// A captured triangle's vertices (w unused).
struct FieldTriangle
{
    vec4 a;
    vec4 b;
    vec4 c;
};

// A tile's share of its triangle list: at most MaxTriangleCountPerTile of them, from `first` in
// TriangleIndexBuffer. The first subtile of a tile holds the tile's subtile count in `subtiles`,
// the others 0.
struct FieldSubtile
{
    uint tile;
    uint first;
    uint count;
    uint subtiles;
};

// A triangle listed for a tile, at `slot` of the tile's list.
struct FieldReference
{
    uint triangle;
    uint tile;
    uint slot;
    uint reserved;
};

const uint kTileEdge = 4u;
// A tile without a triangle list.
const uint kNoList = 0xFFFFFFFFu;
// Seeds are voxel indices plus one, so an unbound or cleared texture reads "no seed".
const uint kNoSeed = 0u;
// What a voxel far from every listed triangle holds until the sweeps reach it: larger than any
// distance in the unit box, and exact in half precision.
const float kUnknownDistance = 1024.0;

uvec3 TileGrid(uvec3 grid) { return (grid + uvec3(kTileEdge - 1u)) / kTileEdge; }

uint TileIndex(uvec3 tile, uvec3 tiles) { return tile.x + tiles.x * (tile.y + tiles.y * tile.z); }

uvec3 TileCoordinates(uint index, uvec3 tiles)
{
    return uvec3(index % tiles.x, (index / tiles.x) % tiles.y, index / (tiles.x * tiles.y));
}

// Voxel `local` (0..63) of a tile.
uvec3 TileVoxel(uvec3 tile, uint local)
{
    return tile * kTileEdge + uvec3(local % kTileEdge, (local / kTileEdge) % kTileEdge, local / (kTileEdge * kTileEdge));
}

// The size of a voxel along each axis in the isotropic frame.
vec3 VoxelSize(vec3 gridScale, uvec3 grid)
{
    float largest = max(gridScale.x, max(gridScale.y, gridScale.z));
    return largest / (gridScale * vec3(grid));
}

vec3 VoxelCentre(uvec3 voxel, vec3 voxelSize) { return (vec3(voxel) + 0.5) * voxelSize; }

// The closest point of triangle (a, b, c) to p (Ericson, Real-Time Collision Detection 5.1.5).
vec3 ClosestPointOnTriangle(vec3 p, vec3 a, vec3 b, vec3 c)
{
    vec3 ab = b - a;
    vec3 ac = c - a;
    vec3 ap = p - a;
    float d1 = dot(ab, ap);
    float d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return a;
    vec3 bp = p - b;
    float d3 = dot(ab, bp);
    float d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return b;
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return a + ab * (d1 / (d1 - d3));
    vec3 cp = p - c;
    float d5 = dot(ab, cp);
    float d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return a + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    float denominator = va + vb + vc;
    if (abs(denominator) < 1e-30)
        return a; // degenerate: every edge test failed on a zero-area triangle
    float v = vb / denominator;
    float w = vc / denominator;
    return a + ab * v + ac * w;
}

// A signed distance as a key whose unsigned order is the order of magnitudes: the float bits of
// the magnitude with the sign in the lowest bit.
uint EncodeDistance(float magnitude, bool negative)
{
    return (floatBitsToUint(magnitude) & ~1u) | (negative ? 1u : 0u);
}

float DecodeDistance(uint key)
{
    float magnitude = uintBitsToFloat(key & ~1u);
    return (key & 1u) != 0u ? -magnitude : magnitude;
}

#endif
