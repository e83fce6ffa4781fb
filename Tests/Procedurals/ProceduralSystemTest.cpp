// The procedural system around the compile: failures that stay with their component, trees from
// files that loop or blow up, resource slots, release and the parallel step.

#include "Framework/ThreadPool.h"

#include "Support/LogCapture.h"
#include "ProceduralTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals;
using ZorvaTest::LogCapture;

namespace
{
using Object = ObjectRef<Procedural>;

// A distance snippet whose upkeep fails while m_failure is set.
class FailingComponent : public ProceduralComponentBase
{
public:
    FailingComponent(const Object& entity, ProceduralSystem* system)
        : ProceduralComponentBase(entity, system, &GetTypeRecord<ProceduralComponentBase>())
    {
        m_shader.create("float main(in vec3 p) { return p.x; }", "main");
    }
    ErrorCode installComponentState(Scene&) override { return m_failure; }

    ErrorCode m_failure = ERROR_CODE_OUT_OF_MEMORY;
};

size_t CountOccurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

size_t CountReports(const LogCapture& log, const std::string& fragment)
{
    size_t count = 0;
    for (const std::string& message : log.messages())
        count += message.find(fragment) != std::string::npos ? 1 : 0;
    return count;
}

class ProceduralSystemTest : public ZorvaTest::ProceduralFixture
{
};
} // namespace

// A component whose upkeep fails sits the frame out; its object compiles without it and every
// other object updates, and no object falls out of the lists.
TEST_F(ProceduralSystemTest, AFailingComponentSitsTheFrameOutAlone)
{
    const Object first = createObject(), second = createObject();
    auto* failing = add<FailingComponent>(first);
    add<ShapeProceduralComponent>(first);
    add<ShapeProceduralComponent>(second);
    {
        const LogCapture log;
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(CountReports(log, "`(*it2).installState(scene)' failed"), 1u);
    }
    EXPECT_EQ(CountOccurrences(textOf(first), "float _mod_"), 1u);
    EXPECT_NE(textOf(first).find("sdSphere"), std::string::npos);
    EXPECT_NE(textOf(second).find("sdSphere"), std::string::npos);
    for (const Object& object : {first, second})
        EXPECT_NE(m_system->m_objects[m_system->m_currentObjects].find(object->m_id), nullptr);

    failing->m_failure = ERROR_CODE_NONE;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(CountOccurrences(textOf(first), "float _mod_"), 2u);
    EXPECT_NE(textOf(first).find("return p.x;"), std::string::npos);
}

// An operation the node passed through unchecked blends nothing: the text stays whole.
TEST_F(ProceduralSystemTest, AnUnknownOperationKeepsWhatCameBefore)
{
    const Object object = createObject();
    add<ShapeProceduralComponent>(object)->m_csg = 12;
    const LogCapture log;
    ASSERT_EQ(update(), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_NE(textOf(object).find("float _bld_0(in vec3 p, in float d1, in float d2) { return d2; }\r\n"),
              std::string::npos)
        << textOf(object);
    EXPECT_EQ(CountReports(log, "CSG operation 12"), 1u); // built once
    EXPECT_EQ(log.failureCount(), 0u);
}

TEST_F(ProceduralSystemTest, ALoopInTheTreeIsRefusedWithOneReport)
{
    const Object first = createObject(), second = createObject(), self = createObject();
    add<ShapeProceduralComponent>(first, second);
    auto* back = add<ShapeProceduralComponent>(second, first);
    add<ShapeProceduralComponent>(self, self);
    {
        const LogCapture log;
        ASSERT_EQ(update(), 0);
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(CountReports(log, "leads back into itself"), 3u); // one per object, not per frame
        for (const ZorvaTest::CapturedReport& report : log.reports())
            EXPECT_EQ(report.code, ERROR_CODE_INVALID_DATA);
    }
    // Each object keeps its own component; the one that closes the loop is left out.
    for (const Object& object : {first, second})
    {
        EXPECT_EQ(CountOccurrences(textOf(object), "float _mod_"), 1u);
        EXPECT_EQ(CountOccurrences(textOf(object), "d1 = _mod_"), 0u);
    }
    EXPECT_EQ(CountOccurrences(textOf(self), "float _mod_"), 0u);

    back->m_child = {};
    const LogCapture log;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(log.messages().size(), 0u);
    EXPECT_EQ(CountOccurrences(textOf(first), "float _mod_"), 2u);
    EXPECT_EQ(CountOccurrences(textOf(first), "    d1 = _mod_0(d1, p);\r\n"), 1u);
}

// A chain deeper than the walk follows, and shared children that double at every level, end the
// walk where its limits are, with one report each.
TEST_F(ProceduralSystemTest, DeepAndDiamondShapedTreesAreWalkedWithinLimits)
{
    struct Case
    {
        const char* name;
        UInt32 levels;
        UInt32 branches;
        const char* report;
    };
    const Case cases[] = {
        {"a chain of 80 objects", 80, 1, "nests more than 64 objects deep"},
        {"14 levels of two branches to one child", 14, 2, "reaches more than 4096 components"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        std::vector<Object> levels(c.levels);
        for (Object& level : levels)
            level = createObject();
        for (UInt32 i = 0; i + 1 < c.levels; ++i)
            for (UInt32 b = 0; b < c.branches; ++b)
                add<EmptyProceduralComponent>(levels[i], levels[i + 1]);
        add<ShapeProceduralComponent>(levels.back());
        const LogCapture log;
        ASSERT_EQ(update(), 0);
        EXPECT_GE(CountReports(log, c.report), 1u);
        const std::string text = textOf(levels[0]);
        EXPECT_LE(CountOccurrences(text, "float _mod_"), Procedurals::Internal::kMaxTreeVisits);
        EXPECT_NE(text.find("float main(in vec3 p)"), std::string::npos);
        const size_t reports = log.messages().size();
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(log.messages().size(), reports);
    }
}

// The built-in caches have 4 buffer and 16 volume slots: components past them are refused
// rather than made to share a slot.
TEST_F(ProceduralSystemTest, ComponentsPastTheResourceSlotsAreRefused)
{
    struct Case
    {
        const char* name;
        UInt32 kind;
        UInt32 slots;
        const char* snippet;
    };
    const Case cases[] = {
        {"buffers", Procedurals::Internal::BINDING_BUFFER, 4,
         "float main(in vec3 p) { return FetchBufferCache(Resource, 0).x; }"},
        {"volumes", Procedurals::Internal::BINDING_VOLUME, 16,
         "float main(in vec3 p) { return texture(Resource, p).x; }"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        const Object object = createObject();
        for (UInt32 i = 0; i <= c.slots; ++i)
        {
            auto* code = add<CodeProceduralComponent>(object);
            code->m_shaderSource = c.snippet;
            ASSERT_TRUE(code->m_parameters->grow(1));
            code->m_parameters->m_data[0].reset("Resource", c.kind);
            code->m_parameters->m_data[0].m_value.m_handle = 0x1000 + i;
        }
        const LogCapture log;
        ASSERT_EQ(update(), 0);
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(CountReports(log, "samples more than 4 buffers or 16 volumes"), 1u);
        const MaterialShaderEntry& entry = entryOf(object);
        const bool buffers = c.kind == Procedurals::Internal::BINDING_BUFFER;
        const UInt32 taken = buffers ? entry.m_buffers.size() : entry.m_volumes.size();
        ASSERT_EQ(taken, c.slots);
        for (UInt32 i = 0; i < c.slots; ++i)
        {
            const uintptr_t handle = buffers ? reinterpret_cast<uintptr_t>(entry.m_buffers[i])
                                             : reinterpret_cast<uintptr_t>(entry.m_volumes[i]);
            EXPECT_EQ(handle, 0x1000u + i);
        }
        EXPECT_EQ(CountOccurrences(textOf(object), "float _mod_"), c.slots);
    }
}

TEST_F(ProceduralSystemTest, ReleaseLeavesEveryObjectWithTheEmptyField)
{
    const Object first = createObject(), second = createObject();
    add<ShapeProceduralComponent>(first);
    add<EmptyProceduralComponent>(second, first);
    ASSERT_EQ(update(), 0);
    ASSERT_NE(textOf(first), kEmptyFieldShader);

    m_system->release();
    EXPECT_EQ(m_system->m_components.size(), 0u);
    ASSERT_EQ(update(), 0);
    for (const Object& object : {first, second})
    {
        EXPECT_EQ(textOf(object), kEmptyFieldShader);
        EXPECT_TRUE(entryOf(object).m_constants.isEmpty());
    }
    EXPECT_EQ(m_system->m_objects[0].size() + m_system->m_objects[1].size(), 0u);
    EXPECT_NE(m_system->m_states.find(first->m_id), nullptr); // states stay for reuse
}

// Objects compiled on the workers read each other's lists (children) and write only their own
// entries: the texts and values match those of a run on the main thread.
TEST_F(ProceduralSystemTest, TheParallelCompileMatchesTheMainThread)
{
    constexpr UInt32 kCount = 48;
    std::vector<Object> objects;
    for (UInt32 i = 0; i < kCount; ++i)
    {
        objects.push_back(createObject());
        auto* shape = add<ShapeProceduralComponent>(objects[i]);
        shape->m_shape = static_cast<Int32>(i % ShapeProceduralComponent::SHAPE_COUNT);
        shape->m_translate = glm::vec3(float(i), 0.0f, 0.0f);
        if (i != 0)
            add<TwistProceduralComponent>(objects[i], objects[i - 1])->m_csg =
                ProceduralComponentBase::CSG_SMOOTH_UNION;
    }
    ASSERT_EQ(update(), 0);
    std::vector<std::string> texts;
    std::vector<std::vector<glm::vec4>> values;
    for (const Object& object : objects)
    {
        texts.push_back(textOf(object));
        const Vector<glm::vec4>& constants = entryOf(object).m_constants;
        values.emplace_back(constants.begin(), constants.end());
    }

    for (const Object& object : objects)
    {
        entryOf(object).m_shader.destroy();
        entryOf(object).m_constants.clear();
    }
    ASSERT_EQ(ThreadPool::Create(4), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(ThreadPool::Destroy(), 0);
    for (UInt32 i = 0; i < kCount; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(textOf(objects[i]), texts[i]);
        const Vector<glm::vec4>& constants = entryOf(objects[i]).m_constants;
        ASSERT_EQ(constants.size(), values[i].size());
        for (UInt32 j = 0; j < constants.size(); ++j)
            EXPECT_EQ(constants[j], values[i][j]);
    }
    // The last object nests the whole chain, each component once.
    EXPECT_EQ(CountOccurrences(texts.back(), "float _mod_"), 2 * kCount - 1);
}
