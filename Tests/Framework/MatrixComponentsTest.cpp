// Node transforms from translation, rotation in degrees and scale.

#include "Framework/MatrixComponents.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

using namespace Framework;

TEST(RecomposeMatrixFromComponents, ScalesThenRotatesAboutXYZThenTranslates)
{
    struct Case
    {
        glm::vec3 translation, degrees, scale;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},    {{1, -2, 3}, {30, 0, 0}, {2, 1, 1}},
        {{0, 0, 0}, {0, -45, 0}, {1, 3, 1}},  {{-4, 5, 0.5f}, {10, 20, 30}, {0.5f, 2, -1}},
        {{0, 0, 0}, {90, 90, 90}, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        const glm::vec3 r = glm::radians(c.degrees);
        // The rightmost factor acts on a point first: scale, then X, Y and Z rotation, then
        // translation. Swapping any two factors gives another matrix in the cases that use several
        // components.
        const glm::mat4 expected =
            glm::translate(glm::mat4(1.0f), c.translation) * glm::rotate(glm::mat4(1.0f), r.z, glm::vec3(0, 0, 1)) *
            glm::rotate(glm::mat4(1.0f), r.y, glm::vec3(0, 1, 0)) *
            glm::rotate(glm::mat4(1.0f), r.x, glm::vec3(1, 0, 0)) * glm::scale(glm::mat4(1.0f), c.scale);
        glm::mat4 m;
        RecomposeMatrixFromComponents(c.translation, c.degrees, c.scale, m);
        // glm stores matrices by column, so the first index is the column and the translation sits
        // in m[3].
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(m[column][row], expected[column][row], 1e-5f)
                    << "degrees " << c.degrees.x << "," << c.degrees.y << "," << c.degrees.z << " [" << column << "]["
                    << row << "]";
    }
}

TEST(RecomposeMatrixFromComponents, AVanishingScaleStaysInvertible)
{
    glm::mat4 m;
    RecomposeMatrixFromComponents(glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1e-9f, -2.0f), m);
    // Without rotation the diagonal holds the scale itself. 0 and 1e-9 are both raised to 0.001,
    // while -2 keeps its sign and size, so the limit goes by magnitude and does not catch negative
    // scales.
    EXPECT_EQ(m[0][0], 0.001f);
    EXPECT_EQ(m[1][1], 0.001f);
    EXPECT_EQ(m[2][2], -2.0f);
}

TEST(DecomposeMatrixToComponents, GivesComponentsThatRecomposeTheMatrix)
{
    // Positive scales and a pitch within (-90, 90) degrees come back as they went in; any matrix
    // of this form recomposes from what it gives.
    struct Case
    {
        glm::vec3 translation, degrees, scale;
    };
    // The last case turns X and Z beyond 90 degrees while Y stays at 60, and uses 0.001, the
    // smallest scale that recomposing leaves unchanged. Beyond the Y range another set of angles
    // can describe the same rotation, so comparing angles would fail.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {{1, -2, 3}, {30, -20, 75}, {2, 0.5f, 1}},
        {{-4, 5, 0.5f}, {-170, 60, -100}, {3, 0.001f, 3}},
    };
    for (const Case& c : cases)
    {
        glm::mat4 m;
        RecomposeMatrixFromComponents(c.translation, c.degrees, c.scale, m);
        glm::vec3 translation, degrees, scale;
        DecomposeMatrixToComponents(m, translation, degrees, scale);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(translation[i], c.translation[i], 1e-5f);
            // Angles are compared in degrees, where float rounding weighs more than in the other
            // components, hence the wider tolerance.
            EXPECT_NEAR(degrees[i], c.degrees[i], 1e-3f) << i;
            EXPECT_NEAR(scale[i], c.scale[i], 1e-5f);
        }
        // Compares the matrices too, which holds the two functions to being each other's inverse.
        glm::mat4 again;
        RecomposeMatrixFromComponents(translation, degrees, scale, again);
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(again[column][row], m[column][row], 1e-5f);
    }
}
