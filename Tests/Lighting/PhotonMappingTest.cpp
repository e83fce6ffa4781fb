// Photon mapping's sizes on the CPU: the reflective shadow map's faces, the passes' grids, the
// photon tiles, the culling list's growth, and where the face cameras look.

#include "Framework/Lighting/PhotonMapping.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

using namespace Framework;
using namespace Framework::Lighting;

namespace
{
constexpr UInt64 kBlock = UInt64(128) << 20; // this machine's storage-block limit
constexpr UInt32 kPoint = Light::LIGHT_TYPE_POINT, kSpot = Light::LIGHT_TYPE_SPOT, kArea = Light::LIGHT_TYPE_AREA,
                 kDirectional = Light::LIGHT_TYPE_DIRECTIONAL;
} // namespace

TEST(PhotonPassSizes, FollowThePhotonCountTheLightAndTheFrame)
{
    struct Case
    {
        UInt32 type, photons, width, height;
        UInt32 used, faces, faceSize, rays, spawnGroups, resolveGroups;
    };
    const Case cases[] = {
        {kPoint, 100000, 1920, 1080, 100000, 6, 129, 99846, 9, 781},
        {kSpot, 100000, 1920, 1080, 100000, 1, 316, 99856, 20, 781},
        {kArea, 6, 64, 64, 6, 6, 1, 6, 1, 1},
        {kPoint, 23, 64, 64, 23, 6, 1, 6, 1, 1},
        {kPoint, 24, 64, 64, 24, 6, 2, 24, 1, 1},
        {kSpot, 1, 64, 64, 1, 1, 1, 1, 1, 1},
        // Under six photons a point light is raised to one texel per face, not refused.
        {kPoint, 3, 64, 64, 6, 6, 1, 6, 1, 1},
        // The node's 5,000,000 photons are capped at one storage block of 32-byte rays.
        {kSpot, 5000000, 64, 64, 4194304, 1, 2048, 4194304, 128, 32768},
        {kPoint, 5000000, 64, 64, 4194304, 6, 836, 4193376, 53, 32761},
        {kDirectional, 100000, 64, 64, 100000, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const PhotonPassSizes s = ComputePhotonPassSizes(Light::Type(c.type), c.photons, c.width, c.height, kBlock);
        const auto label = testing::Message() << "type " << c.type << ", " << c.photons << " photons";
        EXPECT_EQ(s.m_photonCount, c.used) << label;
        EXPECT_EQ(s.m_faceCount, c.faces) << label;
        EXPECT_EQ(s.m_faceSize, c.faceSize) << label;
        EXPECT_EQ(s.m_maxRayCount, c.rays) << label;
        EXPECT_LE(s.m_maxRayCount, s.m_photonCount) << label;
        EXPECT_EQ(s.m_spawnGroups[0], c.spawnGroups) << label;
        EXPECT_EQ(s.m_resolveGroups, c.resolveGroups) << label;
    }

    // The tiles of the gather (over-counted by the allocation formula: 33724 for 32640 written).
    const PhotonPassSizes hd = ComputePhotonPassSizes(Light::LIGHT_TYPE_POINT, 100000, 1920, 1080, kBlock);
    EXPECT_EQ(hd.m_quarterSize[0], 480u);
    EXPECT_EQ(hd.m_quarterSize[1], 270u);
    EXPECT_EQ(hd.m_photonTileCount, 33724u);
    EXPECT_EQ(hd.m_clearTileGroups, 264u);
    EXPECT_EQ(hd.m_densityGroups[0], 60u);
    EXPECT_EQ(hd.m_densityGroups[1], 34u);
    EXPECT_EQ(hd.m_densityGroups[2], 16u);
    const PhotonPassSizes odd = ComputePhotonPassSizes(Light::LIGHT_TYPE_SPOT, 1, 1921, 1081, kBlock);
    EXPECT_EQ(odd.m_quarterSize[0], 481u);
    EXPECT_EQ(odd.m_quarterSize[1], 271u);
}

TEST(PhotonPassSizes, FaceRectanglesOfTheAtlas)
{
    using Framework::Lighting::Internal::GetRSMFaceViewport;
    const Rendering::Viewport face4 = GetRSMFaceViewport(Light::LIGHT_TYPE_POINT, 100000, 4);
    EXPECT_EQ(face4.m_x, 129);
    EXPECT_EQ(face4.m_y, 129);
    EXPECT_EQ(face4.m_width, 129u);
    EXPECT_EQ(face4.m_height, 129u);
    const Rendering::Viewport face2 = GetRSMFaceViewport(Light::LIGHT_TYPE_AREA, 100000, 2);
    EXPECT_EQ(face2.m_x, 258);
    EXPECT_EQ(face2.m_y, 0);
    const Rendering::Viewport spot = GetRSMFaceViewport(Light::LIGHT_TYPE_SPOT, 100000, 0);
    EXPECT_EQ(spot.m_x, 0);
    EXPECT_EQ(spot.m_width, 316u);
    EXPECT_EQ(GetRSMFaceViewport(Light::LIGHT_TYPE_SPOT, 100000, 1).m_width, 0u);
    EXPECT_EQ(GetRSMFaceViewport(Light::LIGHT_TYPE_DIRECTIONAL, 100000, 0).m_width, 0u);
    EXPECT_EQ(Lighting::Internal::GetRSMFaceSize(Light::LIGHT_TYPE_SPOT, 0), 0u);
}

TEST(PhotonCulling, GrowsByHalfAgainInSixtyFourBitsWithinOneStorageBlock)
{
    struct Case
    {
        UInt32 capacity, wanted, expected;
        bool capped;
    };
    const Case cases[] = {
        {8388608, 0, 8388608, false},         // the first five resolves read nothing
        {8388608, 8388608, 8388608, false},   // everything fitted
        {8388608, 9000000, 13500000, false},  // 9,000,000 + 4,500,000
        {8388608, 12000000, 16777216, true},  // 18,000,000 passes 128 MiB of 8-byte entries
        {8388608, 0xFFFFFFFFu, 16777216, true}, // no 32-bit wrap
    };
    for (const Case& c : cases)
    {
        bool capped = !c.capped;
        EXPECT_EQ(GrowPhotonCullingCapacity(c.capacity, c.wanted, kBlock, capped), c.expected) << c.wanted;
        EXPECT_EQ(capped, c.capped) << c.wanted;
    }
}

// A tile lists 512 photons while all the lists fit one storage block: from about 2560 x 1600 on
// they would not, and each tile lists fewer.
TEST(PhotonTiles, ListAsManyPhotonsAsOneStorageBlockHolds)
{
    struct Case
    {
        UInt32 width, height, tiles, perTile;
        bool capped;
    };
    const Case cases[] = {
        {1920, 1080, 33724, 512, false},
        {2560, 1440, 59362, 512, false}, // 116 MiB of lists
        {2560, 1600, 65832, 509, true},  // 512 would take 128.6 MiB
        {7680, 4320, 523662, 64, true},
    };
    for (const Case& c : cases)
    {
        const PhotonPassSizes s = ComputePhotonPassSizes(Light::LIGHT_TYPE_SPOT, 1000, c.width, c.height, kBlock);
        const auto label = testing::Message() << c.width << " x " << c.height;
        EXPECT_EQ(s.m_photonTileCount, c.tiles) << label;
        EXPECT_EQ(s.m_maxPhotonsPerTile, c.perTile) << label;
        EXPECT_LE(UInt64(s.m_photonTileCount) * s.m_maxPhotonsPerTile * sizeof(UInt32), kBlock) << label;
        bool capped = !c.capped;
        EXPECT_EQ(GetMaxPhotonsPerTile(c.tiles, kBlock, capped), c.perTile) << label;
        EXPECT_EQ(capped, c.capped) << label;
    }
    // Never none: a tile count past a block's words still lists one photon a tile.
    bool capped = false;
    EXPECT_EQ(GetMaxPhotonsPerTile(UInt32(kBlock / 4 + 1), kBlock, capped), 1u);
    EXPECT_TRUE(capped);
}

TEST(RSMFaceCameras, LookAlongTheAxesOrTheSpotAndKeepFarBeyondNear)
{
    Camera view;
    view.m_near = 0.25f;
    view.m_far = 1000.0f;
    Camera cameras[Lighting::Internal::kMaxRSMFaceCount];

    // A spot light pointing straight down (its -z turned onto -y) gets up (0, 0, -1).
    Light spot;
    spot.m_type = Light::LIGHT_TYPE_SPOT;
    spot.m_spotOuterAngle = 0.8f;
    spot.m_outerRadius = 20.0f;
    spot.m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 5.0f, 2.0f)) *
                    glm::rotate(glm::mat4(1.0f), -1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
    Lighting::Internal::PlaceRSMFaceCameras(spot, view, cameras);
    EXPECT_NEAR(glm::distance(cameras[0].m_eye, glm::vec3(1.0f, 5.0f, 2.0f)), 0.0f, 1e-5f);
    EXPECT_NEAR(cameras[0].m_target.y - cameras[0].m_eye.y, -1.0f, 1e-5f);
    EXPECT_EQ(cameras[0].m_up, glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(cameras[0].m_fieldOfView, 0.8f);
    EXPECT_EQ(cameras[0].m_near, 0.25f);
    EXPECT_EQ(cameras[0].m_far, 20.0f);
    EXPECT_EQ(cameras[0].m_aspectRatio, 1.0f);

    // A point light's six faces; a radius inside the near plane still leaves a depth range.
    Light point;
    point.m_outerRadius = 0.1f;
    Lighting::Internal::PlaceRSMFaceCameras(point, view, cameras);
    const glm::vec3 directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
    const glm::vec3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, 1, 0}};
    for (UInt32 i = 0; i < 6; ++i)
    {
        EXPECT_EQ(cameras[i].m_target - cameras[i].m_eye, directions[i]) << i;
        EXPECT_EQ(cameras[i].m_up, ups[i]) << i;
        EXPECT_EQ(cameras[i].m_fieldOfView, 1.5707964f) << i;
        EXPECT_GT(cameras[i].m_far, cameras[i].m_near) << i;
    }
}
