// The particle mesh's sizing on the CPU: the triangle estimate of the instance records and the
// bounds a read-back count meets before it sizes the triangle table.

#include "Framework/Particles/Internal/ParticleMesh.h"
#include "Framework/Scene/RenderInstance.h"

#include <gtest/gtest.h>

using Framework::UInt32;
using Framework::Particles::Internal::ParticleMesh;

TEST(ParticleMesh, TheEstimateCountsEachInstancesWholeTriangles)
{
    Framework::Rendering::RenderInstance instances[3] = {};
    instances[0].m_meshId = -1; // no geometry of the scene: its own indices
    instances[0].m_indexCount = 8;
    instances[1].m_meshId = 12345; // no entry in the scene's table: its own indices
    instances[1].m_indexCount = 9;
    instances[2].m_meshId = -1;
    instances[2].m_indexCount = 2;
    EXPECT_EQ(ParticleMesh::EstimateTriangleCount(instances, 3), 5u);
    EXPECT_EQ(ParticleMesh::EstimateTriangleCount(instances, 0), 0u);
    EXPECT_EQ(ParticleMesh::EstimateTriangleCount(nullptr, 3), 0u);
}

TEST(ParticleMesh, AReadBackCountIsBoundedBeforeItSizesTheTable)
{
    struct Case
    {
        UInt32 readback, estimate, expected;
    };
    const Case cases[] = {
        {0, 100, 100},                        // nothing back yet: the estimate
        {250, 100, 250},                      // more than expected, within bounds
        {50, 100, 100},                       // never below the estimate
        {0xFFFFFFFFu, 100, 400},              // a wild count: four times the estimate
        {0xFFFFFFFFu, 0, 0},                  // nothing expected: nothing
        {0xFFFFFFFFu, 20000000, 33554431},    // one storage block, one element kept for the total
        {0, 0xFFFFFFFFu, 33554431},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParticleMesh::ChooseTriangleCount(c.readback, c.estimate), c.expected) << c.readback << " " << c.estimate;
}
