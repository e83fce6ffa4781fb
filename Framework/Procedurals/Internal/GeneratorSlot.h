#pragma once

#include "Framework/Rendering/Shader.h"
#include "Framework/Procedurals/Internal/Bindings.h"

namespace Framework::Procedurals::Internal
{
// One generator snippet ("void main(in vec3 uvw, inout vec4 color)") attached to a material,
// texture or mesh component, with its parameters. The generator's node owns both; the node
// refills its components' slot lists every frame.
struct GeneratorSlot
{
    Rendering::Shader* m_shader = nullptr;
    Bindings* m_bindings = nullptr;

    // Only generators whose snippet exists take part (and get a number).
    bool isLive() const { return m_shader != nullptr && !m_shader->isEmpty(); }
};
} // namespace Framework::Procedurals::Internal
