/*
 * Test base that runs cloning components directly: SetUp creates the entity, make attaches a
 * component to it, and run sends matrices through the component's apply and returns the output.
 * The thread pool is shared by all tests of a suite, while GoogleTest builds a new scene, system
 * and entity for each test.
 */
#pragma once
// A scene with one cloning entity, for running affectors on hand-made clone lists.

#include "Framework/Cloning/Cloning.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>

#include <string>
#include <vector>

namespace ZorvaTest
{
inline glm::mat4 Translation(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)); }

inline void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, const std::string& what,
                             float tolerance = 1e-4f)
{
    // glm indexes the column first, so a translation sits in [3][0] to [3][2].
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << what << " [" << c << "][" << r << "]";
}

class AffectorFixture : public ::testing::Test
{
protected:
    // Lists longer than one group of 64 run on the workers.
    static void SetUpTestSuite() { ASSERT_EQ(Framework::ThreadPool::Create(4), 0); }
    static void TearDownTestSuite() { EXPECT_EQ(Framework::ThreadPool::Destroy(), 0); }

    void SetUp() override { m_entity = m_scene.createObject<Framework::Transform>(); }

    template <typename T>
    T& make()
    {
        T* affector = m_system.createComponent<T>(m_entity);
        EXPECT_NE(affector, nullptr);
        return *affector;
    }

    // The output is returned even when an error is expected, so a test can also check what a
    // failed apply left there.
    std::vector<glm::mat4> run(Framework::Cloning::ClonerComponentBase& affector, const std::vector<glm::mat4>& inputs,
                               Framework::ErrorCode expectedCode = Framework::ERROR_CODE_NONE)
    {
        Framework::Cloning::MatrixList in;
        for (const glm::mat4& m : inputs)
            in.pushBack(m);
        Framework::Cloning::MatrixList out;
        EXPECT_EQ(affector.apply(m_scene, in, out, 1.0f / 24.0f), expectedCode);
        return std::vector<glm::mat4>(out.begin(), out.end());
    }

    // Members are destroyed in reverse order, so the scene outlives the component system.
    Framework::Scene m_scene;
    Framework::Cloning::CloningSystem m_system;
    Framework::ObjectRef<Framework::Transform> m_entity;
};
} // namespace ZorvaTest
