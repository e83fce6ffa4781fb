// Vertex stage of the hash grid's cell view (Framework/Particles/Internal/ParticleHash.cpp,
// debugGrid): one line per cell of the budget, across the diagonal of each occupied cell from its
// debug record {centre, edge}, coloured by how many particles it holds (green for one, through
// yellow to red for sixteen and more). Empty cells draw nothing.

#define FW_USE_VIEW_PROJECTION
#include "BuiltIns.glsl"

layout(std430) readonly buffer ParticleHashCountBuffer { uint particleHashCounts[]; };
layout(std430) readonly buffer ParticleHashDebugBuffer { vec4 particleHashDebug[]; };

layout(location = 0) in vec3 Position;

out vec4 DrawColor;

_kernel void DebugParticleHash()
{
    uint cell = uint(gl_InstanceID);
    uint count = cell < uint(particleHashCounts.length()) ? particleHashCounts[cell] : 0u;
    if (count == 0u || cell >= uint(particleHashDebug.length()))
    {
        DrawColor = vec4(0.0f);
        gl_Position = vec4(0.0f, 0.0f, 2.0f, 1.0f); // outside the clip volume
        return;
    }
    vec4 record = particleHashDebug[cell];
    gl_Position = ViewProjection * vec4(record.xyz + Position.x * 0.5f * record.w * vec3(1.0f), 1.0f);
    float heat = clamp(float(count - 1u) / 15.0f, 0.0f, 1.0f);
    DrawColor = vec4(heat < 0.5f ? mix(vec3(0.1f, 1.0f, 0.2f), vec3(1.0f, 1.0f, 0.1f), 2.0f * heat)
                                 : mix(vec3(1.0f, 1.0f, 0.1f), vec3(1.0f, 0.1f, 0.05f), 2.0f * heat - 1.0f),
                     1.0f);
}
