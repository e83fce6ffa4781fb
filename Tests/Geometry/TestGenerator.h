#pragma once
// A generator snippet with its parameter, as a generator node hands them to a component.

#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Rendering/Shader.h"

#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace ZorvaTest
{
// A generator snippet "void main(in vec3 uvw, inout vec4 color)" with one parameter.
struct TestGenerator
{
    TestGenerator(const char* source, const char* name = "Unused",
                  Framework::UInt32 kind = Framework::Procedurals::Internal::BINDING_NUMBER, glm::vec4 value = glm::vec4(0.0f))
    {
        EXPECT_EQ(m_shader.create(source), 0);
        EXPECT_TRUE(m_bindings.grow(1));
        auto& binding = m_bindings.m_data[0];
        binding.m_type = kind;
        std::memcpy(binding.m_value.m_vector, &value, sizeof(value));
        std::snprintf(binding.m_name, sizeof(binding.m_name), "%s", name);
    }

    Framework::Procedurals::Internal::GeneratorSlot slot() { return {&m_shader, &m_bindings}; }

    Framework::Rendering::Shader m_shader;
    Framework::Procedurals::Internal::Bindings m_bindings;
};
} // namespace ZorvaTest
