// Vertex stage of the "SurfaceCache" program's DebugRadiance: one instance of the default quad
// per cache entry, laid on the entry's cell (centre, side and axis from the debug words that the
// resolve writes under DEBUG_CACHE) facing along its axis, a little smaller than the cell so
// that neighbours stay apart. Free entries are placed outside the clip volume. The entry's light,
// direct and indirect, goes to the fragment stage. The words are Library/SurfaceCacheTable.glsl's.

#define FW_USE_VIEW_PROJECTION
#include "BuiltIns.glsl"
#include "Library/SurfaceCache.glsl"
#include "Library/SurfaceCacheTable.glsl"

layout(location = 0) in vec3 Position;

layout(std430) readonly buffer HashBuffer { uint hashWords[]; };
uniform uint CellCount;
uniform uint NumEntries;

out vec3 EntryRadiance;

uint ReadHash(uint word) { return word < uint(hashWords.length()) ? hashWords[word] : 0u; }

_kernel void DebugRadiance()
{
    uint entry = uint(gl_InstanceID);
    uint entryCount = CellCount * NumEntries;
    uint entryWord = SURFACE_CACHE_HEADER_WORDS + entry * SURFACE_CACHE_ENTRY_WORDS;
    uint debugWord = SURFACE_CACHE_HEADER_WORDS + entryCount * SURFACE_CACHE_ENTRY_WORDS + entry * SURFACE_CACHE_DEBUG_WORDS;
    EntryRadiance = vec3(0.0);
    if (entry >= entryCount || ReadHash(entryWord + SURFACE_CACHE_ENTRY_KEY) == 0u || debugWord + 3u >= uint(hashWords.length()))
    {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
        return;
    }
    vec3 centre = uintBitsToFloat(uvec3(ReadHash(debugWord), ReadHash(debugWord + 1u), ReadHash(debugWord + 2u)));
    vec2 sideAxis = unpackHalf2x16(ReadHash(debugWord + 3u));
    uint axis = min(uint(sideAxis.y + 0.5), 5u);
    float direction = (axis & 1u) == 0u ? 1.0 : -1.0;
    vec3 normal = vec3(0.0);
    normal[axis >> 1u] = direction;
    // A frame whose third axis is the normal, so the quad's front faces along it.
    vec3 tangent = vec3(0.0);
    tangent[((axis >> 1u) + 1u) % 3u] = 1.0;
    vec3 bitangent = cross(normal, tangent);
    vec3 world = centre + (tangent * Position.x + bitangent * Position.y) * (0.45 * sideAxis.x);
    gl_Position = ViewProjection * vec4(world, 1.0);
    uint indirect = entryWord + SURFACE_CACHE_ENTRY_INDIRECT;
    EntryRadiance = UnpackRadiance(uvec2(ReadHash(indirect), ReadHash(indirect + 1u))).rgb +
                    UnpackRGB9E5(ReadHash(entryWord + SURFACE_CACHE_ENTRY_BOUNCED)) +
                    UnpackRGB9E5(ReadHash(entryWord + SURFACE_CACHE_ENTRY_DIRECT));
}
