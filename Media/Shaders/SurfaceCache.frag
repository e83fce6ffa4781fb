// Fragment stage of the "SurfaceCache" program's DebugRadiance: each cache entry's quad in the
// light it holds, direct and indirect (see SurfaceCache.vert).

in vec3 EntryRadiance;

layout(location = 0) out vec4 FragColor;

_kernel void DebugRadiance() { FragColor = vec4(EntryRadiance, 1.0); }
