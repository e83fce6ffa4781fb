#pragma once

#include "Framework/Rendering/Shader.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Vector.h"

#include <string>

namespace Framework::Procedurals::Internal
{
// One generator snippet ("void main(in vec3 uvw, inout vec4 color)") attached to a material,
// texture or mesh component, with its parameters. The generator's node owns both; the node
// refills its components' slot lists every frame.
struct GeneratorSlot
{
    Rendering::Shader* m_shader = nullptr;
    Bindings* m_bindings = nullptr;
    // The name of the code generator whose user's text the snippet holds; null for the engine's
    // own generators.
    const char* m_codeName = nullptr;

    // Only generators whose snippet exists take part (and get a number).
    bool isLive() const { return m_shader != nullptr && !m_shader->isEmpty(); }
};

// Appends the live code generators of `generators` to `names` as "code generator `A'" or, past the
// first, ", `B'" (with "code generators" then); returns how many there were.
UInt32 AppendCodeGeneratorNames(std::string& names, const Vector<GeneratorSlot>& generators);
} // namespace Framework::Procedurals::Internal
