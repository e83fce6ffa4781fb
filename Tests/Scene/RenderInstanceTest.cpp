// Render instances, bounds, clone-group gathers, the active-light filter and observer purges.

#include "Framework/Cloning/Cloning.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneQueries.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>
#include <memory>

using namespace Framework;
using Rendering::RenderInstance;

namespace
{
class RenderInstances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_scene = std::make_unique<Scene>();
        m_mesh = m_scene->createObject<Mesh>();
        Mesh& mesh = *m_mesh.get();
        mesh.m_firstIndex = 30;
        mesh.m_baseVertex = 40;
        mesh.m_indexCount = 36;
        mesh.m_boundsMin = glm::vec3(-1.0f);
        mesh.m_boundsMax = glm::vec3(1.0f);
        // The mesh moves only along y and the transform only along x, so each one's share can be
        // told apart in the product. The previous matrices use half the distance, which reveals a
        // mix-up of current and previous.
        mesh.m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 2.0f, 0.0f));
        mesh.m_previousMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
        m_transform = m_scene->createObject<Transform>();
        m_transform->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f));
        m_transform->m_previousMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 0.0f, 0.0f));
        m_instance = m_scene->createObject<Instance>();
        m_instance->m_mesh = m_mesh;
        m_instance->m_transform = m_transform;
    }
    // Both tables are global and keyed by mesh id. An entry left behind could apply to a mesh of a
    // later test that receives the same id.
    void TearDown() override
    {
        g_dynamicMeshes.clear();
        g_generatedMeshes.clear();
    }

    // Builds a new render instance from the present state of the objects, so tests change a field
    // and call it again.
    RenderInstance make() const { return Scene::MakeRenderInstance(*m_instance.get()); }
    // Attaches the new material to the mesh, not to the instance, and replaces the one the mesh
    // had.
    ObjectRef<Material> addMaterial(float opacity)
    {
        ObjectRef<Material> material = m_scene->createObject<Material>();
        material->m_opacity = opacity;
        m_mesh->m_material = material;
        return material;
    }

    std::unique_ptr<Scene> m_scene;
    ObjectRef<Mesh> m_mesh;
    ObjectRef<Transform> m_transform;
    ObjectRef<Instance> m_instance;
};
} // namespace

TEST_F(RenderInstances, FullInstanceComposesMatricesBoundsAndIds)
{
    const RenderInstance r = make();
    EXPECT_EQ(r.m_firstIndex, 30u);
    EXPECT_EQ(r.m_baseVertex, 40u);
    EXPECT_EQ(r.m_indexCount, 36u);
    // The render instance stores ids as signed numbers because -1 stands for none, as the material
    // id below shows.
    EXPECT_EQ(r.m_meshId, Int32(m_mesh->m_id));
    EXPECT_EQ(r.m_instanceId, Int32(m_instance->m_id));
    EXPECT_EQ(r.m_materialId, -1);
    EXPECT_EQ(r.m_opacity, 1.0f);
    EXPECT_EQ(r.m_alphaTexture, -1);
    EXPECT_EQ(r.m_renderPass, 0);
    // glm keeps the translation in column 3. The mesh's (0, 2, 0) and the transform's (10, 0, 0)
    // add up to (10, 2, 0), and the previous pair gives (5, 1, 0).
    EXPECT_EQ(r.m_worldMatrix[3], glm::vec4(10.0f, 2.0f, 0.0f, 1.0f));
    EXPECT_EQ(r.m_previousWorldMatrix[3], glm::vec4(5.0f, 1.0f, 0.0f, 1.0f));
    // The mesh's box from -1 to 1 moves by the same (10, 2, 0), so x runs from 9 to 11 and y from
    // 1 to 3.
    EXPECT_EQ(r.m_boundsMin, glm::vec3(9.0f, 1.0f, -1.0f));
    EXPECT_EQ(r.m_boundsMax, glm::vec3(11.0f, 3.0f, 1.0f));
    EXPECT_EQ(m_instance->getWorldMatrix(), r.m_worldMatrix);
    // Default instance flags (ray traced, shadow caster) through the default pass, which is ray traced.
    EXPECT_EQ(r.m_flags, Rendering::RENDER_INSTANCE_FLAG_RAYTRACED);
    // Assigning the flags whole drops the ray-traced bit. The shadow-caster bit has no counterpart
    // in the render instance's flags here, so 0 is left.
    m_instance->m_flags = Instance::INSTANCE_FLAG_SHADOW_CASTER;
    EXPECT_EQ(make().m_flags, 0u);
}

TEST_F(RenderInstances, MissingMeshOrTransformFallBack)
{
    // With no transform the mesh's own matrices are used as they are, both current and previous.
    m_instance->m_transform = ObjectRef<Transform>();
    RenderInstance r = make();
    EXPECT_EQ(r.m_worldMatrix, m_mesh->m_matrix);
    EXPECT_EQ(r.m_previousWorldMatrix, m_mesh->m_previousMatrix);

    m_instance->m_transform = m_transform;
    // The instance keeps its reference to the destroyed mesh, so this covers a reference that is
    // dead, not one that was never set.
    m_scene->destroyObject(m_mesh);
    r = make();
    // One sum checks that the first index, base vertex and index count are all zero.
    EXPECT_EQ(r.m_firstIndex + r.m_baseVertex + r.m_indexCount, 0u);
    EXPECT_EQ(r.m_boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(r.m_boundsMax, glm::vec3(0.0f));
    EXPECT_EQ(r.m_meshId, -1);
    // A pass of -1 marks an instance that is not to be drawn, and the other tests use it in the
    // same sense.
    EXPECT_EQ(r.m_renderPass, -1);
    EXPECT_EQ(r.m_worldMatrix, m_transform->m_matrix);
    EXPECT_EQ(m_instance->getWorldMatrix(), m_transform->m_matrix);
    // Without a pass the ray-traced bit stays as the instance asks.
    EXPECT_EQ(r.m_flags, Rendering::RENDER_INSTANCE_FLAG_RAYTRACED);
}

TEST_F(RenderInstances, MaterialOpacityAndFlagsDecideTheDraw)
{
    struct Case
    {
        float opacity;
        float stored;
        Int32 renderPass;
    };
    // Opacity is clamped to 0 to 1 before it decides the draw: 2.5 is stored as 1 and drawn, while
    // -1 is stored as 0 and skipped. A NaN is stored as 1, so a broken value leaves the object
    // visible.
    const Case cases[] = {{0.0f, 0.0f, -1}, {2.5f, 1.0f, 0}, {-1.0f, 0.0f, -1}, {0.5f, 0.5f, 0},
                          {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0}};
    const ObjectRef<Material> material = addMaterial(1.0f);
    for (const Case& c : cases)
    {
        material->m_opacity = c.opacity;
        const RenderInstance r = make();
        EXPECT_EQ(r.m_opacity, c.stored) << c.opacity;
        EXPECT_EQ(r.m_renderPass, c.renderPass) << c.opacity;
        EXPECT_EQ(r.m_materialId, Int32(material->m_id));
    }

    material->m_opacity = 1.0f;
    // Flag 0 of the material is the one that shows up as double-sided in the render instance. The
    // dissolve bit comes from the mesh and the ray-traced bit from the instance.
    material->setFlag(0, true);
    m_mesh->m_flags = Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE;
    EXPECT_EQ(make().m_flags, Rendering::RENDER_INSTANCE_FLAG_DOUBLE_SIDED | Rendering::RENDER_INSTANCE_FLAG_RAYTRACED |
                                  Rendering::RENDER_INSTANCE_FLAG_STOCHASTIC_DISSOLVE);

    for (UInt32 hiddenBits : {OBJECT_FLAG_HIDDEN, OBJECT_FLAG_CLONED})
    {
        // The flags are overwritten, not added to, so each pass has just one of the two bits set
        // and proves that it suffices to stop the draw.
        m_instance->m_flags = hiddenBits;
        EXPECT_EQ(make().m_renderPass, -1);
    }
}

TEST_F(RenderInstances, AlphaTextureNeedsTransparencyAndFourChannels)
{
    const ObjectRef<Material> material = addMaterial(1.0f);
    const ObjectRef<Texture> texture = m_scene->createObject<Texture>();
    material->m_albedoMap = texture;
    // The texture has a cache index from the start. That alone is not enough, because the alpha
    // texture also depends on the flag and the channel count changed below.
    texture->m_cacheIndex = 0x00050003;
    texture->m_channelCount = 4;
    EXPECT_EQ(make().m_alphaTexture, -1);
    texture->m_flags = Texture::TEXTURE_FLAG_TRANSPARENT;
    EXPECT_EQ(make().m_alphaTexture, 0x00050003);
    texture->m_channelCount = 3;
    EXPECT_EQ(make().m_alphaTexture, -1);
}

TEST_F(RenderInstances, EmptyAndGeneratedAndDynamicMeshes)
{
    // A mesh without indices is normally not drawn. Once its id is in the generated-mesh table it
    // is drawn again, even though its index count is still 0.
    m_mesh->m_indexCount = 0;
    EXPECT_EQ(make().m_renderPass, -1);
    *g_generatedMeshes.emplace(m_mesh->m_id) = 0;
    EXPECT_EQ(make().m_renderPass, 0);

    // A live dynamic stream makes the box unbounded; an unused one leaves the mesh's box.
    *g_dynamicMeshes.emplace(m_mesh->m_id) = DynamicMesh{0, 0, {64, 64, 0, 0, 48, 0}, {}};
    EXPECT_EQ(make().m_boundsMax, glm::vec3(11.0f, 3.0f, 1.0f));
    // Only m_used changes here, so this field and not the mere presence of an entry decides
    // whether the mesh's own box is trusted.
    g_dynamicMeshes.find(m_mesh->m_id)->m_used = 1;
    const RenderInstance r = make();
    const float big = std::numeric_limits<float>::max();
    EXPECT_EQ(r.m_boundsMin, glm::vec3(-big));
    EXPECT_EQ(r.m_boundsMax, glm::vec3(big));
}

TEST(TransformBounds, RotatedAndTranslatedBox)
{
    // glm multiplies on the right, so a point is turned first and moved by 5 afterwards.
    const glm::mat4 matrix = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 0.0f, 0.0f)),
                                         glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    glm::vec3 low, high;
    TransformBounds(glm::vec3(-1.0f), glm::vec3(1.0f), matrix, low, high);
    for (int axis = 0; axis < 3; ++axis)
    {
        // A quarter turn maps the cube onto itself, so only the move along x shows: 5 - 1 = 4 and
        // 5 + 1 = 6. The tolerance is there because the sine and cosine of 90 degrees are not
        // exact in floats.
        EXPECT_NEAR(low[axis], axis == 0 ? 4.0f : -1.0f, 1e-5f);
        EXPECT_NEAR(high[axis], axis == 0 ? 6.0f : 1.0f, 1e-5f);
    }
    // A box stretched along x under a 90-degree turn becomes tall in y.
    TransformBounds(glm::vec3(0.0f), glm::vec3(3.0f, 1.0f, 1.0f), matrix, low, high);
    // The turn sends (x, y) to (5 - y, x). With x from 0 to 3 and y from 0 to 1, the result spans
    // 4 to 5 in x and 0 to 3 in y.
    EXPECT_NEAR(low.y, 0.0f, 1e-5f);
    EXPECT_NEAR(high.y, 3.0f, 1e-5f);
    EXPECT_NEAR(low.x, 4.0f, 1e-5f);
}

TEST(Light, ActivityFollowsFlagsAndColour)
{
    struct Case
    {
        UInt32 flags;
        glm::vec3 color;
        bool inactive;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Black makes a light inactive unless it casts shadows. A negative or NaN channel counts as a
    // colour, so those lights stay active. The hidden and cloned bits win over both colour and
    // shadow casting.
    const Case cases[] = {
        {0, glm::vec3(0.0f), true},
        {Light::LIGHT_FLAG_SHADOW_CASTER, glm::vec3(0.0f), false},
        {0, glm::vec3(-1.0f, 0.0f, 0.5f), false},
        {0, glm::vec3(nan, 0.0f, 0.0f), false},
        {UInt32(OBJECT_FLAG_HIDDEN) | Light::LIGHT_FLAG_SHADOW_CASTER, glm::vec3(1.0f), true},
        {OBJECT_FLAG_CLONED, glm::vec3(1.0f), true},
    };
    for (const Case& c : cases)
    {
        Light light;
        light.m_flags = c.flags;
        light.m_color = c.color;
        EXPECT_EQ(light.isInactive(), c.inactive) << c.flags;
    }
}

namespace
{
// Five lights with one clone group. The clones, 3 and 4, are ordinary lights of the scene too, so
// gathers over the whole scene must not list them twice.
class Gathers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_scene = std::make_unique<Scene>();
        for (auto& light : m_lights)
            light = m_scene->createObject<Light>();
        // Light 1 stands for clones 3 and 4.
        m_lights[1]->m_flags = OBJECT_FLAG_CLONED;
        // The group is stored under the id of its source light, which is how a gather gets from a
        // cloned entry to its clones.
        Cloning::CloneGroup<Light>* group = m_cloning.m_lightClones.emplace(m_lights[1]->m_id);
        group->m_source = m_lights[1];
        group->m_clones.pushBack(m_lights[3]);
        group->m_clones.pushBack(m_lights[4]);
    }

    std::unique_ptr<Scene> m_scene;
    Cloning::CloningSystem m_cloning;
    ObjectRef<Light> m_lights[5];
};
} // namespace

TEST_F(Gathers, ClonedEntriesExpandAndDeadOnesDrop)
{
    Vector<ObjectRef<Light>> list;
    list.pushBack(m_lights[0]);
    list.pushBack(m_lights[1]);
    list.pushBack(m_lights[2]);
    // The list is rewritten in place. Clones take the position of their source, so 0, 1, 2 becomes
    // 0, 3, 4, 2 and the order of the others is kept.
    Scene::GatherLightObjects(&m_cloning, list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], m_lights[0]);
    EXPECT_EQ(list[1], m_lights[3]);
    EXPECT_EQ(list[2], m_lights[4]);
    EXPECT_EQ(list[3], m_lights[2]);

    // A dead entry drops; a dead clone stays as a reference that resolves to nothing.
    Vector<ObjectRef<Light>> again;
    again.pushBack(m_lights[0]);
    again.pushBack(m_lights[1]);
    // Light 0 is an entry of the list itself and light 4 is only reached through the group, so one
    // call covers both kinds of dead light.
    m_scene->destroyObject(m_lights[0]);
    m_scene->destroyObject(m_lights[4]);
    Scene::GatherLightObjects(&m_cloning, again);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], m_lights[3]);
    EXPECT_EQ(again[1].m_handle, 0u);
    // Code that walks a gathered list has to check get() for null, since the size also counts such
    // dead clones.
    EXPECT_EQ(again[1].get(), nullptr);

    // No cloning system: the list is left alone.
    Vector<ObjectRef<Light>> untouched;
    untouched.pushBack(m_lights[1]);
    Scene::GatherLightObjects(nullptr, untouched);
    // Light 1 still carries the cloned bit, but without a system there is no group to expand, so
    // it stays as its own entry.
    EXPECT_EQ(untouched.size(), 1u);
}

TEST_F(Gathers, ActiveLightsSkipInactiveAndExcluded)
{
    // Black together with no shadow casting makes this light inactive. The other lights keep the
    // colour they were created with.
    m_lights[2]->m_color = glm::vec3(0.0f);
    Vector<ObjectRef<Light>> excluded, active;
    excluded.pushBack(m_lights[0]);
    Scene::GatherActiveLights(*m_scene, &m_cloning, excluded, active);
    // 0 excluded, 1 cloned (inactive), 2 unlit: the clones remain.
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0], m_lights[3]);
    EXPECT_EQ(active[1], m_lights[4]);

    // Excluding the cloned source excludes its clones; without a cloning system, everything.
    excluded.pushBack(m_lights[1]);
    // active still holds the two lights of the call before, so an empty result also shows that the
    // output is replaced and not appended to.
    Scene::GatherActiveLights(*m_scene, &m_cloning, excluded, active);
    EXPECT_TRUE(active.isEmpty());
    excluded.clear();
    excluded.pushBack(m_lights[1]);
    Scene::GatherActiveLights(*m_scene, nullptr, excluded, active);
    EXPECT_TRUE(active.isEmpty());
}

// A lighting component's lights: the same, through its lighting system's link to the cloning
// system; hidden lights are left out too.
TEST_F(Gathers, VisibleLightsGoThroughTheLightingSystemsCloningLink)
{
    // A minimal system for this test. The gather needs it only for its link to the cloning system,
    // so update does nothing and reports success.
    struct LinkedSystem : System::SystemBase
    {
        LinkedSystem() : SystemBase(&GetTypeRecord<System::SystemBase>()) {}
        ErrorCode update(Scene&, float) override { return 0; }
    } lightingSystem;
    lightingSystem.m_linkedCloningSystem = &m_cloning;
    // The bit is added with |= so that the light's other flags stay as they were created.
    m_lights[2]->m_flags |= OBJECT_FLAG_HIDDEN;
    Vector<ObjectRef<Light>> excluded, visible;
    excluded.pushBack(m_lights[0]);
    visible.pushBack(m_lights[0]); // emptied first
    Scene::GatherVisibleLights(*m_scene, &lightingSystem, excluded, visible);
    // 0 excluded, 1 a cloned source (its clones stand for it), 2 hidden.
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0], m_lights[3]);
    EXPECT_EQ(visible[1], m_lights[4]);
    // The exclusion list is expanded through the same link, so naming source 1 also removes its
    // clones 3 and 4, the only lights that were left.
    excluded.pushBack(m_lights[1]);
    Scene::GatherVisibleLights(*m_scene, &lightingSystem, excluded, visible);
    EXPECT_TRUE(visible.isEmpty());
}

namespace
{
struct WatchedMesh : System::ObserverComponent<Mesh>
{
    WatchedMesh() : System::ObserverComponent<Mesh>(&GetTypeRecord<System::ComponentBase>()) {}
};
int g_deleted = 0;
// Counts each release so the test can tell how many components were freed. The cast back to the
// concrete type comes first, so that delete works on the type that new created.
void DeleteWatchedMesh(System::ComponentBase* component)
{
    ++g_deleted;
    delete static_cast<WatchedMesh*>(component);
}
} // namespace

TEST(PurgeDeadObservers, RemovesComponentsOfDeadObjectsAndEmptyLists)
{
    auto scene = std::make_unique<Scene>();
    ObjectRef<Mesh> meshes[4];
    for (auto& mesh : meshes)
        mesh = scene->createObject<Mesh>();
    SparseSet<ComponentList> lists;
    // Looks for an existing list first, so components added for the same entity collect in one
    // list. Each component is stored together with its deleter, and from then on the list owns it.
    auto add = [&](UInt32 entity, const ObjectRef<Mesh>& mesh) {
        ComponentList* list = lists.find(entity) != nullptr ? lists.find(entity) : lists.emplace(entity);
        WatchedMesh* component = new WatchedMesh;
        component->m_object = mesh;
        list->pushBack({component, &DeleteWatchedMesh});
    };
    add(7, meshes[0]);
    add(7, meshes[1]);
    add(7, meshes[2]);
    add(9, meshes[3]);
    add(11, meshes[1]);
    // Entity 7 loses its first and third components and keeps the middle one, so removal has to
    // work on both sides of a survivor. Entity 9 loses its only component, and entity 11 loses
    // none.
    scene->destroyObject(meshes[0]);
    scene->destroyObject(meshes[2]);
    scene->destroyObject(meshes[3]);

    g_deleted = 0;
    PurgeDeadObservers<Mesh>(lists);
    // Two components go from entity 7 and one from entity 9, each through its deleter.
    EXPECT_EQ(g_deleted, 3);
    // The list of entity 9 became empty and is removed with its key, which leaves entities 7 and
    // 11.
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_NE(lists.find(7), nullptr);
    ASSERT_EQ(lists.find(7)->size(), 1u);
    EXPECT_EQ(static_cast<WatchedMesh*>((*lists.find(7))[0].m_component)->m_object, meshes[1]);
    EXPECT_EQ(lists.find(9), nullptr);
    EXPECT_NE(lists.find(11), nullptr);
    // Destroying the set releases the two components that survived the purge, so the count rises
    // from 3 to 5.
    lists.destroy();
    EXPECT_EQ(g_deleted, 5);
}
