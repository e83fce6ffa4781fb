// Snippet registries by object id: owning, borrowing, detaching, and the resource caches.
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Framework;
using Framework::Internal::g_bufferCache;
using Framework::Internal::g_volumeCache;

namespace
{
// The id that stands for no object. Attaching, detaching and assigning refuse it, and a lookup
// with it gives null.
constexpr UInt32 kNone = 0xFFFFFFFFu;

// Registries are created and destroyed around each test, so tests can reuse small ids without
// seeing one another's entries. A failed assertion in SetUp skips the test body.
class ShaderRegistries : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(Internal::CreateShaderRegistries(), 0); }
    void TearDown() override { Internal::DestroyShaderRegistries(); }
};

// Distinct, non-null addresses 16 bytes apart: index 0 gives 0x1000, index 2 gives 0x1020. No
// object lives there, so the pointers may be stored and compared but not dereferenced.
Rendering::Texture3D* FakeVolume(UInt32 i) { return reinterpret_cast<Rendering::Texture3D*>(uintptr_t(0x1000 + 16 * i)); }
} // namespace

TEST_F(ShaderRegistries, BorrowingChainsResolveToTheOwnerUntilItDetaches)
{
    // The chain built below is a (3) to b (4) to c (5), with c the only owner.
    const UInt32 a = 3, b = 4, c = 5;
    ASSERT_TRUE(Scene::AttachMaterialShader(c));
    ASSERT_TRUE(Scene::ResizeMaterialShaderConstants(c, 2));
    // Written through the owner's list; the read through a further down must find the same
    // element.
    Scene::GetMaterialShaderConstants(c)[1] = glm::vec4(7.0f);
    EXPECT_TRUE(Scene::AssignMaterialShader(b, c));
    EXPECT_TRUE(Scene::AssignMaterialShader(a, b)); // absent: inserted as a borrower
    EXPECT_EQ(Scene::GetMaterialShader(a), Scene::GetMaterialShader(c));
    // The equality above would also hold for two null entries, so this rules that out.
    ASSERT_NE(Scene::GetMaterialShader(a), nullptr);
    EXPECT_EQ(Scene::GetMaterialShaderConstantCount(a), 2u);
    EXPECT_EQ(Scene::GetMaterialShaderConstants(a)[1], glm::vec4(7.0f));

    // Growing through a borrower grows the owner's list; new elements are zero.
    ASSERT_TRUE(Scene::ResizeMaterialShaderConstants(a, 3));
    EXPECT_EQ(Scene::GetMaterialShaderConstantCount(c), 3u);
    EXPECT_EQ(Scene::GetMaterialShaderConstants(c)[2], glm::vec4(0.0f));

    // Only the owner's entry goes. The ids that borrowed it now lead to nothing, so lookups give
    // null, counts are 0 and resizing fails.
    EXPECT_TRUE(Scene::DetachMaterialShader(c));
    for (UInt32 id : {a, b, c})
    {
        EXPECT_FALSE(Scene::HasMaterialShader(id)) << id;
        EXPECT_EQ(Scene::GetMaterialShaderConstants(id), nullptr);
        EXPECT_EQ(Scene::GetMaterialShaderConstantCount(id), 0u);
        EXPECT_FALSE(Scene::ResizeMaterialShaderBuffers(id, 1));
    }

    // Attaching a borrower makes it an owner of a fresh entry.
    ASSERT_TRUE(Scene::AttachMaterialShader(c));
    ASSERT_TRUE(Scene::AttachMaterialShader(b));
    EXPECT_NE(Scene::GetMaterialShader(b), Scene::GetMaterialShader(c));
    // a still names b after both detaching and attaching, so it follows b to the fresh entry
    // instead of returning to c.
    EXPECT_EQ(Scene::GetMaterialShader(a), Scene::GetMaterialShader(b));
    EXPECT_EQ(Scene::GetMaterialShaderConstantCount(b), 0u);

    EXPECT_TRUE(Scene::DetachMaterialShader(77)); // absent: nothing to do
    EXPECT_FALSE(Scene::DetachMaterialShader(kNone));
    EXPECT_FALSE(Scene::AttachMaterialShader(kNone));
    EXPECT_EQ(Scene::GetMaterialShader(kNone), nullptr);
}

TEST_F(ShaderRegistries, AssignmentsOntoOwnersAndIntoCyclesAreRefused)
{
    ASSERT_TRUE(Scene::AttachMaterialShader(1));
    ZorvaTest::LogCapture capture;
    EXPECT_FALSE(Scene::AssignMaterialShader(1, 2));
    EXPECT_FALSE(Scene::AssignMaterialShader(1, 2));
    // Both refusals return false, but the message is reported only once.
    EXPECT_EQ(capture.reports().size(), 1u);
    EXPECT_TRUE(capture.contains("Cannot assign a shader onto a material that is already procedural (0x3"));
    EXPECT_NE(Scene::GetMaterialShader(1), nullptr);

    // 10 -> 11 -> 12 -> 10 would never resolve.
    ASSERT_TRUE(Scene::AssignMaterialShader(10, 11));
    ASSERT_TRUE(Scene::AssignMaterialShader(11, 12));
    // 12 is still unattached here, so the refusal comes from the chain leading back to it, not
    // from it being an owner.
    EXPECT_FALSE(Scene::AssignMaterialShader(12, 10));
    EXPECT_FALSE(Scene::AssignMaterialShader(13, 13));
    // The chain ends at 12, which has no entry yet, so the lookup ends with null.
    EXPECT_EQ(Scene::GetMaterialShader(10), nullptr);
    ASSERT_TRUE(Scene::AttachMaterialShader(12));
    // The refused assignment left 10 to 11 to 12 intact, so giving 12 an entry is enough for 10 to
    // resolve.
    EXPECT_EQ(Scene::GetMaterialShader(10), Scene::GetMaterialShader(12));
    EXPECT_FALSE(Scene::AssignMaterialShader(kNone, 12));
    EXPECT_FALSE(Scene::AssignMaterialShader(10, kNone));
}

TEST_F(ShaderRegistries, MeshAndProceduralEntriesAreSeparate)
{
    // Object id 6 is used in both mesh registries, so a shared table would show up as a shared
    // entry, count or detach.
    ASSERT_TRUE(Scene::AttachTerrainShader(6));
    ASSERT_TRUE(Scene::AttachDissolveShader(6));
    ASSERT_TRUE(Scene::ResizeTerrainShaderConstants(6, 4));
    EXPECT_EQ(Scene::GetDissolveShaderConstantCount(6), 0u);
    EXPECT_NE(Scene::GetTerrainShader(6), Scene::GetDissolveShader(6));
    EXPECT_TRUE(Scene::HasDissolveShader(6));
    EXPECT_FALSE(Scene::HasMaterialShader(6));
    EXPECT_TRUE(Scene::DetachTerrainShader(6));
    EXPECT_EQ(Scene::GetTerrainShader(6), nullptr);
    EXPECT_TRUE(Scene::HasDissolveShader(6));

    const UInt32 id = GetObjectIdPool<Procedural>().take();
    ASSERT_NE(id, kNone);
    // This pointer is used again after the release, which is expected to empty the entry in place.
    MaterialShaderEntry* entry = Scene::GetProceduralShaderEntry(id);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->m_constants.resize(5));
    Scene::ReleaseProceduralShader(id);
    EXPECT_EQ(entry->m_constants.size(), 0u);
    // Taking the same id again shows that the release also returned it to the pool. The next line
    // hands it back so the pool ends as it began.
    EXPECT_EQ(GetObjectIdPool<Procedural>().take(), id); // given back
    GetObjectIdPool<Procedural>().release(id);
}

// Mesh ids are handed out again: a destroyed mesh leaves no dissolve or terrain snippet, and no
// borrowed one, for the next mesh of its id.
TEST_F(ShaderRegistries, ADestroyedMeshTakesItsSnippetsAlong)
{
    Scene scene;
    const ObjectRef<Mesh> owner = scene.createObject<Mesh>();
    const ObjectRef<Mesh> borrower = scene.createObject<Mesh>();
    ASSERT_TRUE(owner.isValid() && borrower.isValid());
    // Copied up front because the lookups below run after the meshes are destroyed.
    const UInt32 ownerId = owner->m_id, borrowerId = borrower->m_id;
    ASSERT_TRUE(Scene::AttachDissolveShader(ownerId));
    ASSERT_TRUE(Scene::AttachTerrainShader(ownerId));
    // Goes straight to the registry to check the exact result code, which tells a borrowed entry
    // from other outcomes.
    ASSERT_EQ(Internal::g_dissolveShaders.borrow(borrowerId, ownerId), Internal::ShaderRegistry::BORROWED);

    // The borrower goes first: its own record must vanish while the owner's snippet stays.
    scene.destroyObject(borrower);
    EXPECT_EQ(Internal::g_dissolveShaders.m_ids.find(borrowerId), nullptr);
    EXPECT_TRUE(Scene::HasDissolveShader(ownerId));
    scene.destroyObject(owner);
    EXPECT_FALSE(Scene::HasDissolveShader(ownerId));
    EXPECT_EQ(Scene::GetTerrainShader(ownerId), nullptr);
}

TEST_F(ShaderRegistries, CachesTakeWhatFitsAndWarnOnce)
{
    // One more than the 16 slots of the volume cache, so the last pointer cannot fit.
    Rendering::Texture3D* volumes[17];
    for (UInt32 i = 0; i < 17; ++i)
        volumes[i] = FakeVolume(i);
    ZorvaTest::LogCapture capture;
    Scene::SetVolumeCache(volumes, 17);
    Scene::SetVolumeCache(volumes, 17);
    EXPECT_EQ(capture.reports().size(), 1u);
    EXPECT_TRUE(capture.contains("Cannot have more than 16 buffers within the volume cache"));
    for (UInt32 i = 0; i < 16; ++i)
        EXPECT_EQ(g_volumeCache[i], volumes[i]);

    // A material's lists go in; the slots past them are emptied.
    ASSERT_TRUE(Scene::AttachMaterialShader(2));
    // 9 only borrows from 2, so installing the caches for 9 must follow the link to 2's lists.
    ASSERT_TRUE(Scene::AssignMaterialShader(9, 2));
    ASSERT_TRUE(Scene::ResizeMaterialShaderVolumes(2, 2));
    Scene::GetMaterialShaderVolumes(2)[1] = FakeVolume(40);
    Scene::InstallMaterialShaderCaches(9);
    // Slot 0 held 0x1000 from the calls above. Element 0 of the resized list was never set, so
    // null here shows that the slot was overwritten.
    EXPECT_EQ(g_volumeCache[0], nullptr);
    EXPECT_EQ(g_volumeCache[1], FakeVolume(40));
    // Past the two-element list: the earlier 0x1020 must not linger.
    EXPECT_EQ(g_volumeCache[2], nullptr);

    // Both caches are filled again first, so the null checks below cannot pass on slots that were
    // already empty.
    Scene::SetVolumeCache(volumes, 17);
    Scene::SetBufferCache(reinterpret_cast<Rendering::BufferBase* const*>(volumes), 4);
    // An id without an entry installs empty lists, which clears every slot of both caches.
    Scene::InstallMaterialShaderCaches(kNone);
    for (Rendering::BufferBase* slot : g_bufferCache)
        EXPECT_EQ(slot, nullptr);
    for (Rendering::Texture3D* slot : g_volumeCache)
        EXPECT_EQ(slot, nullptr);
}
