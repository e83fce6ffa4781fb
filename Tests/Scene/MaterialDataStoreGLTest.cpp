// Packed materials and their per-frame upload, read back from the material buffer.
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Framework::Internal::MaterialDataStore;

namespace
{
class MaterialUpload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        ASSERT_EQ(MaterialDataStore::Create(SceneConfig::MAX_MATERIAL_COUNT_COMBINED), 0);
        RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        // Tear-down runs opposite to SetUp: the scenes give up their objects first, then the store
        // goes, then the rendering it was created on.
        m_scenes[0].clear();
        m_scenes[1].clear();
        EXPECT_EQ(MaterialDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // Waits for the GPU and then copies one record. Records are 64 bytes apart and indexed by
    // material id, so id 3 is read from byte 192.
    static PackedMaterial OnGpu(UInt32 id)
    {
        PackedMaterial record;
        glFinish();
        Program::FlushMemoryBarrier();
        glGetNamedBufferSubData(MaterialDataStore::s_instance->m_materialBuffer.m_buffer, GLintptr(id) * 64, 64, &record);
        return record;
    }
    // Packs the material on the CPU, giving the record that the buffer is expected to hold.
    static PackedMaterial Packed(const Material& material)
    {
        PackedMaterial record;
        MaterialDataStore::PackMaterial(record, material);
        return record;
    }
    // Position up to which the current slot's constant buffer is written. Uploads pass through it,
    // so an unchanged value between two flushes shows that nothing was sent.
    static UInt32 RingOffset() { return RenderInterface::s_constantBufferPool[RenderInterface::GetSlot()].m_writeOffset; }

    Scene m_scenes[2];
};

// Compares all bytes, reserved fields included, so PackMaterial has to fill the whole record.
// Packed starts from an uninitialised one.
bool Same(const PackedMaterial& a, const PackedMaterial& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Stages handed to this compile nothing, so the program that holds them cannot be used.
void GLAPIENTRY SkipCompileShader(GLuint) {}
} // namespace

TEST(MaterialPacking, ClampsOnlyMetallicityAndRoughness)
{
    Scene scene;
    ObjectRef<Material> material = scene.createObject<Material>();
    ASSERT_TRUE(material.isValid());
    struct Case
    {
        float metallicity, roughness, emissivity;
        float packedMetallicity, packedRoughness;
    };
    // Metallicity 1.7 and roughness -0.2 are pulled to 1 and 0. Emissivity passes unchanged, both
    // at 25 and at -3.
    const Case cases[] = {{1.7f, -0.2f, 25.0f, 1.0f, 0.0f}, {0.25f, 0.5f, -3.0f, 0.25f, 0.5f}};
    for (const Case& c : cases)
    {
        material->m_metallicity = c.metallicity;
        material->m_roughness = c.roughness;
        material->m_emissivity = glm::vec3(c.emissivity);
        PackedMaterial packed;
        MaterialDataStore::PackMaterial(packed, *material.get());
        EXPECT_EQ(packed.m_metallicity, c.packedMetallicity);
        EXPECT_EQ(packed.m_roughness, c.packedRoughness);
        EXPECT_EQ(packed.m_emissivity[2], c.emissivity);
    }
    // A NaN roughness is not turned into a number by the clamp and must arrive as NaN.
    material->m_roughness = NAN;
    material->m_flags = 2; // imported with a packed metallic-roughness map
    PackedMaterial packed;
    MaterialDataStore::PackMaterial(packed, *material.get());
    EXPECT_TRUE(std::isnan(packed.m_roughness));
    EXPECT_EQ(packed.m_packedMetallicRoughness, 1.0f);
    // Nothing has set the albedo, so this is the default of a new material.
    EXPECT_EQ(packed.m_albedo[0], 0.7f);
    EXPECT_EQ(packed.m_reserved, 0u);

    // A live texture packs its cache index; a destroyed one packs none.
    ObjectRef<Texture> texture = scene.createObject<Texture>();
    ASSERT_TRUE(texture.isValid());
    texture->m_cacheIndex = 0x00050003u;
    material->m_normalMap = texture;
    MaterialDataStore::PackMaterial(packed, *material.get());
    // Element 4 belongs to the normal map and element 0 to the albedo map, which was never
    // assigned.
    EXPECT_EQ(packed.m_textures[4], 0x00050003u);
    EXPECT_EQ(packed.m_textures[0], Texture::NO_CACHE_INDEX);
    scene.destroyObject(texture);
    // The material still holds its reference to the destroyed texture. Packing has to notice that
    // it no longer resolves and must not reuse the old index.
    MaterialDataStore::PackMaterial(packed, *material.get());
    EXPECT_EQ(packed.m_textures[4], Texture::NO_CACHE_INDEX);
}

TEST_F(MaterialUpload, ChangedMaterialsOfEverySceneReachTheBufferInOneFlush)
{
    // 65 materials over two scenes: one more than a group of the kernel.
    std::vector<ObjectRef<Material>> materials;
    // Even numbers go to the first scene (33 materials) and odd ones to the second (32). The red
    // channel holds i, so each record is different and a mix-up of ids would show.
    for (UInt32 i = 0; i < 65; ++i)
    {
        materials.push_back(m_scenes[i % 2].createObject<Material>());
        ASSERT_TRUE(materials.back().isValid());
        materials.back()->m_albedo = glm::vec3(float(i), 0.5f, 0.25f);
    }
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    // Ids address one buffer shared by both scenes, so a material's id is enough to find its
    // record.
    for (const ObjectRef<Material>& material : materials)
        EXPECT_TRUE(Same(OnGpu(material->m_id), Packed(*material.get()))) << material->m_id;

    // Nothing changed: no upload at all.
    const UInt32 offset = RingOffset();
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    EXPECT_EQ(RingOffset(), offset);

    // A destroyed texture changes the record of the material that used it.
    ObjectRef<Texture> texture = m_scenes[0].createObject<Texture>();
    ASSERT_TRUE(texture.isValid());
    texture->m_cacheIndex = 7;
    materials[0]->m_albedoMap = texture;
    // The first and last materials change together while those between stay as they were. Material
    // 1 is compared at the end to show that a neighbour was not overwritten.
    materials[64]->m_roughness = 0.9f;
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    EXPECT_EQ(OnGpu(materials[0]->m_id).m_textures[0], 7u);
    EXPECT_EQ(OnGpu(materials[64]->m_id).m_roughness, 0.9f);
    // No field of the material is written here. The next flush has to see the change through the
    // texture reference alone.
    m_scenes[0].destroyObject(texture);
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    EXPECT_EQ(OnGpu(materials[0]->m_id).m_textures[0], Texture::NO_CACHE_INDEX);
    EXPECT_TRUE(Same(OnGpu(materials[1]->m_id), Packed(*materials[1].get())));
}

// Whether draws of a material need the shading that reads maps follows the record last sent:
// any one live map, and only a live one; the default material's ids have none.
TEST_F(MaterialUpload, ARecordSamplesMapsWhenOneOfItsMapsIsLive)
{
    const ObjectRef<Material> material = m_scenes[0].createObject<Material>();
    ObjectRef<Texture> texture = m_scenes[0].createObject<Texture>();
    ASSERT_TRUE(material.isValid() && texture.isValid());
    texture->m_cacheIndex = 0x00020001u;
    // Pointers to members let one loop cover all six maps. Each pass clears its map afterwards, so
    // exactly one is set whenever the flush runs.
    ObjectRef<Texture> Material::*const maps[] = {&Material::m_albedoMap,    &Material::m_emissivityMap,
                                                  &Material::m_metallicityMap, &Material::m_roughnessMap,
                                                  &Material::m_normalMap,    &Material::m_aoMap};
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    EXPECT_FALSE(MaterialDataStore::SamplesMaps(material->m_id));
    for (UInt32 i = 0; i < 6; ++i)
    {
        material.get()->*maps[i] = texture;
        ASSERT_EQ(Scene::FlushDataUpdates(), 0);
        EXPECT_TRUE(MaterialDataStore::SamplesMaps(material->m_id)) << "map " << i;
        material.get()->*maps[i] = ObjectRef<Texture>();
    }
    // A map whose texture went away is no map.
    material->m_normalMap = texture;
    // The last record sent still had a live ao map, so the false result below depends on the flush
    // picking up both the cleared map and the dead texture.
    m_scenes[0].destroyObject(texture);
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    EXPECT_FALSE(MaterialDataStore::SamplesMaps(material->m_id));
    EXPECT_FALSE(MaterialDataStore::SamplesMaps(0xFFFFFFFFu));
    // Ids run below m_count, which makes this the first one past the end. The all-ones id above is
    // what -1 becomes as an unsigned number.
    EXPECT_FALSE(MaterialDataStore::SamplesMaps(MaterialDataStore::s_instance->m_count));
}

TEST_F(MaterialUpload, RecordsOfAFailedUploadAreSentByTheNextFlush)
{
    const ObjectRef<Material> material = m_scenes[0].createObject<Material>();
    ASSERT_TRUE(material.isValid());
    material->m_albedo = glm::vec3(0.5f, 0.25f, 2.0f);
    // The upload kernel fails to compile this once.
    g_compiledComputePrograms.clear();
    // GLEW calls OpenGL through function pointers, so swapping this one redirects glCompileShader.
    // The compiled programs were cleared beforehand, otherwise the upload could use a kernel that
    // already works.
    const PFNGLCOMPILESHADERPROC realCompileShader = __glewCompileShader;
    __glewCompileShader = SkipCompileShader;
    {
        ZorvaTest::LogCapture log;
        // This has to stay an EXPECT. A failing ASSERT would leave the test at once, and the
        // replaced compile function would remain in place for the tests that follow.
        EXPECT_NE(Scene::FlushDataUpdates(), 0);
        EXPECT_TRUE(log.contains("`RenderInterface::Dispatch(numGroupsX, 1, 1)' failed"));
    }
    __glewCompileShader = realCompileShader;
    g_compiledComputePrograms.clear(); // the unusable variant goes with it
    // What the buffer holds for it is unknown now: its draws take the shading with maps.
    EXPECT_TRUE(MaterialDataStore::SamplesMaps(material->m_id));

    // The material has not changed since the failure, so the flush must remember that its record
    // is still owed.
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);
    EXPECT_TRUE(Same(OnGpu(material->m_id), Packed(*material.get())));
    EXPECT_FALSE(MaterialDataStore::SamplesMaps(material->m_id));
}

TEST_F(MaterialUpload, FlushWithoutTheStoreIsRefused)
{
    ASSERT_EQ(MaterialDataStore::Destroy(), 0);
    EXPECT_EQ(MaterialDataStore::s_instance, nullptr);
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(Scene::FlushDataUpdates(), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(capture.contains("The material data store was not initialized properly"));
    EXPECT_TRUE(MaterialDataStore::SamplesMaps(0xFFFFFFFFu)) << "nothing known without the store";
    // TearDown expects Destroy to succeed, so the store has to exist again before the test ends.
    ASSERT_EQ(MaterialDataStore::Create(SceneConfig::MAX_MATERIAL_COUNT_COMBINED), 0);
}
