/*
 * Exercises a pool of scratch textures against a live GL driver: a request yields a
 * reference-counted handle, and dropping the last copy returns the texture for reuse by a request
 * of the same kind and description. Reuse is observed by noting a texture's GL name, dropping the
 * handle and comparing the name that the next request gets. The pool sits behind one static
 * instance, so it must exist before a request can succeed and be gone before the next test starts.
 * Block scopes in the tests decide when handles are released.
 */
#include "Framework/Rendering/TextureCache.h"

#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
struct CacheFixture : ::testing::Test
{
    void SetUp() override { ASSERT_EQ(TextureCache::Create(), 0); }
    // The tests hold their handles as locals of the test body, which are destroyed before this
    // runs, so those releases still reach a live cache.
    void TearDown() override
    {
        TextureCache::Destroy();
        EXPECT_EQ(TextureCache::s_instance, nullptr);
    }
};

using Handle2D = ScratchTexture<Texture2D>;

// With one fixed description, the textures requested here are interchangeable, so which one comes
// back depends only on what is free and the order of release.
Handle2D Target(UInt32 mipCount = 1) { return DispenseScratchTexture<Texture2D>(64, 32, TEXEL_FORMAT_RGBA16F, mipCount); }
} // namespace

TEST_F(CacheFixture, ReleasedTexturesComeBackLastInFirstOut)
{
    UInt32 first = 0, second = 0;
    {
        Handle2D a = Target();
        Handle2D b = Target();
        ASSERT_TRUE(a.isValid() && b.isValid());
        first = a->m_handle;
        second = b->m_handle;
        EXPECT_NE(first, second) << "two live handles never share a texture";
        EXPECT_EQ(a->m_width, 64u);
        EXPECT_EQ(a->m_texelFormat, TEXEL_FORMAT_RGBA16F);
        // b is dropped first, then a: a was released last.
    }
    Handle2D c = Target(0); // a mip count of 0 is the same description as 1
    Handle2D d = Target();
    EXPECT_EQ(c->m_handle, first);
    EXPECT_EQ(d->m_handle, second);
    // Both released textures are held again by c and d, so this request has to create a third.
    Handle2D e = Target();
    EXPECT_NE(e->m_handle, first);
    EXPECT_NE(e->m_handle, second);

    // Release in the middle of the list moves that entry to the front.
    UInt32 middle = d->m_handle;
    d = Handle2D();
    Handle2D f = Target();
    EXPECT_EQ(f->m_handle, middle);
}

TEST_F(CacheFixture, KindsAndDescriptionsNeverShareTextures)
{
    UInt32 flat = 0;
    {
        // Released at the end of the block, so a matching 16 x 16 R32UI texture is waiting when
        // the array and the volume are requested. GL texture names share one namespace across
        // targets, which makes the comparisons between kinds meaningful.
        Handle2D plain = DispenseScratchTexture<Texture2D>(16, 16, TEXEL_FORMAT_R32UI);
        flat = plain->m_handle;
    }
    ScratchTexture<Texture2DArray> array = DispenseScratchTexture<Texture2DArray>(16, 16, 1, TEXEL_FORMAT_R32UI);
    ScratchTexture<Texture3D> volume = DispenseScratchTexture<Texture3D>(16, 16, 1, TEXEL_FORMAT_R32UI);
    Handle2D otherFormat = DispenseScratchTexture<Texture2D>(16, 16, TEXEL_FORMAT_R8);
    ASSERT_TRUE(array.isValid() && volume.isValid() && otherFormat.isValid());
    EXPECT_NE(array->m_handle, flat);
    EXPECT_NE(volume->m_handle, flat);
    EXPECT_NE(otherFormat->m_handle, flat);
    EXPECT_EQ(array->m_sliceCount, 1u);
    EXPECT_EQ(volume->m_depth, 1u);
}

TEST_F(CacheFixture, CopiesShareOneCountAndTheLastDropReturnsTheTexture)
{
    Handle2D held = Target();
    const UInt32 name = held->m_handle;
    {
        Handle2D copy = held;
        Handle2D assigned;
        assigned = copy;
        // Three handles count here: held, copy and assigned.
        EXPECT_EQ(held.m_refCount->m_count, 3u);
    }
    EXPECT_EQ(held.m_refCount->m_count, 1u);
    EXPECT_NE(Target()->m_handle, name) << "still dispensed while one copy lives";
    held = Handle2D();
    // The temporary of the earlier request went back at the end of its statement, so two textures
    // are waiting; held's was released last and comes out first.
    EXPECT_EQ(Target()->m_handle, name);
}

TEST_F(CacheFixture, ClearDestroysWaitingTexturesAndKeepsHeldOnes)
{
    UInt32 waiting = 0;
    {
        Handle2D dropped = Target();
        waiting = dropped->m_handle;
    }
    Handle2D held = Target();
    Handle2D second = Target();
    const UInt32 heldName = held->m_handle;
    const UInt32 secondName = second->m_handle;
    // Held reuses the dropped texture, so second had to be a new one; releasing second leaves one
    // texture waiting and one held for Clear to tell apart.
    ASSERT_EQ(heldName, waiting);
    second = Handle2D();

    ASSERT_EQ(TextureCache::Clear(), 0);
    EXPECT_FALSE(glIsTexture(secondName)) << "a waiting texture is destroyed";
    EXPECT_TRUE(glIsTexture(heldName)) << "a held texture keeps its GPU object";
    EXPECT_EQ(held->m_handle, heldName);

    // Dropping the handle afterwards returns it to the cache.
    held = Handle2D();
    // The temporary handle gives the texture back at the end of this statement, so the next Clear
    // finds nothing held.
    EXPECT_EQ(Target()->m_handle, heldName);

    // With nothing dispensed every map ends empty.
    ASSERT_EQ(TextureCache::Clear(), 0);
    EXPECT_TRUE(TextureCache::s_instance->m_texture2D.empty());
}

TEST_F(CacheFixture, ATextureThatCannotBeCreatedIsNotHandedOut)
{
    ZorvaTest::LogCapture log;
    // Relies on the driver refusing a width of 40000 texels; where that size is supported, the
    // expectations below fail.
    Handle2D failed = DispenseScratchTexture<Texture2D>(40000, 4, TEXEL_FORMAT_RGBA8);
    EXPECT_FALSE(failed.isValid());
    EXPECT_EQ(failed.m_refCount, nullptr);
    EXPECT_EQ(failed->m_handle, 0u) << "access yields the empty texture";
    EXPECT_EQ(&failed.get(), &Handle2D::GetEmptyTexture());
    EXPECT_TRUE(log.contains(
        "Unable to dispense scratch texture of type `Rendering::Texture2D', dimensions 40000x4x1, and format `RGBA8'"));
    // The fixture's cache starts empty and this was its first 2D request, so an entry here could
    // only come from the failed attempt.
    EXPECT_TRUE(TextureCache::s_instance->m_texture2D.empty()) << "no entry stays in use";

    ScratchTexture<Texture3D> volume = DispenseScratchTexture<Texture3D>(8, 8, 40000, TEXEL_FORMAT_R32UI);
    EXPECT_FALSE(volume.isValid());
    EXPECT_TRUE(log.contains("dimensions 8x8x40000, and format `R32UI'"));
}

// Uses no fixture because it must start without a cache, which holds only if earlier tests
// destroyed theirs.
TEST(TextureCache, WithoutACacheNothingIsDispensedOrCleared)
{
    ASSERT_EQ(TextureCache::s_instance, nullptr);
    ZorvaTest::LogCapture log;
    EXPECT_EQ(TextureCache::Clear(), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The texture pool was not created properly"));
    Handle2D handle = Target();
    EXPECT_FALSE(handle.isValid());
    EXPECT_TRUE(log.contains("Unable to dispense scratch texture of type `Rendering::Texture2D', dimensions 64x32x1"));

    // A handle that outlives the cache warns instead of touching freed entries.
    ASSERT_EQ(TextureCache::Create(), 0);
    EXPECT_EQ(TextureCache::Create(), 0);
    {
        Handle2D orphan = Target();
        ASSERT_TRUE(orphan.isValid());
        TextureCache::Destroy();
        // Cleared after Destroy but before orphan goes out of scope, so the warning checked below
        // can only come from the handle's own release.
        log.clear();
    }
    EXPECT_TRUE(log.contains("Unable to release scratch texture of type `Rendering::Texture2D'"));
}
