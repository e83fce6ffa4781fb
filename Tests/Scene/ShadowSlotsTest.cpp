#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShadowSlots.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

using namespace Framework;

namespace
{
constexpr UInt32 NO_SLOT = 0xFFFFFFFF;

// The shadow tables are process-wide; every test starts from the state of a fresh process.
class ShadowSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_shadowMapEntries.clear();
        g_frameShadowLights.clear();
        g_shadowSlots.m_head = 0;
        for (Int32 slot = 0; slot < 16; ++slot)
            g_shadowSlots.m_next[slot] = slot < 15 ? slot + 1 : -1;
    }
    void TearDown() override { SetUp(); }

    // One frame: the lights that ask, then the frame's shadow casters, then the assignment.
    static void Frame(std::initializer_list<UInt32> requested, std::initializer_list<UInt32> casting)
    {
        g_frameShadowLights.clear();
        Int32 index = 0;
        for (UInt32 lightId : casting)
            *g_frameShadowLights.emplace(lightId) = index++;
        for (UInt32 lightId : requested)
            Scene::RequestShadowMap(lightId);
        Scene::AssignShadowMaps();
    }

    static UInt32 Slot(UInt32 lightId)
    {
        const UInt32* entry = g_shadowMapEntries.find(lightId);
        return entry ? (*entry & ~SHADOW_SLOT_NEW) : NO_SLOT;
    }
    static bool IsNew(UInt32 lightId)
    {
        const UInt32* entry = g_shadowMapEntries.find(lightId);
        return entry && (*entry & SHADOW_SLOT_NEW);
    }
};
} // namespace

TEST_F(ShadowSlots, ASlotStaysWithItsLightWhileItKeepsAsking)
{
    Frame({40}, {40});
    EXPECT_EQ(Slot(40), 0u);
    EXPECT_TRUE(IsNew(40));

    Frame({40, 41}, {41, 40});
    EXPECT_EQ(Slot(40), 0u);
    EXPECT_FALSE(IsNew(40)) << "only the frame of the hand-over is new";
    EXPECT_EQ(Slot(41), 1u);
    EXPECT_TRUE(IsNew(41));
}

TEST_F(ShadowSlots, LightsThatStopAskingOrAreNotCastingLoseTheirSlots)
{
    Frame({1, 2, 3}, {1, 2, 3});
    ASSERT_EQ(Slot(1), 0u);
    ASSERT_EQ(Slot(2), 1u);
    ASSERT_EQ(Slot(3), 2u);

    // 1 does not ask, 2 asks but is not among the frame's casters, 3 is listed with -1.
    g_frameShadowLights.clear();
    *g_frameShadowLights.emplace(1) = 0;
    *g_frameShadowLights.emplace(3) = -1;
    Scene::RequestShadowMap(2);
    Scene::RequestShadowMap(3);
    Scene::AssignShadowMaps();
    EXPECT_EQ(Slot(1), NO_SLOT);
    EXPECT_EQ(Slot(2), NO_SLOT);
    EXPECT_EQ(Slot(3), NO_SLOT);
    EXPECT_EQ(g_shadowMapEntries.m_count, 0u);

    // The keep pass freed slots 0, 2 (light 3 swapped into the front), then 1: the last
    // freed is handed out first.
    Frame({9}, {9});
    EXPECT_EQ(Slot(9), 1u);
    EXPECT_TRUE(IsNew(9));
}

TEST_F(ShadowSlots, ReleasedSlotsAreHandedOutLastReleasedFirst)
{
    std::initializer_list<UInt32> lights = {0, 1, 2, 3, 4, 5, 6, 7};
    Frame(lights, lights);
    ASSERT_EQ(Slot(3), 3u);
    ASSERT_EQ(Slot(7), 7u);
    Scene::ReleaseShadowMap(3);
    Scene::ReleaseShadowMap(7);
    EXPECT_EQ(Slot(3), NO_SLOT);

    Frame({0, 1, 2, 4, 5, 6, 100, 101, 102}, {0, 1, 2, 4, 5, 6, 100, 101, 102});
    EXPECT_EQ(Slot(100), 7u);
    EXPECT_EQ(Slot(101), 3u);
    EXPECT_EQ(Slot(102), 8u);
    EXPECT_EQ(Slot(0), 0u);
    EXPECT_FALSE(IsNew(0));
}

TEST_F(ShadowSlots, RequestsAndReleasesThatChangeNothing)
{
    Frame({5}, {5});
    const UInt32 before = *g_shadowMapEntries.find(5);
    Scene::RequestShadowMap(5);
    Scene::RequestShadowMap(5);
    EXPECT_EQ(*g_shadowMapEntries.find(5), before | SHADOW_SLOT_REQUESTED);
    EXPECT_EQ(g_shadowMapEntries.m_count, 1u);

    Scene::RequestShadowMap(0xFFFFFFFF);
    Scene::ReleaseShadowMap(0xFFFFFFFF);
    Scene::ReleaseShadowMap(6);
    Scene::ReleaseShadowMap(0x7FFFFFFF);
    EXPECT_EQ(g_shadowMapEntries.m_count, 1u);
    EXPECT_EQ(g_shadowSlots.m_head, 1);

    // A new request starts without a slot; ids beyond the initial key range grow the table.
    Scene::RequestShadowMap(0x30000);
    EXPECT_EQ(*g_shadowMapEntries.find(0x30000) & SHADOW_SLOT_MASK, SHADOW_SLOT_NONE);
}

TEST_F(ShadowSlots, MoreThanSixteenCandidatesDropTheExtraRequests)
{
    for (UInt32 light = 0; light < 17; ++light)
    {
        *g_frameShadowLights.emplace(light) = Int32(light);
        Scene::RequestShadowMap(light);
    }
    Scene::AssignShadowMaps();
    EXPECT_EQ(g_shadowMapEntries.m_count, 16u);
    EXPECT_EQ(Slot(16), NO_SLOT);
    EXPECT_EQ(g_shadowSlots.m_head, -1);
}

TEST_F(ShadowSlots, ClearingTheSceneOrDestroyingALightFreesItsSlot)
{
    auto scene = std::make_unique<Scene>();
    const ObjectRef<Light> a = scene->createObject<Light>();
    const ObjectRef<Light> b = scene->createObject<Light>();
    const UInt32 idOfA = a->m_id;
    Frame({a->m_id, b->m_id}, {a->m_id, b->m_id});
    ASSERT_EQ(Slot(idOfA), 0u);

    // The id goes straight to the next light; it must not inherit the old light's map
    // without it being drawn again.
    scene->destroyObject(a);
    const ObjectRef<Light> c = scene->createObject<Light>();
    ASSERT_EQ(c->m_id, idOfA);
    EXPECT_EQ(Slot(idOfA), NO_SLOT);
    Frame({c->m_id, b->m_id}, {c->m_id, b->m_id});
    EXPECT_EQ(Slot(c->m_id), 0u);
    EXPECT_TRUE(IsNew(c->m_id));

    scene->clear();
    EXPECT_EQ(g_shadowMapEntries.m_count, 0u);
    Int32 freeSlots = 0;
    for (Int32 slot = g_shadowSlots.m_head; slot >= 0; slot = g_shadowSlots.m_next[slot])
        ++freeSlots;
    EXPECT_EQ(freeSlots, 16);
}
