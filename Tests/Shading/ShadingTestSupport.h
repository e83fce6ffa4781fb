#pragma once

#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Shading/Shading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace ZorvaTest
{
// How every layer snippet but the code layer's ends: the six output-channel blends and the brace.
inline constexpr char kLayerSnippetEnding[] =
    "    if((outputChannels & (1u << 0)) != 0) ShaderBlend(material.m_albedo, color, blendMode, blendAmount, blendChannels);\r\n"
    "    if((outputChannels & (1u << 1)) != 0) ShaderBlend(material.m_emissivity, color, blendMode, blendAmount, blendChannels);\r\n"
    "    if((outputChannels & (1u << 2)) != 0) ShaderBlend(material.m_metallicity, color, blendMode, blendAmount, blendChannels);\r\n"
    "    if((outputChannels & (1u << 3)) != 0) ShaderBlend(material.m_roughness, color, blendMode, blendAmount, blendChannels);\r\n"
    "    if((outputChannels & (1u << 4)) != 0) ShaderBlend(material.m_ao, color, blendMode, blendAmount, blendChannels);\r\n"
    "    if((outputChannels & (1u << 5)) != 0) ShaderBlend(surface.m_shadingLayer, color, blendMode, blendAmount, blendChannels);\r\n"
    "}\r\n";

// Creates a layer the way the node binding does (appended to its material's list, the list
// position as its priority), then gives it `priority` when one is given.
template <typename T>
T* AddLayer(Framework::Shading::ShadingSystem& system, const Framework::ObjectRef<Framework::Material>& material,
            float priority = -1.0f)
{
    T* layer = Framework::System::CreateComponent<T>(system.m_components, material, &system);
    if (layer != nullptr && priority >= 0.0f)
        layer->m_priority = priority;
    return layer;
}

// The material shader text the registry holds for a material ("" without one).
inline std::string MaterialShaderText(Framework::UInt32 materialId)
{
    const Framework::Rendering::Shader* shader = Framework::Scene::GetMaterialShader(materialId);
    return shader != nullptr && shader->m_sourceText != nullptr ? shader->m_sourceText : "";
}

// A generator snippet of the texture-generator kind with one number parameter.
struct TestGenerator
{
    explicit TestGenerator(const char* parameter, float value, const char* body = nullptr)
    {
        std::string text = "void main(in vec3 uvw, inout vec4 color)\r\n{\r\n";
        text += body != nullptr ? std::string(body) : "    color.x += " + std::string(parameter) + ";\r\n";
        text += "}\r\n";
        EXPECT_EQ(m_shader.create(text.c_str(), "main"), 0);
        EXPECT_TRUE(m_bindings.grow(1));
        Framework::Procedurals::Internal::Binding& binding = m_bindings.m_data[0];
        binding.m_type = Framework::Procedurals::Internal::BINDING_NUMBER;
        binding.m_value.m_number = value;
        std::snprintf(binding.m_name, sizeof(binding.m_name), "%s", parameter);
    }

    Framework::Procedurals::Internal::GeneratorSlot slot() { return {&m_shader, &m_bindings}; }

    Framework::Rendering::Shader m_shader;
    Framework::Procedurals::Internal::Bindings m_bindings;
};

// A scene with the snippet registries and a shading system.
class ShadingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
        m_scene = std::make_unique<Framework::Scene>();
        m_system = std::make_unique<Framework::Shading::ShadingSystem>();
    }

    void TearDown() override
    {
        m_system.reset();
        m_scene.reset();
        Framework::Internal::DestroyShaderRegistries();
    }

    Framework::ObjectRef<Framework::Material> createMaterial() { return m_scene->createObject<Framework::Material>(); }
    Framework::ErrorCode update() { return m_system->update(*m_scene, 0.0f); }

    std::unique_ptr<Framework::Scene> m_scene;
    std::unique_ptr<Framework::Shading::ShadingSystem> m_system;
};
} // namespace ZorvaTest
