// The texturing system's frame logic without GPU work: textures have cache indices but no
// arrays, so mip passes dispatch nothing, and test components record their calls.

#include "Framework/Scene/Scene.h"
#include "Framework/Scene/TextureCacheUpload.h"
#include "Framework/Texturing/TextureFilters.h"
#include "Framework/Texturing/TextureGenerators.h"
#include "Framework/Texturing/Texturing.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace TexturingSystemTest
{
using namespace Framework;
using namespace Framework::Texturing;

// Shared by all test components, because the system creates them and hands them no pointer to the
// fixture. Entries stand in the order the system made the calls.
std::vector<std::string> g_calls;

// What a test component does when the system runs it: note its name, give its result.
struct RecordedCall
{
    // The name is noted before the result is returned, so a component set to fail still shows up
    // in the call list.
    ErrorCode record()
    {
        g_calls.push_back(m_name);
        return m_result;
    }

    std::string m_name;
    ErrorCode m_result = ERROR_CODE_NONE;
};

// The constructor is only declared here. Its definition asks for the type record, which is set up
// further down, once the class is complete.
struct TestGenerator : TextureGeneratorBase, RecordedCall
{
    TestGenerator(const ObjectRef<Texture>& texture, TexturingSystem* system);
    ErrorCode generate(Scene&) override { return record(); }
};

struct TestFilter : TextureFilterBase, RecordedCall
{
    TestFilter(const ObjectRef<Texture>& texture, TexturingSystem* system);
    ErrorCode filter(Scene&) override { return record(); }
};
} // namespace TexturingSystemTest

namespace Framework
{
// The records have to stand between the classes and the constructor definitions, which pass
// GetTypeRecord of their own type to the base class.
FW_NAMED_TYPE_RECORD(TexturingSystemTest::TestGenerator, "Test::TextureGenerator");
FW_NAMED_TYPE_RECORD(TexturingSystemTest::TestFilter, "Test::TextureFilter");
} // namespace Framework

namespace TexturingSystemTest
{
TestGenerator::TestGenerator(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureGeneratorBase(texture, system, &GetTypeRecord<TestGenerator>())
{
}
TestFilter::TestFilter(const ObjectRef<Texture>& texture, TexturingSystem* system)
    : TextureFilterBase(texture, system, &GetTypeRecord<TestFilter>())
{
}

class TexturingSystemLogic : public ::testing::Test
{
protected:
    // Both globals outlive a test. The rebuild flag is also reset in TearDown, so a test that
    // stops at a failed ASSERT while it is set does not pass it on.
    void SetUp() override
    {
        g_calls.clear();
        g_textureCacheRebuilt = false;
    }
    void TearDown() override { g_textureCacheRebuilt = false; }

    // A texture described as the node makes them, with a cache index into an array that does
    // not exist (array 0, the given slice).
    ObjectRef<Texture> makeTexture(UInt32 cacheIndex, UInt32 size = 512, UInt32 bits = 8, UInt32 channels = 4)
    {
        const ObjectRef<Texture> texture = m_scene.createObject<Texture>();
        // The default arguments give any two textures the same size and format, which is what
        // slice borrowing needs. A test that wants a mismatch changes one field afterwards.
        texture->m_cacheIndex = cacheIndex;
        texture->m_width = texture->m_height = size;
        texture->m_bitsPerChannel = bits;
        texture->m_channelCount = channels;
        return texture;
    }

    // A negative priority leaves the component's own default in place; 0 is a real priority and is
    // written. The system owns the component, so the returned pointer is only for setting it up
    // and for destroyComponent.
    template <typename T>
    T* add(const ObjectRef<Texture>& texture, const char* name, float priority = -1.0f)
    {
        T* component = m_system.createComponent<T>(texture);
        // EXPECT with an explicit return, because the ASSERT macros only work in functions that
        // return void.
        EXPECT_NE(component, nullptr);
        if (component == nullptr)
            return nullptr;
        component->m_name = name;
        if (priority >= 0.0f)
            component->m_priority = priority;
        return component;
    }

    // Runs one update with the given textures listed, duplicates included. An empty reference is
    // listed as id 999, which stands for an id that no texture has.
    void frame(std::initializer_list<ObjectRef<Texture>> pending)
    {
        for (const ObjectRef<Texture>& texture : pending)
            m_system.m_pendingTextures.pushBack(texture.isValid() ? texture->m_id : 999u);
        // Success is expected even when components fail: their errors are reported through the log
        // and do not become the result of the update.
        EXPECT_EQ(m_system.update(m_scene, 1.0f / 24.0f), ERROR_CODE_NONE);
        // The update uses up the list, so the next call starts from nothing and a texture has to
        // be listed again to run again.
        EXPECT_TRUE(m_system.m_pendingTextures.isEmpty());
    }

    // Hands out the calls since the last take and leaves the list empty, so each check sees only
    // its own frames.
    std::vector<std::string> takeCalls() { return std::exchange(g_calls, {}); }

    Scene m_scene;
    TexturingSystem m_system; // after the scene: destroyed first, while its textures still resolve
};

using Calls = std::vector<std::string>;

TEST_F(TexturingSystemLogic, PendingTexturesRunGeneratorsThenFiltersByPriorityOnce)
{
    const ObjectRef<Texture> first = makeTexture(0);
    const ObjectRef<Texture> second = makeTexture(1);
    const ObjectRef<Texture> sliceless = makeTexture(Texture::NO_CACHE_INDEX);
    // Filters are added before generators and B before A, so neither the order of creation nor a
    // single shared list could give the expected result.
    add<TestFilter>(first, "first filter B", 1.0f);
    add<TestGenerator>(first, "first generator B", 1.0f);
    add<TestFilter>(first, "first filter A", 0.0f);
    add<TestGenerator>(first, "first generator A", 0.0f);
    add<TestFilter>(second, "second filter");
    add<TestGenerator>(sliceless, "sliceless generator");
    add<TestFilter>(sliceless, "sliceless filter");

    frame({});
    EXPECT_EQ(takeCalls(), Calls{}) << "nothing pending, nothing runs";

    // Listed twice, an unknown id and a texture without a slice between them.
    frame({first, {}, sliceless, second, first});
    // The first texture is listed twice but its four components run once, generators by priority 0
    // then 1, then filters the same way. Id 999 and the sliceless texture add nothing, and neither
    // ends the update early.
    EXPECT_EQ(takeCalls(), (Calls{"first generator A", "first generator B", "first filter A", "first filter B",
                                  "second filter"}));

    frame({});
    EXPECT_EQ(takeCalls(), Calls{}) << "a texture runs only in frames that list it";
}

// Listed first, the picture copies the photo, masks its filter with the ramp and blends the warm
// texture in: those run before it in the same update, each once. The ramp and the loop mask each
// other; a texture that is not listed is read as it is.
TEST_F(TexturingSystemLogic, ListedTexturesThatAListedTextureReadsRunBeforeIt)
{
    const ObjectRef<Texture> picture = makeTexture(0), photo = makeTexture(1), ramp = makeTexture(2);
    const ObjectRef<Texture> warm = makeTexture(3), loop = makeTexture(4), unlisted = makeTexture(5);
    add<TestGenerator>(picture, "picture")->m_copiedTexture = photo;
    add<TestFilter>(picture, "picture filter")->m_blendMask = ramp;
    // Created directly because add() writes m_name, which only the recording types have. For the
    // same reason this filter leaves no entry in the calls.
    BlendFilter* blend = m_system.createComponent<BlendFilter>(picture);
    ASSERT_NE(blend, nullptr);
    blend->m_colorTexture = warm;
    add<TestGenerator>(photo, "photo");
    add<TestGenerator>(ramp, "ramp");
    add<TestFilter>(ramp, "ramp filter")->m_blendMask = loop;
    add<TestGenerator>(loop, "loop");
    // This closes the cycle between ramp and loop. The update still has to finish and run both
    // textures once.
    add<TestFilter>(loop, "loop filter")->m_blendMask = ramp;
    add<TestGenerator>(warm, "warm");
    add<TestFilter>(warm, "warm filter")->m_blendMask = unlisted;
    add<TestGenerator>(unlisted, "unlisted");

    // The picture comes first and the photo last, so running in list order would fail the checks
    // below.
    frame({picture, warm, loop, ramp, photo});
    const Calls calls = takeCalls();
    // Gives the position of a call. A name that did not run gives the size of the list, which is
    // past every real position and so fails the comparison with the picture.
    const auto at = [&](const char* name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
    // Two calls each for picture, ramp, loop and warm plus one for photo make 9. It is an ASSERT
    // because calls.back() below needs a list that is not empty.
    ASSERT_EQ(calls.size(), 9u) << "each listed texture once, the unlisted one not";
    // Where a source has a filter, the filter is the name checked, since the source is only
    // finished after it. The order between ramp and loop is left open, as a cycle has no right
    // one.
    for (const char* source : {"photo", "ramp filter", "warm filter", "loop filter"})
        EXPECT_LT(at(source), at("picture")) << source;
    EXPECT_EQ(calls.back(), "picture filter");
}

TEST_F(TexturingSystemLogic, FailingComponentsAreReportedAndSkippedWhileTheRestRuns)
{
    const ObjectRef<Texture> failing = makeTexture(0);
    const ObjectRef<Texture> healthy = makeTexture(1);
    // The two failures use different codes, so each report can be matched to the generator or the
    // filter.
    add<TestGenerator>(failing, "failing generator")->m_result = ERROR_CODE_OUT_OF_MEMORY;
    add<TestGenerator>(failing, "generator after it");
    add<TestFilter>(failing, "failing filter")->m_result = ERROR_CODE_INVALID_DATA;
    add<TestFilter>(failing, "filter after it");
    add<TestFilter>(healthy, "healthy filter");

    // Repeated frames show that a failure neither removes a component nor queues extra work for
    // it.
    for (int frameIndex = 0; frameIndex < 3; ++frameIndex)
    {
        // A new capture for each frame, so the count of two covers this frame only.
        ZorvaTest::LogCapture log;
        frame({failing, healthy});
        EXPECT_EQ(takeCalls(), (Calls{"failing generator", "generator after it", "failing filter", "filter after it",
                                      "healthy filter"}))
            << "frame " << frameIndex << ": the same work again, no more";
        const std::vector<ZorvaTest::CapturedReport> reports = log.reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].code, ERROR_CODE_OUT_OF_MEMORY);
        // The whole text is compared, down to the iterator name, so rewording the call in the
        // update loop can break this check.
        EXPECT_EQ(reports[0].message, "`(*it2).generate(scene)' failed");
        EXPECT_EQ(reports[1].code, ERROR_CODE_INVALID_DATA);
        EXPECT_EQ(reports[1].message, "`(*it2).filter(scene)' failed");
    }
}

TEST_F(TexturingSystemLogic, ACachingGeneratorRunsUntilItSucceedsThenOncePerRebuild)
{
    ObjectRef<Texture> texture = makeTexture(0);
    TestGenerator* generator = add<TestGenerator>(texture, "cached");
    generator->m_cacheTexels = true;
    generator->m_result = ERROR_CODE_INVALID_DATA;

    // The change is applied just before the frame, and runs tells whether the first generator is
    // expected in it.
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool runs;
    };
    // Declared ahead of the table because a step fills it in by reference and it is needed again
    // after the loop.
    TestGenerator* second = nullptr;
    // The steps build on each other and cannot be reordered. Success in the third makes the fourth
    // idle. Taking the flag away also drops the cached state, so the frame in which it returns
    // runs once more before the next one is idle.
    const Step steps[] = {
        {"failing", [] {}, true},
        {"still failing: not cached", [] {}, true},
        {"succeeds", [&] { generator->m_result = ERROR_CODE_NONE; }, true},
        {"cached", [] {}, false},
        {"texture cache rebuilt", [] { g_textureCacheRebuilt = true; }, true},
        {"cached again", [] { g_textureCacheRebuilt = false; }, false},
        {"loses the flag", [&] { generator->m_cacheTexels = false; }, true},
        {"flag back", [&] { generator->m_cacheTexels = true; }, true},
        {"cached with the flag", [] {}, false},
        {"a second generator", [&] { second = add<TestGenerator>(texture, "second"); }, true},
        {"two never cache", [] {}, true},
    };
    for (const Step& step : steps)
    {
        step.change();
        frame({texture});
        const Calls calls = takeCalls();
        // The empty check comes first because calls[0] may only be read when something ran. The
        // second generator may follow in the list; only the first entry is judged.
        EXPECT_EQ(!calls.empty() && calls[0] == "cached", step.runs) << step.what;
    }

    // A texture made later under the same id is not taken for the cached one.
    m_system.destroyComponent(second);
    // With one generator left, this frame lets the texture be cached again before it is destroyed.
    // Its calls are dropped.
    frame({texture});
    takeCalls();
    const UInt32 id = texture->m_id;
    m_scene.destroyObject(texture);
    texture = makeTexture(0);
    // Without the same id the rest would pass without testing anything, so the test stops here if
    // ids are handed out differently.
    ASSERT_EQ(texture->m_id, id) << "ids are reused, most recent first";
    add<TestGenerator>(texture, "cached")->m_cacheTexels = true;
    frame({texture});
    // Exactly one entry: the new generator ran in spite of the cached state under this id, and the
    // old one, which has the same name, did not run along.
    EXPECT_EQ(takeCalls(), Calls{"cached"});
}

// A texture that only copies another one of its size and format borrows its slice.
TEST_F(TexturingSystemLogic, CopyOnlyTexturesBorrowTheSourceSlice)
{
    Rendering::Shader liveSnippet;
    ASSERT_EQ(liveSnippet.create("void main(in vec3 uvw, inout vec4 color) { }"), ERROR_CODE_NONE);
    Rendering::Shader emptySnippet;

    enum Extra
    {
        NOTHING_ELSE,
        A_FILTER,
        A_SECOND_GENERATOR,
    };
    // Each row departs from the plain copy in at most one way, so a failing row names the
    // condition that broke. The extra component is separate because change only receives the
    // generator and the source.
    struct Case
    {
        const char* name;
        std::function<void(TestGenerator&, Texture& source)> change;
        bool borrows;
        Extra extra = NOTHING_ELSE;
    };
    const auto keep = [](TestGenerator&, Texture&) {};
    const Case cases[] = {
        {"plain copy", keep, true},
        {"snippets not created", [&](TestGenerator& g, Texture&) { g.m_generators.pushBack({&emptySnippet, nullptr}); }, true},
        {"a live snippet", [&](TestGenerator& g, Texture&) { g.m_generators.pushBack({&liveSnippet, nullptr}); }, false},
        {"flipped", [](TestGenerator& g, Texture&) { g.m_flipTexture = true; }, false},
        {"dithered", [](TestGenerator& g, Texture&) { g.m_ditherColors = true; }, false},
        {"no source", [](TestGenerator& g, Texture&) { g.m_copiedTexture = {}; }, false},
        {"other width", [](TestGenerator&, Texture& s) { s.m_width = 1024; }, false},
        {"other height", [](TestGenerator&, Texture& s) { s.m_height = 1024; }, false},
        {"16-bit source", [](TestGenerator&, Texture& s) { s.m_bitsPerChannel = 16; }, false},
        {"one-channel source", [](TestGenerator&, Texture& s) { s.m_channelCount = 1; }, false},
        {"with a filter", keep, false, A_FILTER},
        {"two generators", keep, false, A_SECOND_GENERATOR},
    };
    // Counts on through all cases, so source and own never share an index: the first case gets 0
    // and 1, the second 2 and 3. A borrowed slice can then be told from an own one.
    UInt32 slice = 0;
    for (const Case& c : cases)
    {
        const ObjectRef<Texture> source = makeTexture(slice++);
        const ObjectRef<Texture> own = makeTexture(slice++);
        TestGenerator* generator = add<TestGenerator>(own, "copy");
        generator->m_copiedTexture = source;
        if (c.extra == A_FILTER)
            add<TestFilter>(own, "filter");
        if (c.extra == A_SECOND_GENERATOR)
            add<TestGenerator>(own, "other");
        c.change(*generator, *source.get());
        // Saved before the frame, because borrowing overwrites the texture's cache index.
        const UInt32 ownIndex = own->m_cacheIndex;

        frame({own});
        const Calls calls = takeCalls();
        // For the plain copy the index goes from 1 to 0. For the flipped one, the fourth row,
        // source has 6 and own has 7, and 7 has to stay.
        EXPECT_EQ(own->m_cacheIndex, c.borrows ? source->m_cacheIndex : ownIndex) << c.name;
        EXPECT_EQ(calls.empty(), c.borrows) << c.name << ": borrowing costs no work";
        EXPECT_EQ(m_system.m_aliasedTextures.find(own->m_id) != nullptr, c.borrows) << c.name;
    }
}

// Every way out of an alias gives the texture its own slice back, and the one a commit gave it
// when the slices were renumbered meanwhile.
TEST_F(TexturingSystemLogic, AnAliasEndsWithTheTexturesOwnSlice)
{
    enum End
    {
        END_BY_SOURCE_CHANGE,
        END_BY_RELEASE_OF_THE_COMPONENT,
        END_BY_RELEASE_OF_THE_SYSTEM,
    };
    enum Commit
    {
        NO_COMMIT,
        COMMIT_IN_A_FRAME_THAT_LISTS_IT, // the update sees the rebuild flag
        COMMIT_IN_ANOTHER_FRAME,         // the flag is gone by the time the texture is listed again
    };
    // All nine combinations share one scene and one system, which is why each ends with a release.
    for (const End end : {END_BY_SOURCE_CHANGE, END_BY_RELEASE_OF_THE_COMPONENT, END_BY_RELEASE_OF_THE_SYSTEM})
        for (const Commit commit : {NO_COMMIT, COMMIT_IN_A_FRAME_THAT_LISTS_IT, COMMIT_IN_ANOTHER_FRAME})
        {
            SCOPED_TRACE(testing::Message() << "end " << end << ", commit " << commit);
            const ObjectRef<Texture> source = makeTexture(5);
            const ObjectRef<Texture> own = makeTexture(6);
            TestGenerator* generator = add<TestGenerator>(own, "copy");
            generator->m_copiedTexture = source;
            frame({own});
            ASSERT_EQ(own->m_cacheIndex, 5u);

            // The slice the texture must hold at the end: 6 as created, or 9 once a commit has
            // renumbered it.
            UInt32 ownIndex = 6;
            if (commit != NO_COMMIT)
            {
                // A commit gives every texture its own slice, renumbered.
                ownIndex = 9;
                // The commit is played by hand. It overwrites the borrowed 5 with 9, so the system
                // must take 9 as the own slice to restore and then borrow 7. With the flag off,
                // only the changed index can tell it so.
                own->m_cacheIndex = ownIndex;
                source->m_cacheIndex = 7;
                g_textureCacheRebuilt = commit == COMMIT_IN_A_FRAME_THAT_LISTS_IT;
                frame({own});
                g_textureCacheRebuilt = false;
                EXPECT_EQ(own->m_cacheIndex, 7u) << "borrows the source's new slice";
            }

            switch (end)
            {
            case END_BY_SOURCE_CHANGE:
                // 16 bits against the 8 of the copy ends the match, so the generator has to do the
                // work that borrowing had saved.
                source->m_bitsPerChannel = 16;
                frame({own});
                EXPECT_EQ(takeCalls(), Calls{"copy"}) << "the copy runs into the own slice";
                break;
            case END_BY_RELEASE_OF_THE_COMPONENT:
                // No frame follows, so the own slice must be back as soon as the call returns. The
                // component can still be read below because it is only detached here and freed in
                // a later update.
                m_system.destroyComponent(generator);
                EXPECT_FALSE(generator->m_object.isValid());
                break;
            case END_BY_RELEASE_OF_THE_SYSTEM:
                m_system.release();
                break;
            }
            EXPECT_EQ(own->m_cacheIndex, ownIndex);
            EXPECT_EQ(m_system.m_aliasedTextures.find(own->m_id), nullptr);
            // Clears the components for the next combination. After the third way out this is a
            // second release in a row, which has to be harmless.
            m_system.release();
            takeCalls();
        }
}

TEST_F(TexturingSystemLogic, ComponentsOfDestroyedTexturesAreFreedAtTheNextUpdate)
{
    const ObjectRef<Texture> texture = makeTexture(0);
    add<TestGenerator>(texture, "generator");
    TestFilter* filter = add<TestFilter>(texture, "filter");
    // Kept because the lists are keyed by id and are searched again after the texture's components
    // are gone.
    const UInt32 id = texture->m_id;
    // Null is accepted and leaves the other components as they are.
    m_system.destroyComponent(nullptr);
    m_system.destroyComponent(filter);
    ASSERT_NE(m_system.m_filterComponents.find(id), nullptr) << "released, still listed until the update";
    frame({texture});
    EXPECT_EQ(takeCalls(), Calls{"generator"});
    // The entry for the id itself is gone, not just emptied, once its last filter is freed.
    EXPECT_EQ(m_system.m_filterComponents.find(id), nullptr);

    m_scene.destroyObject(texture);
    // Nothing is listed, yet the update still clears out the generator of the destroyed texture.
    frame({});
    EXPECT_EQ(m_system.m_generatorComponents.size(), 0u);
    EXPECT_EQ(m_system.createComponent<TestFilter>(texture), nullptr) << "no component for a destroyed texture";
}
} // namespace TexturingSystemTest
