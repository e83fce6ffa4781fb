#pragma once

#include "Framework/Procedurals/ProceduralComponents.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ZorvaTest
{
// A scene with the snippet registries and a procedural system; components are made the way the
// node binding makes them.
class ProceduralFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
        m_scene = std::make_unique<Framework::Scene>();
        m_system = std::make_unique<Framework::Procedurals::ProceduralSystem>();
    }

    void TearDown() override
    {
        m_system.reset();
        m_scene.reset();
        Framework::Internal::DestroyShaderRegistries();
    }

public:
    // A fresh scene, registry and system, for each case of a table.
    void restart()
    {
        TearDown();
        SetUp();
    }

    Framework::ObjectRef<Framework::Procedural> createObject()
    {
        return m_scene->createObject<Framework::Procedural>();
    }

    // Appended to the object's list with its list position as priority, or `priority` when given;
    // `child` becomes the object nested in it.
    template <typename T>
    T* add(const Framework::ObjectRef<Framework::Procedural>& object,
           const Framework::ObjectRef<Framework::Procedural>& child = {}, float priority = -1.0f)
    {
        T* component = m_system->createComponent<T>(object);
        EXPECT_NE(component, nullptr);
        if (component != nullptr)
        {
            component->m_child = child;
            if (priority >= 0.0f)
                component->m_priority = priority;
        }
        return component;
    }

    Framework::ErrorCode update() { return m_system->update(*m_scene, 0.0f); }

    static Framework::MaterialShaderEntry& entryOf(const Framework::ObjectRef<Framework::Procedural>& object)
    {
        return *Framework::Scene::GetProceduralShaderEntry(object->m_id);
    }

    // The distance function the registry holds for the object ("" without one).
    static std::string textOf(const Framework::ObjectRef<Framework::Procedural>& object)
    {
        const Framework::Rendering::Shader& shader = entryOf(object).m_shader;
        return shader.m_sourceText != nullptr ? shader.m_sourceText : "";
    }

    std::unique_ptr<Framework::Scene> m_scene;
    std::unique_ptr<Framework::Procedurals::ProceduralSystem> m_system;
};
} // namespace ZorvaTest
