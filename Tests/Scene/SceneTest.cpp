/*
 * Checks the scene's object storage from the bottom up: id pools, slot maps and the references
 * that resolve through them first, then whole scenes with their metadata, destroy callbacks and
 * default records. Creating an object draws an id from a pool per type that scenes share, and a
 * handle from the scene's own pool, with the slot in the low 16 bits and a generation above. A
 * reference pairs that handle with a pool pointer, so it can tell when its object is gone or
 * belongs elsewhere. Records stay packed, so destroying one moves the last into the gap, which
 * several expected orders depend on. As ids outlive a single scene, tests sharing a process depend
 * on earlier scenes having returned theirs.
 */
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShadowSlots.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;

namespace
{
// Scenes are large (every pool is allocated whole), so tests keep them on the heap.
std::unique_ptr<Scene> MakeScene() { return std::make_unique<Scene>(); }

ObjectMetadata Named(const char* name)
{
    ObjectMetadata metadata;
    metadata.set(METADATA_KEY_NAME, name);
    return metadata;
}
} // namespace

TEST(ObjectIdPool, HandsOutAscendingIdsAndReusesTheLastReleasedFirst)
{
    // The free ids behave as a stack. After 0 and then 2 are released, 2 comes back before 0, and
    // only then the untouched 3. The fourth id empties the pool of four, so the next take yields
    // NO_ID.
    ObjectIdPool pool;
    ASSERT_TRUE(pool.create(4));
    EXPECT_EQ(pool.take(), 0u);
    EXPECT_EQ(pool.take(), 1u);
    EXPECT_EQ(pool.take(), 2u);
    pool.release(0);
    pool.release(2);
    EXPECT_EQ(pool.take(), 2u);
    EXPECT_EQ(pool.take(), 0u);
    EXPECT_EQ(pool.take(), 3u);
    EXPECT_EQ(pool.take(), ObjectIdPool::NO_ID);

    // A second release of the same id must not hand that id to two objects.
    pool.release(1);
    // Id 1 is already free here, so this release must change nothing. Id 99 lies outside a pool of
    // four and is ignored too. The two takes that follow show one free id, not two or three.
    pool.release(1);
    pool.release(99);
    EXPECT_EQ(pool.take(), 1u);
    EXPECT_EQ(pool.take(), ObjectIdPool::NO_ID);

    pool.destroy();
    EXPECT_EQ(pool.take(), ObjectIdPool::NO_ID);
    pool.release(1); // after exit-time destruction releases are ignored
}

TEST(SlotMap, FreedSlotsComeBackFirstInFirstOutAfterTheNeverUsedOnes)
{
    // The Sky pool has four slots, and the expected handles follow from that. Slots 0 to 3 are
    // used once each under generation 1 (0x10000 to 0x10003) before a freed slot returns. Slot 0
    // was freed before slot 1, so it comes back first as 0x20000, then slot 1 as 0x20001. Delaying
    // reuse keeps old handles distinguishable for longer.
    auto scene = MakeScene();
    const ObjectRef<Sky> a = scene->createObject<Sky>();
    const ObjectRef<Sky> b = scene->createObject<Sky>();
    EXPECT_EQ(a.m_handle, 0x10000u);
    EXPECT_EQ(b.m_handle, 0x10001u);
    const UInt32 idOfA = a->m_id;

    scene->destroyObject(a);
    const ObjectRef<Sky> c = scene->createObject<Sky>();
    // Slot and id follow different reuse rules. The new object gets the unused slot 2 although
    // slot 0 is free, yet takes over the id just released by the first object, so an id alone
    // doesn't identify an object over time.
    EXPECT_EQ(c.m_handle, 0x10002u);
    EXPECT_EQ(c->m_id, idOfA) << "the most recently released id is reused first";

    scene->destroyObject(b);
    EXPECT_EQ(scene->createObject<Sky>().m_handle, 0x10003u);
    EXPECT_EQ(scene->createObject<Sky>().m_handle, 0x20000u) << "slot 0, freed first";
    EXPECT_EQ(scene->createObject<Sky>().m_handle, 0x20001u);
    // Slots 0 and 1 are occupied again by now, but under generation 2. The old references still
    // carry generation 1 and must not resolve to the new occupants.
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(b.isValid());
}

TEST(SlotMap, GenerationWrapSkipsZeroSoHandleZeroNeverResolves)
{
    // With a single slot, each take reuses slot 0 and only the generation changes. Takes 1 to
    // 65535 give generations 1 to 65535, and the next would be 0 in 16 bits. Generation 0 with
    // slot 0 would make handle 0, the value dead copies carry, so the count skips to 1 and the
    // last handle is 0x10000 again.
    SlotMap<Transform> pool;
    ASSERT_TRUE(pool.create(1));
    // This has the form a copied dead reference takes: handle 0 with its pool still set. It is
    // tested while the slot is occupied, when a mistaken match could happen.
    const ObjectRef<Transform> deadCopySource(0, &pool);
    UInt32 handle = 0;
    for (UInt32 i = 0; i < 0x10000; ++i)
    {
        handle = pool.takeSlot();
        ASSERT_NE(handle, 0u) << "after " << i << " reuses";
        ASSERT_FALSE(deadCopySource.isValid());
        pool.freeSlot(handle);
    }
    EXPECT_EQ(handle, 0x10000u) << "65535 -> 1 after 65536 takes";
}

TEST(ObjectRef, DeadReferencesCopyAsHandleZeroAndCompareEqual)
{
    auto scene = MakeScene();
    auto other = MakeScene();
    const ObjectRef<Transform> first = scene->createObject<Transform>();
    const ObjectRef<Transform> second = scene->createObject<Transform>();
    const ObjectRef<Transform> live = scene->createObject<Transform>();
    scene->destroyObject(first);
    scene->destroyObject(second);

    // Copying checks the source. As its object is gone, the copy gets handle 0 instead of the
    // stale handle, which could match a new object once the generation wraps. The pool pointer is
    // kept.
    const ObjectRef<Transform> copy = first;
    EXPECT_EQ(copy.m_handle, 0u);
    EXPECT_EQ(copy.m_slotMap, &scene->m_transforms);
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(copy.get(), nullptr);

    // The two handles name different slots, so equality can't be a plain comparison of handles.
    // References that are dead in the same pool count as equal, whichever object they once named.
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(first == copy);
    EXPECT_FALSE(first == live);
    EXPECT_TRUE(live == ObjectRef<Transform>(live));
    EXPECT_FALSE(first == ObjectRef<Transform>()) << "a dead reference keeps its pool";
    EXPECT_FALSE(ObjectRef<Transform>(0, &other->m_transforms) == first) << "dead references of other pools differ";
    // Without a pool there is nothing to resolve against, so the handle is ignored and 0 equals
    // 0x10000.
    EXPECT_TRUE(ObjectRef<Transform>() == ObjectRef<Transform>(0x10000, nullptr));
    EXPECT_EQ(ObjectRef<Transform>().get(), nullptr);
}

TEST(Scene, DestroyingTheMiddleRecordMovesTheLastWithItsIdAndData)
{
    auto scene = MakeScene();
    const ObjectRef<Material> material = scene->createObject<Material>();
    ObjectRef<Mesh> meshes[3];
    ObjectRef<Curve> curves[3];
    for (int i = 0; i < 3; ++i)
    {
        meshes[i] = scene->createObject<Mesh>();
        // The two matrices are marked in different elements, so a move that dropped one or mixed
        // them up would read 0 where 2 is expected.
        meshes[i]->m_matrix[3][0] = float(i);
        meshes[i]->m_previousMatrix[3][1] = float(i);
        curves[i] = scene->createObject<Curve>();
        // Curve i gets i + 1 segments, so the three curves differ in array length as well as
        // content. The last one has three, and its segment 2 ends at (2, 2, 2) because s is 2
        // there.
        for (int s = 0; s <= i; ++s)
        {
            curves[i]->m_segments.pushBack(CurveSegment{{glm::vec3(float(i)), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(float(s))}});
            curves[i]->m_segmentParameters.pushBack(glm::vec2(float(i), float(s)));
        }
    }
    meshes[2]->m_material = material;
    const UInt32 lastMeshId = meshes[2]->m_id;
    const UInt32 lastCurveId = curves[2]->m_id;

    scene->destroyObject(meshes[1]);
    scene->destroyObject(curves[1]);

    ASSERT_EQ(scene->m_meshes.m_count, 2u);
    // The last mesh has moved from dense position 2 to 1. Its reference still resolves because the
    // handle names a slot, not a position. A raw pointer kept from before the destroy would not
    // follow the move.
    EXPECT_EQ(&scene->m_meshes.m_objects[1], meshes[2].get());
    EXPECT_EQ(meshes[2]->m_id, lastMeshId);
    EXPECT_EQ(meshes[2]->m_matrix[3][0], 2.0f);
    EXPECT_EQ(meshes[2]->m_previousMatrix[3][1], 2.0f);
    EXPECT_TRUE(meshes[2]->m_material == material);
    EXPECT_TRUE(meshes[2]->m_material.isValid());
    EXPECT_EQ(meshes[0]->m_matrix[3][0], 0.0f);

    ASSERT_EQ(scene->m_curves.m_count, 2u);
    EXPECT_EQ(&scene->m_curves.m_objects[1], curves[2].get());
    EXPECT_EQ(curves[2]->m_id, lastCurveId);
    // The arrays a curve owns must travel with the record. Both lengths are asserted before
    // indexing, so a lost array stops the test instead of reading out of bounds.
    ASSERT_EQ(curves[2]->m_segments.m_count, 3u);
    ASSERT_EQ(curves[2]->m_segmentParameters.m_count, 3u);
    EXPECT_EQ(curves[2]->m_segments[2].m_points[3], glm::vec3(2.0f));
    EXPECT_EQ(curves[2]->m_segmentParameters[1], glm::vec2(2.0f, 1.0f));
    EXPECT_EQ(curves[0]->m_segments.m_count, 1u);
}

TEST(Scene, AFullPoolLogsAndGivesTheIdBack)
{
    auto scene = MakeScene();
    ObjectRef<Sky> skies[4];
    for (auto& sky : skies)
        ASSERT_TRUE((sky = scene->createObject<Sky>()).isValid());

    // Creation takes an id before it finds the pool full, so the failed attempt has to put it
    // back. Released ids go on top of the free list, which is why an unchanged head shows that the
    // id was returned.
    const Int32 headBefore = GetObjectIdPool<Sky>().head();
    ZorvaTest::LogCapture capture;
    const ObjectRef<Sky> fifth = scene->createObject<Sky>();
    EXPECT_FALSE(fifth.isValid());
    // A failed creation gives a reference with no pool at all, unlike a dead reference, which
    // keeps its pool. Checking isValid() alone would not tell the two apart.
    EXPECT_EQ(fifth.m_slotMap, nullptr);
    EXPECT_EQ(GetObjectIdPool<Sky>().head(), headBefore);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].message, "Unable to create object of type `Sky' (0x7: Out of memory)");
    EXPECT_FALSE(capture.reports()[0].isFailure);

    // The low 16 bits are the slot. In a full pool the slot just freed is the only one available,
    // so it must be reused at once despite the first-in, first-out order. The generation differs,
    // so only the slot bits are compared.
    const UInt32 freedSlot = skies[2].m_handle & 0xFFFF;
    scene->destroyObject(skies[2]);
    const ObjectRef<Sky> again = scene->createObject<Sky>();
    ASSERT_TRUE(again.isValid());
    EXPECT_EQ(again.m_handle & 0xFFFF, freedSlot);
    EXPECT_EQ(capture.reports().size(), 1u);
}

TEST(Scene, RunningOutOfIdsAcrossScenesFailsQuietly)
{
    // 16 Sky ids are shared by every scene; four full scenes take them all.
    std::vector<std::unique_ptr<Scene>> scenes;
    for (int i = 0; i < 4; ++i)
    {
        scenes.push_back(MakeScene());
        for (int s = 0; s < 4; ++s)
            ASSERT_TRUE(scenes.back()->createObject<Sky>().isValid());
    }
    // This scene's own Sky pool is empty, so the failure can only come from the exhausted ids.
    // Unlike a full pool, that case writes nothing to the log.
    auto extra = MakeScene();
    ZorvaTest::LogCapture capture;
    EXPECT_FALSE(extra->createObject<Sky>().isValid());
    EXPECT_TRUE(capture.reports().empty());

    // Clearing one full scene returns its four ids to the shared pool, so another scene can create
    // again.
    scenes[1]->clear();
    EXPECT_TRUE(extra->createObject<Sky>().isValid());
}

TEST(Scene, ReferencesToAnotherScenesPoolDoNothing)
{
    auto scene = MakeScene();
    auto other = MakeScene();
    // Both textures are the first in their scene, so their handles have the same value and only
    // the pool pointer separates them. A scene that looked at the handle alone would destroy or
    // rename its own texture here.
    const ObjectRef<Texture> mine = scene->createObject<Texture>();
    const ObjectRef<Texture> theirs = other->createObject<Texture>();
    other->setObjectMetadata(theirs, Named("theirs"));

    scene->destroyObject(theirs);
    EXPECT_TRUE(theirs.isValid());
    EXPECT_EQ(scene->getObjectMetadataMap(theirs), nullptr);
    EXPECT_EQ(scene->getObjectMetadata(theirs, METADATA_KEY_NAME), nullptr);
    scene->setObjectMetadata(theirs, Named("stolen"));
    EXPECT_STREQ(other->getObjectMetadata(theirs, METADATA_KEY_NAME), "theirs");

    // The owner is found from the reference alone. Once the object is destroyed the answer is
    // null, even though the scene still exists and the reference still points to its pool.
    EXPECT_EQ(Scene::FindOwningScene(mine), scene.get());
    EXPECT_EQ(Scene::FindOwningScene(theirs), other.get());
    other->destroyObject(theirs);
    EXPECT_EQ(Scene::FindOwningScene(theirs), nullptr);
    EXPECT_EQ(Scene::FindOwningScene(ObjectRef<Texture>()), nullptr);
}

namespace
{
// Passed to the callback as user data. The scene pointer must stay the first member, because the
// tests fill it by position with CallbackLog log{scene.get()}. The log must outlive the objects
// that were created with its address.
struct CallbackLog
{
    Scene* scene = nullptr;
    std::vector<std::string> calls;
    ObjectRef<Mesh> destroyAlso; // destroyed from inside the callback
};

// Logs "indexCount:name", for example "36:cube", or "6:-" for a mesh without a name. It reads the
// record, so it has to run before the record is removed or overwritten, and it uses the metadata
// pointer unchecked, so an object without metadata must still be given an empty set.
void RecordMeshDestroy(void* object, ObjectMetadata* metadata, void* userData)
{
    auto* log = static_cast<CallbackLog*>(userData);
    const Mesh* mesh = static_cast<const Mesh*>(object);
    const char* name = metadata->get(METADATA_KEY_NAME);
    log->calls.push_back(std::to_string(mesh->m_indexCount) + ":" + (name ? name : "-"));
    if (log->destroyAlso.m_slotMap)
    {
        // The request is copied and cleared before the nested destroy, which can enter this
        // function again through the sibling's own callback. Left in place, it would be carried
        // out a second time.
        const ObjectRef<Mesh> also = log->destroyAlso;
        log->destroyAlso = {};
        log->scene->destroyObject(also);
    }
}
} // namespace

TEST(Scene, DestroyCallbackRunsOnceWithTheRecordMetadataAndUserData)
{
    auto scene = MakeScene();
    CallbackLog log{scene.get()};
    const ObjectRef<Mesh> named = scene->createObject<Mesh>(nullptr, &RecordMeshDestroy, &log);
    const ObjectRef<Mesh> unnamed = scene->createObject<Mesh>(nullptr, &RecordMeshDestroy, &log);
    named->m_indexCount = 36;
    unnamed->m_indexCount = 6;
    scene->setObjectMetadata(named, Named("cube"));

    scene->destroyObject(named);
    // The reference is already dead, so this second destroy must not run the callback again. The
    // expected log holds one entry per mesh.
    scene->destroyObject(named);
    scene->destroyObject(unnamed);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"36:cube", "6:-"}));
    EXPECT_EQ(scene->m_meshes.m_count, 0u);
    // Destroying an object also has to drop its callback and metadata entries, or they would pile
    // up and could attach to a later object.
    EXPECT_TRUE(scene->m_destroyCallbacks.empty());
    for (const auto& metadata : scene->m_objectMetadata)
        EXPECT_TRUE(metadata.empty());
}

TEST(Scene, DestroyCallbackMayDestroyItsOwnObjectOrAnotherOne)
{
    auto scene = MakeScene();
    CallbackLog log{scene.get()};
    const ObjectRef<Mesh> self = scene->createObject<Mesh>(nullptr, &RecordMeshDestroy, &log);
    self->m_indexCount = 1;
    // The callback asks for the very object being destroyed. The nested call must neither run the
    // callback again nor remove a second record.
    log.destroyAlso = self;
    scene->destroyObject(self);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:-"}));
    EXPECT_EQ(scene->m_meshes.m_count, 0u);

    // Destroying a sibling from the callback moves records; the outer destroy must still
    // remove its own object and no other.
    log.calls.clear();
    // The three meshes sit at dense positions 0, 1 and 2. Destroying the outer one logs "2:-", and
    // its callback then destroys the sibling, which logs "3:-". The mesh with index count 4 must
    // be the survivor, so the outer destroy can't rely on a position or count read before the
    // callback ran.
    const ObjectRef<Mesh> outer = scene->createObject<Mesh>(nullptr, &RecordMeshDestroy, &log);
    const ObjectRef<Mesh> keep = scene->createObject<Mesh>();
    const ObjectRef<Mesh> sibling = scene->createObject<Mesh>(nullptr, &RecordMeshDestroy, &log);
    outer->m_indexCount = 2;
    keep->m_indexCount = 4;
    sibling->m_indexCount = 3;
    log.destroyAlso = sibling;
    scene->destroyObject(outer);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2:-", "3:-"}));
    ASSERT_EQ(scene->m_meshes.m_count, 1u);
    ASSERT_TRUE(keep.isValid());
    EXPECT_EQ(keep->m_indexCount, 4u);
}

namespace
{
// RecordClear gets no user data, so it writes through this pointer. It must be set before the
// scene is cleared and stay set until clear() returns.
std::vector<std::string>* g_clearOrder = nullptr;

// Logs "Kind:name" for an object of any kind, reading the kind from the type record in the common
// base. Each object using it needs a name, since a null one can't be appended to a string.
void RecordClear(void* object, ObjectMetadata* metadata, void*)
{
    g_clearOrder->push_back(static_cast<ObjectBase*>(object)->m_typeRecord->m_name + std::string(":") +
                            metadata->get(METADATA_KEY_NAME));
}
} // namespace

TEST(Scene, ClearGoesKindByKindInPoolOrderFromDenseZeroThenFromTheBack)
{
    auto scene = MakeScene();
    std::vector<std::string> order;
    g_clearOrder = &order;
    for (const char* name : {"t0", "t1"})
        scene->setObjectMetadata(scene->createObject<Texture>(nullptr, &RecordClear), Named(name));
    for (const char* name : {"m0", "m1", "m2", "m3"})
        scene->setObjectMetadata(scene->createObject<Mesh>(nullptr, &RecordClear), Named(name));
    scene->setObjectMetadata(scene->createObject<Camera>(nullptr, &RecordClear), Named("c0"));

    scene->clear();
    g_clearOrder = nullptr;
    // Kinds follow the pool order, not the order of creation: textures were made first but go
    // last. Within a kind, dense position 0 is destroyed repeatedly. Removing m0 moves m3 to the
    // front, removing m3 brings m2 there, and m1 is left for the end.
    EXPECT_EQ(order, (std::vector<std::string>{"Camera:c0", "Mesh:m0", "Mesh:m3", "Mesh:m2", "Mesh:m1",
                                               "Texture:t0", "Texture:t1"}));
    EXPECT_EQ(scene->m_meshes.m_count + scene->m_textures.m_count + scene->m_cameras.m_count, 0u);
}

TEST(Scene, ActiveCameraIsTheFirstNeitherHiddenNorCloned)
{
    // Each row gives the cameras' flags in creation order, which is also their dense order as none
    // is destroyed. Bit 4 on its own doesn't rule a camera out, while either the hidden or the
    // cloned flag does, whatever else is set.
    const struct
    {
        std::vector<UInt32> flags;
        int expected; // index into flags, -1 for none
    } cases[] = {
        {{}, -1},
        {{4, 4}, 0},
        {{OBJECT_FLAG_HIDDEN | 4, 4}, 1},
        {{OBJECT_FLAG_CLONED, OBJECT_FLAG_HIDDEN, 4}, 2},
        {{OBJECT_FLAG_CLONED, OBJECT_FLAG_HIDDEN | OBJECT_FLAG_CLONED, OBJECT_FLAG_HIDDEN | 4}, -1},
    };
    for (const auto& c : cases)
    {
        auto scene = MakeScene();
        std::vector<ObjectRef<Camera>> cameras;
        for (UInt32 flags : c.flags)
        {
            cameras.push_back(scene->createObject<Camera>());
            cameras.back()->m_flags = flags;
        }
        const ObjectRef<Camera> active = scene->getActiveCamera();
        if (c.expected < 0)
            EXPECT_EQ(active.m_slotMap, nullptr) << c.flags.size();
        else
            EXPECT_TRUE(active == cameras[c.expected]) << c.flags.size();
    }
}

TEST(Scene, FindObjectByNameReturnsTheLowestDensePositionAndCopiesMeshNamesToInstances)
{
    auto scene = MakeScene();
    ObjectMetadata path;
    path.set(METADATA_KEY_PATH, "Textures/wood.png");
    const ObjectRef<Texture> unnamed = scene->createObject<Texture>();
    const ObjectRef<Texture> first = scene->createObject<Texture>();
    const ObjectRef<Texture> second = scene->createObject<Texture>();
    // The path is set on the later texture first, so a search that went by the order of metadata
    // writes would return the wrong one. Dense positions are 1 for the first and 2 for the second.
    scene->setObjectMetadata(second, path);
    scene->setObjectMetadata(first, path);
    EXPECT_TRUE(scene->findObjectByName<Texture>(METADATA_KEY_PATH, "Textures/wood.png") == first);
    EXPECT_EQ(scene->findObjectByName<Texture>(METADATA_KEY_NAME, "Textures/wood.png").m_slotMap, nullptr);
    EXPECT_EQ(scene->findObjectByName<Texture>(METADATA_KEY_PATH, "Textures/wood").m_slotMap, nullptr);
    // The texture at position 0 has no path, and a null search string must not be taken as
    // matching that absence.
    EXPECT_EQ(scene->findObjectByName<Texture>(METADATA_KEY_PATH, nullptr).m_slotMap, nullptr);
    scene->destroyObject(unnamed); // second moves to dense 0
    // The lowest dense position wins, and positions change on destroy: the second texture is now
    // at 0 and the first still at 1. With duplicate names the result can therefore change after an
    // unrelated destroy.
    EXPECT_TRUE(scene->findObjectByName<Texture>(METADATA_KEY_PATH, "Textures/wood.png") == second);

    // An instance copied from one whose mesh has a name takes that name, unless the mesh
    // belongs to another scene.
    auto other = MakeScene();
    const ObjectRef<Mesh> mesh = scene->createObject<Mesh>();
    const ObjectRef<Mesh> foreignMesh = other->createObject<Mesh>();
    scene->setObjectMetadata(mesh, Named("Hull"));
    other->setObjectMetadata(foreignMesh, Named("Hull"));
    // A plain local record works as a template: its fields are copied, but the new object gets its
    // own id from the pool, since the template never had one.
    Instance source;
    source.m_mesh = mesh;
    source.m_flags = 5;
    const ObjectRef<Instance> copy = scene->createObject<Instance>(&source);
    EXPECT_STREQ(scene->getObjectMetadata(copy, METADATA_KEY_NAME), "Hull");
    EXPECT_EQ(copy->m_flags, 5u);
    EXPECT_TRUE(copy->m_mesh == mesh);
    EXPECT_NE(copy->m_id, ObjectBase::INVALID_ID);
    // The name is looked up through the scene that creates the instance. For a mesh in another
    // scene's pool that lookup finds nothing, so the instance gets no metadata at all, even though
    // the mesh has a name.
    source.m_mesh = foreignMesh;
    EXPECT_EQ(scene->getObjectMetadataMap(scene->createObject<Instance>(&source)), nullptr);
}

TEST(ObjectMetadata, IgnoresUnknownKeysAndNullStrings)
{
    ObjectMetadata metadata;
    // METADATA_KEY_COUNT is the first value past the real keys and -1 lies below them. Neither may
    // be written, and a null value isn't stored either, so the set still counts as empty.
    metadata.set(METADATA_KEY_COUNT, "x");
    metadata.set(-1, "x");
    metadata.set(METADATA_KEY_NAME, nullptr);
    EXPECT_TRUE(metadata.isEmpty());
    metadata.set(METADATA_KEY_PATH, "");
    EXPECT_STREQ(metadata.get(METADATA_KEY_PATH), "");
    EXPECT_EQ(metadata.get(METADATA_KEY_NAME), nullptr);
    EXPECT_EQ(metadata.get(7), nullptr);
}

TEST(SceneObjects, NewRecordsCarryTheirDefaults)
{
    auto scene = MakeScene();
    const glm::mat4 identity(1.0f);
    // One row per object kind. The create function returns a raw pointer, which stays usable after
    // the temporary reference is gone because the scene owns the record. Each kind is created once
    // in a fresh scene, so the check function finds it at dense position 0, and must run after
    // create.
    const struct
    {
        const char* kind;
        std::function<const ObjectBase*()> create;
        std::function<void()> check;
    } cases[] = {
        {"Animation", [&] { return scene->createObject<Animation>().get(); }, [] {}},
        {"Camera", [&] { return scene->createObject<Camera>().get(); },
         [&] {
             const Camera& c = scene->m_cameras.m_objects[0];
             EXPECT_EQ(c.m_type, Camera::CAMERA_TYPE_PERSPECTIVE);
             EXPECT_EQ(c.m_flags, 0u);
             EXPECT_EQ(c.m_eye, glm::vec3(0.0f));
             EXPECT_EQ(c.m_target, glm::vec3(0.0f, 0.0f, -1.0f));
             EXPECT_EQ(c.m_up, glm::vec3(0.0f, 1.0f, 0.0f));
             EXPECT_FLOAT_EQ(c.m_aspectRatio, 1.7777778f);
             EXPECT_FLOAT_EQ(c.m_fieldOfView, 0.6981317f);
             EXPECT_FLOAT_EQ(c.m_near, 0.1f);
             EXPECT_FLOAT_EQ(c.m_far, 10000.0f);
             // A null pool pointer shows that the reference was never set. An isValid() test would
             // also accept one that had been set and then died.
             EXPECT_EQ(c.m_transform.m_slotMap, nullptr);
         }},
        {"Curve", [&] { return scene->createObject<Curve>().get(); },
         [&] {
             const Curve& c = scene->m_curves.m_objects[0];
             EXPECT_EQ(c.m_segments.m_count, 0u);
             EXPECT_EQ(c.m_segmentParameters.m_count, 0u);
             EXPECT_FLOAT_EQ(c.m_splineLength, 10.0f);
         }},
        {"Emitter", [&] { return scene->createObject<Emitter>().get(); },
         [&] {
             const Emitter& e = scene->m_emitters.m_objects[0];
             EXPECT_EQ(e.m_priority, 0.0f);
             EXPECT_EQ(e.m_timestep, Emitter::TIMESTEP_DELTA);
             EXPECT_EQ(e.m_timeScale, 1.0f);
         }},
        {"Instance", [&] { return scene->createObject<Instance>().get(); },
         [&] {
             const Instance& i = scene->m_instances.m_objects[0];
             EXPECT_EQ(i.m_flags, 12u) << "ray traced and casting shadows";
             EXPECT_EQ(i.m_mesh.m_slotMap, nullptr);
             EXPECT_EQ(i.m_transform.m_slotMap, nullptr);
         }},
        {"Light", [&] { return scene->createObject<Light>().get(); },
         [&] {
             const Light& l = scene->m_lights.m_objects[0];
             EXPECT_EQ(l.m_type, Light::LIGHT_TYPE_POINT);
             EXPECT_EQ(l.m_flags, 0u);
             EXPECT_EQ(l.m_spotInnerAngle, 0.0f);
             EXPECT_FLOAT_EQ(l.m_spotOuterAngle, 1.5707964f);
             EXPECT_EQ(l.m_innerRadius, 10.0f);
             EXPECT_EQ(l.m_outerRadius, 50.0f);
             EXPECT_EQ(l.m_color, glm::vec3(5.0f));
             EXPECT_EQ(l.m_matrix, identity);
             EXPECT_EQ(l.m_transform.m_slotMap, nullptr);
             EXPECT_EQ(l.m_shadowMapSize, 2048u);
             EXPECT_FLOAT_EQ(l.m_shadowMapSplit, 0.975f);
             EXPECT_EQ(l.m_shadowMapDepthOffset, 1.0f);
         }},
        {"LUT", [&] { return scene->createObject<LUT>().get(); }, [] {}},
        {"Material", [&] { return scene->createObject<Material>().get(); },
         [&] {
             const Material& m = scene->m_materials.m_objects[0];
             EXPECT_EQ(m.m_flags, 0u);
             EXPECT_EQ(m.m_albedo, glm::vec3(0.7f));
             EXPECT_EQ(m.m_emissivity, glm::vec3(0.0f));
             EXPECT_EQ(m.m_metallicity, 0.0f);
             EXPECT_FLOAT_EQ(m.m_roughness, 0.3f);
             EXPECT_EQ(m.m_opacity, 1.0f);
             for (const ObjectRef<Texture>* map : {&m.m_albedoMap, &m.m_emissivityMap, &m.m_metallicityMap,
                                                   &m.m_roughnessMap, &m.m_normalMap, &m.m_aoMap})
                 EXPECT_EQ(map->m_slotMap, nullptr);
         }},
        {"Mesh", [&] { return scene->createObject<Mesh>().get(); },
         [&] {
             const Mesh& m = scene->m_meshes.m_objects[0];
             // Adding the fields checks them together: a single one that isn't zero makes the sum
             // differ from 0.
             EXPECT_EQ(m.m_flags + m.m_firstIndex + m.m_baseVertex + m.m_indexCount + m.m_renderPass, 0u);
             EXPECT_EQ(m.m_material.m_slotMap, nullptr);
             EXPECT_EQ(m.m_boundsMin, glm::vec3(0.0f));
             EXPECT_EQ(m.m_boundsMax, glm::vec3(0.0f));
             EXPECT_EQ(m.m_matrix, identity);
             EXPECT_EQ(m.m_previousMatrix, identity);
         }},
        {"Procedural", [&] { return scene->createObject<Procedural>().get(); }, [] {}},
        {"Sky", [&] { return scene->createObject<Sky>().get(); },
         [&] {
             const Sky& s = scene->m_skies.m_objects[0];
             EXPECT_EQ(s.m_intensity, 1.0f);
             EXPECT_EQ(s.m_rayleigh, 1.0f);
             EXPECT_FLOAT_EQ(s.m_mieCoefficient, 0.005f);
             EXPECT_FLOAT_EQ(s.m_mieDirectional, 0.8f);
             EXPECT_EQ(s.m_turbidity, 2.0f);
             EXPECT_FLOAT_EQ(s.m_sunAzimuth, 0.025f);
             EXPECT_EQ(s.m_sunElevation, 0.0f);
             EXPECT_EQ(s.m_hdriMap.m_slotMap, nullptr);
         }},
        {"Sound", [&] { return scene->createObject<Sound>().get(); }, [] {}},
        {"Texture", [&] { return scene->createObject<Texture>().get(); },
         [&] {
             const Texture& t = scene->m_textures.m_objects[0];
             EXPECT_EQ(t.m_flags, 0u);
             EXPECT_EQ(t.m_cacheIndex, 0xFFFFFFFFu);
             EXPECT_EQ(t.m_width + t.m_height + t.m_bitsPerChannel + t.m_channelCount, 0u);
             EXPECT_EQ(t.m_imageData, nullptr);
         }},
        {"Transform", [&] { return scene->createObject<Transform>().get(); },
         [&] {
             const Transform& t = scene->m_transforms.m_objects[0];
             EXPECT_EQ(t.m_matrix, identity);
             EXPECT_EQ(t.m_previousMatrix, identity);
         }},
        {"Video", [&] { return scene->createObject<Video>().get(); }, [] {}},
    };
    // Ties the table to the list of kinds, so adding a kind without a row here fails the test.
    ASSERT_EQ(std::size(cases), size_t(SCENE_OBJECT_KIND_COUNT));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        const ObjectBase* object = c.create();
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->m_typeRecord->m_name, c.kind);
        // The type hash is computed from the name, so renaming a kind changes its hash as well.
        EXPECT_EQ(object->m_typeRecord->m_hash, HashName(c.kind));
        EXPECT_NE(object->m_id, ObjectBase::INVALID_ID);
        c.check();
    }
    // A record built outside a scene has no id; only createObject assigns one.
    EXPECT_EQ(Camera().m_id, ObjectBase::INVALID_ID);
    // Enums have type records too. Their hash comes from the qualified name, while the m_name of
    // Emitter::Timestep is just "enum".
    EXPECT_EQ(GetTypeRecord<Light::Type>().m_hash, HashName("Light::Type"));
    EXPECT_STREQ(GetTypeRecord<Emitter::Timestep>().m_name, "enum");
}

namespace
{
// Creates and destroys one object, then creates two more. Ids are reused last-released first, so
// the first new object must get the same id back. Had it been released twice, the second would get
// it as well. The scene must hold no object of this kind on entry, and the final clear() restores
// that.
template <typename T>
void ExpectIdComesBackOnce(Scene& scene)
{
    const UInt32 id = scene.createObject<T>()->m_id;
    scene.destroyObject(scene.findObjectByName<T>(METADATA_KEY_NAME, "none")); // null: no-op
    // The reference from the creation above was not kept, so it is rebuilt from the handle stored
    // for dense position 0, where the only object of this kind sits.
    scene.destroyObject(ObjectRef<T>(scene.getPool<T>().m_denseToHandle[0], &scene.getPool<T>()));
    EXPECT_FALSE(GetObjectIdPool<T>().isInUse(id));
    const ObjectRef<T> first = scene.createObject<T>();
    const ObjectRef<T> second = scene.createObject<T>();
    EXPECT_EQ(first->m_id, id);
    EXPECT_NE(second->m_id, id) << "released twice would hand it out again";
    scene.clear();
}
} // namespace

TEST(Scene, KindsWithSideTablesGiveTheirIdBackExactlyOnce)
{
    // Procedural ids go back through the shader registry; the others through the scene.
    auto scene = MakeScene();
    // Procedural ids take a different way back from the rest, so a release on both paths would
    // show up here as a repeated id. The same scene serves all six kinds because the helper leaves
    // it empty.
    ExpectIdComesBackOnce<Procedural>(*scene);
    ExpectIdComesBackOnce<Animation>(*scene);
    ExpectIdComesBackOnce<Emitter>(*scene);
    ExpectIdComesBackOnce<LUT>(*scene);
    ExpectIdComesBackOnce<Material>(*scene);
    ExpectIdComesBackOnce<Sound>(*scene);
}
