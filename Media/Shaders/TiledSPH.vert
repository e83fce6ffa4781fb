// Vertex stage of the fluid solver's density view (Framework/Particles/Internal/TiledSPH.cpp,
// debug): one camera-facing disc per particle slot at the solve's copy of the positions, a
// quarter of the smoothing radius across, coloured by its density against the rest density:
// blue below, white at rest, red above. Slots the solve gave no density draw nothing.

#define FW_USE_VIEW_PROJECTION
#define FW_USE_VIEW_INVERSE
#include "BuiltIns.glsl"
#define PARTICLES_USE_POSITION_BUFFER
#include "Library/Particles.glsl"

uniform float SmoothingRadius;
uniform float RestDensity;

layout(std430) readonly buffer DensityBuffer { float densities[]; };

layout(location = 0) in vec3 Position;

out vec4 DrawColor;
out vec2 QuadCoord;

_kernel void DebugDensityTiled()
{
    uint slot = uint(gl_InstanceID);
    float density = slot < uint(densities.length()) ? densities[slot] : 0.0f;
    QuadCoord = Position.xy;
    if (!(density > 0.0f) || slot >= uint(particlePositions.length()))
    {
        DrawColor = vec4(0.0f);
        gl_Position = vec4(0.0f, 0.0f, 2.0f, 1.0f); // outside the clip volume
        return;
    }
    vec3 centre = particlePositions[slot].m_position;
    vec3 corner = centre + (ViewInverse[0].xyz * Position.x + ViewInverse[1].xyz * Position.y) * (0.25f * SmoothingRadius);
    gl_Position = ViewProjection * vec4(corner, 1.0f);
    float ratio = density / RestDensity;
    vec3 below = mix(vec3(0.1f, 0.3f, 1.0f), vec3(1.0f), clamp(ratio, 0.0f, 1.0f));
    vec3 above = mix(vec3(1.0f), vec3(1.0f, 0.15f, 0.05f), clamp(ratio - 1.0f, 0.0f, 1.0f));
    DrawColor = vec4(ratio < 1.0f ? below : above, 1.0f);
}
