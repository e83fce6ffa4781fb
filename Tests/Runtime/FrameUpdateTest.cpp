#include "Framework/Application.h"
#include "Framework/Audio/AudioSystem.h"
#include "Framework/Audio/SoundImport.h"
#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Compositing/TAA.h"
#include "Framework/Lighting/PhotonMapping.h"
#include "Framework/Rendering/Present.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/RootNode.h"
#include "Framework/Runtime/Runtime.h"
#include "../Audio/AudioFixtures.h"
#include "RuntimeTestNodes.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

// Node classes that write down every update they get: who, when, enabled or not, at what time.
namespace FrameUpdateTest
{
using namespace Framework;
using namespace Framework::Runtime;

struct Call
{
    UInt32 m_id;
    bool m_isEnabled;
    double m_frame;
    float m_value;
    glm::vec3 m_color;
};

inline std::vector<Call> g_calls;

struct RecordingNode : NodeBase
{
    RecordingNode(const TypeRecord& type, NodeType nodeType, NodeSystem nodeSystem) : NodeBase(type, nodeType, nodeSystem)
    {
        registerProperty("m_value", &m_value);
        registerProperty("m_color", &m_color);
        registerProperty("m_targets", &m_targets);
    }
    void update(APIBase& runtime) override
    {
        g_calls.push_back({m_ownerNode ? m_ownerNode->m_id : m_id, m_isEnabled, runtime.m_currentFrame, m_value, m_color});
    }

    UInt32 m_id = INVALID_ID; // set by the test
    float m_value = 42.0f;
    glm::vec3 m_color{0.0f};
    NodeRef<NODE_SYSTEM_SCENE> m_targets{CONNECTOR_MODE_MULTIPLE};
};

struct EntityNode : RecordingNode
{
    EntityNode();
};
struct ComponentNode : RecordingNode
{
    ComponentNode();
};
struct GeneratorNode : RecordingNode
{
    GeneratorNode();
};
struct ScriptNode : RecordingNode
{
    ScriptNode();
};
// Exclusive like a camera node: one per frame runs enabled.
struct ViewNode : RecordingNode
{
    ViewNode();
};
// Drives one camera this frame, as a camera node would: the camera stays eligible to be active.
struct CameraDriverNode : RecordingNode
{
    CameraDriverNode();
    void update(APIBase&) override
    {
        if (Camera* camera = s_camera.get())
            camera->m_flags = 4;
    }
    static inline ObjectRef<Camera> s_camera;
};
} // namespace FrameUpdateTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(FrameUpdateTest::EntityNode, "Runtime::FrameTestEntityNode");
FW_NAMED_TYPE_RECORD(FrameUpdateTest::ComponentNode, "Runtime::FrameTestComponentNode");
FW_NAMED_TYPE_RECORD(FrameUpdateTest::GeneratorNode, "Runtime::FrameTestGeneratorNode");
FW_NAMED_TYPE_RECORD(FrameUpdateTest::ScriptNode, "Runtime::FrameTestScriptNode");
FW_NAMED_TYPE_RECORD(FrameUpdateTest::ViewNode, "Runtime::FrameTestViewNode");
FW_NAMED_TYPE_RECORD(FrameUpdateTest::CameraDriverNode, "Runtime::FrameTestCameraDriverNode");
FW_REGISTER_NODE_FACTORY(FrameUpdateTest::EntityNode);
FW_REGISTER_NODE_FACTORY(FrameUpdateTest::ComponentNode);
FW_REGISTER_NODE_FACTORY(FrameUpdateTest::GeneratorNode);
FW_REGISTER_NODE_FACTORY(FrameUpdateTest::ScriptNode);
FW_REGISTER_NODE_FACTORY(FrameUpdateTest::ViewNode);
FW_REGISTER_NODE_FACTORY(FrameUpdateTest::CameraDriverNode);
} // namespace Framework

namespace FrameUpdateTest
{
EntityNode::EntityNode() : RecordingNode(GetTypeRecord<EntityNode>(), NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE) {}
ComponentNode::ComponentNode() : RecordingNode(GetTypeRecord<ComponentNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_GEOMETRY) {}
GeneratorNode::GeneratorNode() : RecordingNode(GetTypeRecord<GeneratorNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_GENERATORS)
{
}
ScriptNode::ScriptNode() : RecordingNode(GetTypeRecord<ScriptNode>(), NODE_TYPE_LOGIC, NODE_SYSTEM_COUNT) {}
ViewNode::ViewNode() : RecordingNode(GetTypeRecord<ViewNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_SCENE)
{
    m_isExclusive = true;
}
CameraDriverNode::CameraDriverNode() : RecordingNode(GetTypeRecord<CameraDriverNode>(), NODE_TYPE_LOGIC, NODE_SYSTEM_COUNT) {}
} // namespace FrameUpdateTest

using namespace Framework;
using namespace Framework::Runtime;
using namespace FrameUpdateTest;

namespace
{
// The application only supplies the frame delta, index and window size here; it never runs. There
// is one per process: another test file of this program may have made it already.
Application& GetTestApplication()
{
    if (Application* existing = Application::GetInstancePointer())
        return *existing;
    static Application s_application;
    return s_application;
}

class FrameUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::BuildTestNodeFactories();
        g_calls.clear();
        m_api.m_playbackState = 1;
    }
    void TearDown() override
    {
        m_application.m_deltaTime = 0.0;
        m_application.m_frameEndTime = 0.0;
        m_application.m_frameIndex = 0;
        m_application.m_windowWidth = 1280;
        m_application.m_windowHeight = 720;
    }

    Layer& addLayer(UInt32 id, Int32 start = 0, Int32 end = 100000)
    {
        Layer& layer = m_api.m_project.getOrCreateLayer(id);
        layer.m_id = id;
        layer.m_firstRange = {0, start, end};
        m_api.m_layerIds.claim(id);
        return layer;
    }

    template <typename T>
    T& addNode(UInt32 layerId, UInt32 id, float priority = 0.0f)
    {
        Node& node = *Runtime::Internal::Project::getOrCreateNode(m_api.m_project.m_nodes[layerId], id).first;
        node.m_id = id;
        node.m_firstRange = {0, -100000, 100000};
        EXPECT_TRUE(node.createInstance(GetTypeRecord<T>().m_hash));
        m_api.m_nodeIds.claim(id);
        T& instance = *static_cast<T*>(node.m_instance);
        instance.m_ownerNode = &node;
        instance.m_priority = priority;
        return instance;
    }

    // Keyframes x of the node's `name` from `first` at frame 0 to `last` at frame 100.
    static NodeProperty& keyframeRamp(NodeBase& node, const char* name, float first, float last)
    {
        NodeProperty& record = node.getProperty(HashName(name));
        node.setPropertyFlags(name, NODE_PROPERTY_FLAG_KEYFRAMED);
        UInt32 position = 0;
        EXPECT_TRUE(NodeProperty::insertKeyframe(&record, 0, 0, &position));
        EXPECT_TRUE(NodeProperty::insertKeyframe(&record, 0, 100, &position));
        record.keyframe(0, 0).m_value = first;
        record.keyframe(0, 1).m_value = last;
        return record;
    }

    std::vector<UInt32> calledIds() const
    {
        std::vector<UInt32> ids;
        for (const Call& call : g_calls)
            ids.push_back(call.m_id);
        return ids;
    }

    const Call* callOf(UInt32 id) const
    {
        for (const Call& call : g_calls)
            if (call.m_id == id)
                return &call;
        return nullptr;
    }

    ErrorCode updateAt(double frame)
    {
        g_calls.clear();
        m_api.m_currentFrame = frame;
        return m_api.update();
    }

    Application& m_application = GetTestApplication();
    API m_api;
};

TEST_F(FrameUpdate, RunsLogicAtOnceThenGeneratorsEntitiesDependenciesFirstAndComponents)
{
    addLayer(0);
    addNode<ComponentNode>(0, 0);
    addNode<EntityNode>(0, 1).m_targets.add(2);
    addNode<EntityNode>(0, 2).m_targets.add(3);
    addNode<EntityNode>(0, 3);
    addNode<GeneratorNode>(0, 4);
    addNode<ScriptNode>(0, 5);
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(calledIds(), (std::vector<UInt32>{5, 4, 3, 2, 1, 0}));
}

TEST_F(FrameUpdate, EntityWalkBreaksCyclesAndFollowsReferencesIntoInactiveLayers)
{
    addLayer(0);
    addLayer(1, 500, 600); // inactive at frame 10
    // 1 -> 2 -> 1: the node that closes the cycle updates before the node it refers back to.
    addNode<EntityNode>(0, 1).m_targets.add(2);
    addNode<EntityNode>(0, 2).m_targets.add(1);
    addNode<EntityNode>(0, 3).m_targets.add(7);
    addNode<EntityNode>(1, 7);
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(calledIds(), (std::vector<UInt32>{2, 1, 7, 3}));
    ASSERT_EQ(updateAt(11.0), 0);
    EXPECT_EQ(calledIds(), (std::vector<UInt32>{2, 1, 7, 3})) << "every frame, each once";
}

// Entity 1 lists generator 4, which reads entity 3: entity 3 updates before entity 1, as it would
// if entity 1 read it itself.
TEST_F(FrameUpdate, EntityWalkFollowsTheEntitiesThatListedGeneratorsRead)
{
    addLayer(0);
    addNode<EntityNode>(0, 1).m_targets.add(4);
    addNode<EntityNode>(0, 2);
    addNode<EntityNode>(0, 3);
    addNode<GeneratorNode>(0, 4).m_targets.add(3);
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(calledIds(), (std::vector<UInt32>{4, 3, 1, 2}));
}

TEST_F(FrameUpdate, AVeryLongEntityChainUpdatesEveryNodeOnceWithoutRunningTheStackOut)
{
    ZorvaTest::LogCapture capture;
    addLayer(0);
    constexpr UInt32 kChain = 3000;
    for (UInt32 id = 0; id < kChain; ++id)
        addNode<EntityNode>(0, id).m_targets.add(id + 1 < kChain ? id + 1 : INVALID_ID);
    ASSERT_EQ(updateAt(10.0), 0);
    ASSERT_EQ(g_calls.size(), kChain);
    std::vector<bool> seen(kChain, false);
    for (const Call& call : g_calls)
        seen[call.m_id] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), Int64(kChain));
    EXPECT_EQ(g_calls.front().m_id, 1024u) << "the walk stops at its depth limit and updates from there";
    EXPECT_TRUE(capture.contains("references deep"));
}

TEST_F(FrameUpdate, KeyframesThenModifiersHoldForTheFrameOnly)
{
    addLayer(0);
    EntityNode& entity = addNode<EntityNode>(0, 1);
    NodeProperty& value = keyframeRamp(entity, "m_value", 0.0f, 10.0f);
    ConstantModifierNode& modifier = addNode<ConstantModifierNode>(0, 2);
    modifier.m_value = glm::vec4(1.0f);
    entity.setPropertyFlags("m_value", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    value.m_modifierConnector->add(2);

    ASSERT_EQ(updateAt(50.0), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_FLOAT_EQ(g_calls[0].m_value, 6.0f) << "keyframe 5 at frame 50, then the modifier adds 1";
    EXPECT_FLOAT_EQ(entity.m_value, 42.0f) << "the stored value is back after the frame";
    EXPECT_EQ(value.m_flags, NODE_PROPERTY_FLAG_KEYFRAMED | NODE_PROPERTY_FLAG_MODIFIER_INPUT);
}

// A time modifier feeds a constant modifier whose value is also keyframed to the frame, both on
// layer 1; the constant drives an entity on layer 0 and one on layer 2, which starts at frame 20.
// However layer 1 plays, every frame evaluates the chain afresh, once, at the time of layer 0,
// whose pass reaches it first: both entities get 42 + 2t at layer 0's time t, also after the
// timeline steps back.
TEST_F(FrameUpdate, ModifiersAreEvaluatedAfreshOnceAFrameAtTheTimeOfTheFirstLayerThatReachesThem)
{
    const struct
    {
        const char* name;
        bool isEnabled;
        Int32 start;
        Int32 end;
    } cases[] = {{"layer 1 off", false, 0, 100000},
                 {"layer 1 ending at 10", true, 0, 10},
                 {"layer 1 starting at 30", true, 30, 100000},
                 {"layer 1 running", true, 0, 100000}};
    const auto connect = [](NodeBase& node, UInt32 modifierId) {
        node.setPropertyFlags("m_value", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
        node.getProperty(HashName("m_value")).m_modifierConnector->add(modifierId);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_api.reset();
        addLayer(0);
        addLayer(1, c.start, c.end).m_isEnabled = c.isEnabled;
        addLayer(2, 20, 100000);
        addNode<TimeModifierNode>(1, 10).m_scale = 24.0f; // one a frame
        ConstantModifierNode& constant = addNode<ConstantModifierNode>(1, 11);
        keyframeRamp(constant, "m_value", 0.0f, 100.0f);
        connect(constant, 10);
        connect(addNode<EntityNode>(0, 1), 11);
        connect(addNode<EntityNode>(2, 2), 11);

        std::vector<int> frames;
        for (int frame = 1; frame <= 40; ++frame)
            frames.push_back(frame);
        frames.insert(frames.end(), {5, 6, 25}); // the timeline loops back
        for (const int frame : frames)
        {
            ASSERT_EQ(updateAt(frame), 0);
            ASSERT_NE(callOf(1), nullptr);
            EXPECT_FLOAT_EQ(callOf(1)->m_value, 42.0f + 2.0f * float(frame)) << "frame " << frame;
            if (frame >= 20)
            {
                EXPECT_FLOAT_EQ(callOf(2)->m_value, 42.0f + 2.0f * float(frame)) << "frame " << frame;
            }
        }
        EXPECT_EQ(constant.m_value, glm::vec4(0.0f)) << "its own value is back after the frame";
    }
}

// A code modifier on layer 2 that counts its runs in a script global and hands the count out
// drives an entity on layer 0 alone or on each of layers 0 to 3, with layer 2 running or not: it
// runs once a frame, and every entity of a frame sees the same count, one more each frame.
TEST_F(FrameUpdate, AModifierReachedFromSeveralLayersRunsOnceAFrame)
{
    const struct
    {
        UInt32 consumerLayers;
        bool isModifierLayerRunning;
    } cases[] = {{1, true}, {4, true}, {1, false}, {4, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.consumerLayers << " layers, layer 2 running " << c.isModifierLayerRunning);
        m_api.reset();
        for (UInt32 layer = 0; layer < 4; ++layer)
            addLayer(layer).m_isEnabled = layer != 2 || c.isModifierLayerRunning;
        CodeModifierNode& counter = addNode<CodeModifierNode>(2, 20);
        counter.m_code.m_source = "console.log('counted run'); if (typeof frameTestRuns == 'undefined') frameTestRuns = 0;"
                                  " frameTestRuns += 1; V = $V([frameTestRuns, 0, 0]);";
        std::vector<UInt32> consumers;
        for (UInt32 layer = 0; layer < c.consumerLayers; ++layer)
        {
            EntityNode& entity = addNode<EntityNode>(layer, 1 + layer);
            entity.setPropertyFlags("m_value", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
            entity.getProperty(HashName("m_value")).m_modifierConnector->add(20);
            if (layer != 2 || c.isModifierLayerRunning)
                consumers.push_back(1 + layer);
        }

        ZorvaTest::LogCapture capture;
        float previous = 0.0f;
        for (int frame = 1; frame <= 3; ++frame)
        {
            ASSERT_EQ(updateAt(frame), 0);
            const float seen = callOf(1)->m_value;
            for (const UInt32 id : consumers)
                EXPECT_EQ(callOf(id)->m_value, seen) << "node " << id << ", frame " << frame;
            if (frame > 1)
            {
                EXPECT_EQ(seen, previous + 1.0f) << "frame " << frame;
            }
            previous = seen;
        }
        EXPECT_EQ(capture.count("counted run"), 3u);
    }
}

// A constant modifier on layer 1 whose own range is frames 0 to 10 of its layer drives an entity
// on each of layers 0, 1 and 2: it adds 1 for every one of them on exactly the frames its range
// holds at its layer's time, whether layer 1 runs, does not, or starts at frame 5.
TEST_F(FrameUpdate, AModifierOutsideItsOwnRangeIsLeftOutWhicheverLayerReachesIt)
{
    const struct
    {
        const char* name;
        bool isEnabled;
        Int32 start;
    } cases[] = {{"layer 1 running", true, 0}, {"layer 1 off", false, 0}, {"layer 1 starting at 5", true, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_api.reset();
        addLayer(0);
        addLayer(1, c.start).m_isEnabled = c.isEnabled;
        addLayer(2);
        ConstantModifierNode& constant = addNode<ConstantModifierNode>(1, 10);
        constant.m_value = glm::vec4(1.0f);
        constant.m_ownerNode->m_firstRange = {0, 0, 10};
        for (UInt32 layer = 0; layer < 3; ++layer)
        {
            EntityNode& entity = addNode<EntityNode>(layer, 1 + layer);
            entity.setPropertyFlags("m_value", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
            entity.getProperty(HashName("m_value")).m_modifierConnector->add(10);
        }
        for (int frame = 1; frame <= 20; ++frame)
        {
            ASSERT_EQ(updateAt(frame), 0);
            const bool inRange = frame - c.start >= 0 && frame - c.start <= 10;
            for (UInt32 id = 1; id <= 3; ++id)
                if (const Call* call = callOf(id))
                {
                    EXPECT_EQ(call->m_value, inRange ? 43.0f : 42.0f) << "node " << id << ", frame " << frame;
                }
                else
                {
                    EXPECT_EQ(id, 2u) << "only layer 1 may not run";
                }
        }
    }
}

// Two code modifiers whose scripts never end and one that takes its time but finishes, all on one
// value: each endless one runs once, is told once by name and is left out, the value as it is
// without it, on every frame; the finishing one runs every frame. A new text runs again, and the
// endless text back runs out again.
TEST_F(FrameUpdate, ACodeModifierThatRunsOutOfItsTimeIsLeftOutUntilItsTextChanges)
{
    ZorvaTest::LogCapture capture;
    const char* kEndless = "console.log('endless run'); while (true) {}";
    addLayer(0);
    EntityNode& entity = addNode<EntityNode>(0, 1);
    entity.setPropertyFlags("m_value", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    CodeModifierNode* endless[2] = {};
    for (UInt32 i = 0; i < 2; ++i)
    {
        CodeModifierNode& code = addNode<CodeModifierNode>(0, 2 + i, float(i));
        std::snprintf(code.m_ownerNode->m_name, sizeof(code.m_ownerNode->m_name), "Endless %u", i);
        code.m_code.m_source = kEndless;
        code.m_operation = ModifierNodeBase::OPERATION_MULTIPLY; // its zero output would clear the value
        code.m_timeBudgetMilliseconds = 200; // the second a run may take, shortened for the test
        entity.getProperty(HashName("m_value")).m_modifierConnector->add(2 + i);
        endless[i] = &code;
    }
    CodeModifierNode& slow = addNode<CodeModifierNode>(0, 4, 2.0f);
    slow.m_code.m_source = "var s = 0; for (var i = 0; i < 20000; ++i) s += i; console.log('slow run'); V = $V([1, 1, 1]);";
    entity.getProperty(HashName("m_value")).m_modifierConnector->add(4);

    for (int frame = 1; frame <= 12; ++frame)
    {
        ASSERT_EQ(updateAt(frame), 0);
        ASSERT_NE(callOf(1), nullptr);
        EXPECT_FLOAT_EQ(callOf(1)->m_value, 43.0f) << "frame " << frame;
    }
    EXPECT_EQ(capture.count("endless run"), 2u);
    EXPECT_EQ(capture.count("slow run"), 12u);
    EXPECT_EQ(capture.count("ran out of its 200 ms"), 2u);
    EXPECT_TRUE(capture.contains("Code modifier `Endless 0': its script ran out of its 200 ms"));
    EXPECT_TRUE(capture.contains("Code modifier `Endless 1': its script ran out of its 200 ms"));

    endless[0]->m_code.m_source = "V = $V([2, 2, 2]);";
    ASSERT_EQ(updateAt(13), 0);
    EXPECT_FLOAT_EQ(callOf(1)->m_value, 85.0f) << "42 x 2 + 1";
    endless[0]->m_code.m_source = kEndless;
    for (int frame = 14; frame <= 16; ++frame)
    {
        ASSERT_EQ(updateAt(frame), 0);
        EXPECT_FLOAT_EQ(callOf(1)->m_value, 43.0f) << "frame " << frame;
    }
    EXPECT_EQ(capture.count("endless run"), 3u);
    EXPECT_EQ(capture.count("ran out of its 200 ms"), 3u);
}

// A value that is not finite, from a keyframe or a modifier, is refused where it enters the
// property: the node sees the last finite value (the one it was made with before any), told once
// while the refusals last and again when they come back after a finite stretch.
TEST_F(FrameUpdate, NonFiniteKeyframesAndModifierOutputsKeepTheLastFiniteValue)
{
    enum Source
    {
        KEYFRAMES,
        MODIFIER,
        KEYFRAMES_UNDER_MODIFIER, // checked once, after the modifier: told once all the same
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf};
    // Frame, the modifier's value then (its second component is never finite), and the m_value
    // each source gives the node: keyed 10 at frame 0, bad at 10 and 20, 30 at 30 (and after);
    // the node's own 42 plus the modifier's value; the keyed value plus 1.
    struct Step
    {
        double frame;
        bool isBad;
        float modifierValue;
        float seen[3];
    };
    const Step steps[] = {
        {0.0, false, 1.0f, {10.0f, 43.0f, 11.0f}},  {10.0, true, 0.0f, {10.0f, 43.0f, 11.0f}},
        {15.0, true, 0.0f, {10.0f, 43.0f, 11.0f}},  {31.0, false, 2.0f, {30.0f, 44.0f, 31.0f}},
        {10.0, true, 0.0f, {30.0f, 44.0f, 31.0f}}, // after a finite stretch: told again
    };

    addLayer(0);
    struct Row
    {
        Source source;
        float bad;
        EntityNode* node;
        ConstantModifierNode* modifier;
    };
    std::vector<Row> rows;
    UInt32 id = 1;
    for (const float bad : kBad)
        for (const Source source : {KEYFRAMES, MODIFIER, KEYFRAMES_UNDER_MODIFIER})
        {
            EntityNode& node = addNode<EntityNode>(0, id);
            std::snprintf(node.m_ownerNode->m_name, sizeof(node.m_ownerNode->m_name), "Row %u", id++);
            NodeProperty& value = node.getProperty(HashName("m_value"));
            ConstantModifierNode* modifier = nullptr;
            if (source != MODIFIER)
            {
                node.setPropertyFlags("m_value", NODE_PROPERTY_FLAG_KEYFRAMED);
                const std::pair<Int32, float> keys[] = {{0, 10.0f}, {10, bad}, {20, bad}, {30, 30.0f}};
                for (const auto& [frame, key] : keys)
                {
                    UInt32 position = 0;
                    ASSERT_TRUE(NodeProperty::insertKeyframe(&value, 0, frame, &position));
                    value.keyframe(0, position).m_value = key;
                }
            }
            if (source != KEYFRAMES)
            {
                modifier = &addNode<ConstantModifierNode>(0, id++);
                for (const char* name : {"m_value", "m_color"})
                {
                    node.setPropertyFlags(name, NODE_PROPERTY_FLAG_MODIFIER_INPUT);
                    node.getProperty(HashName(name)).m_modifierConnector->add(modifier->m_ownerNode->m_id);
                }
            }
            rows.push_back({source, bad, &node, modifier});
        }

    ZorvaTest::LogCapture capture;
    for (const Step& step : steps)
    {
        for (const Row& row : rows)
            if (row.modifier)
            {
                const float v = row.source == MODIFIER ? (step.isBad ? row.bad : step.modifierValue) : 1.0f;
                row.modifier->m_value = glm::vec4(v, row.bad, v, 0.0f);
            }
        ASSERT_EQ(updateAt(step.frame), 0);
        for (const Row& row : rows)
        {
            SCOPED_TRACE(testing::Message() << "frame " << step.frame << ", source " << row.source << ", " << row.bad);
            const Call* call = callOf(row.node->m_ownerNode->m_id);
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(call->m_value, step.seen[row.source]);
            if (row.modifier)
            {
                const float added = row.source == MODIFIER ? step.seen[MODIFIER] - 42.0f : 1.0f;
                EXPECT_EQ(call->m_color, glm::vec3(added, 0.0f, added)) << "a component never finite keeps the node's own 0";
            }
        }
    }
    for (const Row& row : rows)
    {
        const std::string node = std::string("' of node `") + row.node->m_ownerNode->m_name + "'";
        size_t valueReports = 0, colorReports = 0;
        for (const std::string& message : capture.messages())
        {
            valueReports += message.find("`m_value" + node) != std::string::npos;
            colorReports += message.find("`m_color" + node) != std::string::npos;
        }
        EXPECT_EQ(valueReports, 2u) << row.node->m_ownerNode->m_name;
        EXPECT_EQ(colorReports, row.modifier ? 1u : 0u) << row.node->m_ownerNode->m_name;
        EXPECT_EQ(row.node->m_value, 42.0f) << "the stored value is back after the frame";
    }
}

// A code modifier whose V is not finite on even frames, and then (a new text) not a vector there,
// adds T to a value before a constant modifier adds 1: an even frame keeps the value of the frame
// before it (on the first frame the 42 the node was made with), also when the timeline steps
// back, and each text's refusals are told once, by the modifier and not by the property.
TEST_F(FrameUpdate, ACodeModifierNotFiniteOnAlternateFramesKeepsTheLastFiniteValueToldOncePerText)
{
    addLayer(0);
    EntityNode& entity = addNode<EntityNode>(0, 1);
    std::snprintf(entity.m_ownerNode->m_name, sizeof(entity.m_ownerNode->m_name), "Target");
    CodeModifierNode& code = addNode<CodeModifierNode>(0, 2);
    std::snprintf(code.m_ownerNode->m_name, sizeof(code.m_ownerNode->m_name), "Flicker");
    code.m_code.m_source = "var x = Math.sqrt(T % 2 ? T * T : -1); V = $V([x, x, x]);";
    addNode<ConstantModifierNode>(0, 3, 1.0f).m_value = glm::vec4(1.0f); // applied after the code
    entity.setPropertyFlags("m_value", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    for (const UInt32 id : {2u, 3u})
        entity.getProperty(HashName("m_value")).m_modifierConnector->add(id);

    ZorvaTest::LogCapture capture;
    const char* kTold = "Code modifier `Flicker': its script's V is not a vector of finite numbers";
    const auto play = [&](std::initializer_list<std::pair<int, float>> steps) {
        for (const auto& [frame, seen] : steps)
        {
            ASSERT_EQ(updateAt(frame), 0);
            EXPECT_EQ(callOf(1)->m_value, seen) << "frame " << frame;
        }
    };
    play({{2, 42.0f}, {3, 46.0f}, {4, 46.0f}, {5, 48.0f}, {6, 48.0f}, {7, 50.0f}, {8, 50.0f}, {1, 44.0f}, {2, 44.0f}});
    EXPECT_EQ(capture.count(kTold), 1u);
    code.m_code.m_source = "V = T % 2 ? $V([T, T, T]) : 'none';";
    play({{4, 44.0f}, {5, 48.0f}, {6, 48.0f}, {7, 50.0f}, {8, 50.0f}});
    EXPECT_EQ(capture.count(kTold), 2u);
    EXPECT_EQ(capture.count("of node `Target'"), 0u);
    EXPECT_EQ(entity.m_value, 42.0f) << "the stored value is back after the frame";
}

TEST_F(FrameUpdate, LayerNodesSeeTimeFromTheirFirstRangeAndRangesTruncateTowardZero)
{
    Layer& layer = addLayer(0, 100, 150);
    ASSERT_TRUE(layer.resizeRanges(2));
    layer.getRange(0) = {0, 100, 150};
    layer.getRange(1) = {0, 250, 400};
    addNode<EntityNode>(0, 1);
    ASSERT_EQ(updateAt(300.0), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_DOUBLE_EQ(g_calls[0].m_frame, 200.0);
    EXPECT_DOUBLE_EQ(m_api.m_currentFrame, 300.0);

    const struct
    {
        double frame;
        bool runs;
    } cases[] = {{399.9, true}, {400.0, true}, {400.5, true}, {401.0, false}, {249.99, false}, {-0.5, false}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(updateAt(c.frame), 0);
        EXPECT_EQ(callOf(1) != nullptr && callOf(1)->m_isEnabled, c.runs) << c.frame;
    }
}

TEST_F(FrameUpdate, NodesOutsideTheirOwnRangesRunDisabledForTheFrame)
{
    addLayer(0);
    EntityNode& entity = addNode<EntityNode>(0, 1);
    entity.m_ownerNode->m_firstRange = {0, 0, 119};
    ASSERT_EQ(updateAt(119.9), 0);
    EXPECT_TRUE(callOf(1)->m_isEnabled);
    ASSERT_EQ(updateAt(120.0), 0);
    EXPECT_FALSE(callOf(1)->m_isEnabled);
    EXPECT_TRUE(entity.m_isEnabled) << "enabled again after the frame";
}

TEST_F(FrameUpdate, ExclusiveNodesCompeteByPriorityThenByOrder)
{
    struct Case
    {
        float first, second;
        bool firstEnabled, secondEnabled;
    };
    const Case cases[] = {{2.0f, 1.0f, false, true}, {1.0f, 2.0f, true, false}, {3.0f, 3.0f, true, false}};
    for (const Case& c : cases)
    {
        m_api.reset();
        addLayer(0);
        addNode<ViewNode>(0, 1, c.first).m_nodeRef->add(9);
        addNode<ViewNode>(0, 2, c.second).m_nodeRef->add(9);
        addNode<ViewNode>(0, 3, 0.0f); // not connected: never competes
        ASSERT_EQ(updateAt(10.0), 0);
        EXPECT_EQ(callOf(1)->m_isEnabled, c.firstEnabled) << c.first << " vs " << c.second;
        EXPECT_EQ(callOf(2)->m_isEnabled, c.secondEnabled) << c.first << " vs " << c.second;
        EXPECT_TRUE(callOf(3)->m_isEnabled);
    }
}

// The rivals are chosen over all active layers before any node runs, so the loser never runs
// enabled, and the layers never decide: a tie goes to the smaller node id, as on one layer.
TEST_F(FrameUpdate, ExclusiveNodesOnSeveralLayersCompeteAsOnOne)
{
    struct Case
    {
        float first, second; // priorities of nodes 1 and 2
        UInt32 firstLayer, secondLayer;
        UInt32 winner;
    };
    const Case cases[] = {
        {2.0f, 1.0f, 0, 0, 2}, {2.0f, 1.0f, 0, 1, 2}, {2.0f, 1.0f, 1, 0, 2},
        {1.0f, 2.0f, 0, 0, 1}, {1.0f, 2.0f, 0, 1, 1}, {1.0f, 2.0f, 1, 0, 1},
        {3.0f, 3.0f, 0, 0, 1}, {3.0f, 3.0f, 0, 1, 1}, {3.0f, 3.0f, 1, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.first << " on layer " << c.firstLayer << " vs " << c.second
                                        << " on layer " << c.secondLayer);
        m_api.reset();
        addLayer(0);
        addLayer(1);
        addNode<ViewNode>(c.firstLayer, 1, c.first).m_nodeRef->add(9);
        addNode<ViewNode>(c.secondLayer, 2, c.second).m_nodeRef->add(9);
        for (double frame : {10.0, 11.0})
        {
            ASSERT_EQ(updateAt(frame), 0);
            for (const UInt32 id : {1u, 2u})
            {
                ASSERT_EQ(std::count_if(g_calls.begin(), g_calls.end(), [&](const Call& call) { return call.m_id == id; }), 1);
                EXPECT_EQ(callOf(id)->m_isEnabled, id == c.winner) << "node " << id << " at frame " << frame;
            }
        }
    }
}

// A rival that its own layer's time puts out of its ranges, or whose layer is inactive, does not
// compete.
TEST_F(FrameUpdate, ExclusiveRivalsOutOfRangeOrOnAnInactiveLayerDoNotCompete)
{
    addLayer(0);
    addLayer(1, 5, 100);   // at frame 10 its nodes see frame 5
    addLayer(2, 500, 600); // inactive at frame 10
    addNode<ViewNode>(0, 1, 2.0f).m_nodeRef->add(9);
    ViewNode& late = addNode<ViewNode>(1, 2, 1.0f);
    late.m_nodeRef->add(9);
    late.m_ownerNode->m_firstRange = {0, 8, 12}; // holds the global frame, not its layer's
    addNode<ViewNode>(2, 3, 0.0f).m_nodeRef->add(9);
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_TRUE(callOf(1)->m_isEnabled);
    EXPECT_FALSE(callOf(2)->m_isEnabled) << "out of its ranges";
    EXPECT_EQ(callOf(3), nullptr);

    late.m_ownerNode->m_firstRange = {0, 5, 5};
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_FALSE(callOf(1)->m_isEnabled);
    EXPECT_TRUE(callOf(2)->m_isEnabled);
}

TEST_F(FrameUpdate, ADeactivatedLayerRunsItsNodesOnceDisabled)
{
    addLayer(0, 0, 100);
    EntityNode& entity = addNode<EntityNode>(0, 1);
    ConstantModifierNode& modifier = addNode<ConstantModifierNode>(0, 2);
    ASSERT_EQ(updateAt(50.0), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].m_isEnabled);
    EXPECT_EQ(m_api.m_activeLayers.count(0), 1u);

    modifier.m_evaluationState = 2;
    modifier.m_output = glm::vec4(3.0f);
    ASSERT_EQ(updateAt(150.0), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_FALSE(g_calls[0].m_isEnabled);
    EXPECT_DOUBLE_EQ(g_calls[0].m_frame, 150.0) << "the global time";
    EXPECT_TRUE(entity.m_isEnabled);
    EXPECT_EQ(modifier.m_evaluationState, 0);
    EXPECT_EQ(modifier.m_output, glm::vec4(0.0f));
    EXPECT_TRUE(m_api.m_activeLayers.empty());

    ASSERT_EQ(updateAt(151.0), 0);
    EXPECT_TRUE(g_calls.empty());

    m_api.m_project.m_layers.at(0).m_isEnabled = false; // off by its switch, even in range
    ASSERT_EQ(updateAt(50.0), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(FrameUpdate, PresentFlagsAndAntiAliasingFollowTheFirstRootNode)
{
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(m_api.m_presentFlags, 10u) << "dithering and tone mapping without a root node";

    addLayer(0);
    addLayer(1);
    RootNode& first = addNode<RootNode>(0, 1);
    RootNode& second = addNode<RootNode>(1, 2);
    EXPECT_TRUE(first.m_useTAA && !first.m_useFXAA && first.m_useColorDither && !first.m_useAlphaResolve &&
                first.m_hasZBins && first.m_hasDepthBounds);
    EXPECT_EQ(first.m_maxLightCountPerTile, 256u);
    EXPECT_EQ(first.m_maxPhotonCountPerPixel, 256u);

    Vector<System::ComponentEntry>& components = m_api.m_compositingSystem.m_compositeComponents;
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(m_api.m_presentFlags, 14u);
    ASSERT_EQ(components.size(), 1u) << "only the first root node holds a component";
    Compositing::TAA* taa = first.m_taaComponent;
    ASSERT_NE(taa, nullptr);
    EXPECT_EQ(second.m_taaComponent, nullptr);
    EXPECT_EQ(taa->m_system, &m_api.m_compositingSystem);
    EXPECT_EQ(taa->m_priority, 0.0f);
    EXPECT_FLOAT_EQ(taa->m_sharpenAmount, 0.2f);
    EXPECT_EQ(taa->m_expired, 0);

    first.m_useTAA = false;
    first.m_useFXAA = true;
    first.m_useColorDither = false;
    first.m_maxPhotonCountPerPixel = 64;
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(m_api.m_presentFlags, 9u);
    EXPECT_EQ(taa->m_expired, 1) << "given up, freed by the compositing system";
    EXPECT_EQ(first.m_taaComponent, nullptr);
    EXPECT_EQ(Lighting::PhotonMapping::s_maxPhotonCountPerPixel, 64u);

    first.m_useTAA = true;
    ASSERT_EQ(updateAt(10.0), 0);
    ASSERT_NE(first.m_taaComponent, nullptr);
    EXPECT_EQ(components.size(), 2u);
    EXPECT_EQ(first.m_taaComponent->m_priority, 1.0f);
    ASSERT_EQ(m_api.m_compositingSystem.drawDeferred(m_api.m_scene), 0);
    EXPECT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].m_component, first.m_taaComponent);
}

TEST_F(FrameUpdate, TheLightTileStorageIsRebuiltOnlyWhenItsSizeChanges)
{
    addLayer(0);
    RootNode& root = addNode<RootNode>(0, 1);
    using Rendering::GeometryBuffer;
    GeometryBuffer::s_maxLightCountPerTile = 256;
    GeometryBuffer::s_allocFlags = 0;
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(GeometryBuffer::s_allocFlags, 0u);
    root.m_maxLightCountPerTile = 128;
    root.m_hasZBins = false;
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(GeometryBuffer::s_allocFlags, UInt32(GeometryBuffer::ALLOC_FLAG_TILE_BUFFERS));
    EXPECT_EQ(GeometryBuffer::s_maxLightCountPerTile, 128u);
    EXPECT_EQ(GeometryBuffer::s_hasZBins, 0);
    root.m_hasZBins = true;
    root.m_maxLightCountPerTile = 256;
    ASSERT_EQ(updateAt(10.0), 0);
}

TEST_F(FrameUpdate, ARootNodeOfADeactivatedLayerGivesItsComponentUp)
{
    addLayer(0, 0, 100);
    RootNode& root = addNode<RootNode>(0, 1);
    ASSERT_EQ(updateAt(10.0), 0);
    Compositing::TAA* taa = root.m_taaComponent;
    ASSERT_NE(taa, nullptr);
    ASSERT_EQ(updateAt(200.0), 0);
    EXPECT_EQ(taa->m_expired, 1);
    EXPECT_EQ(root.m_taaSystem, nullptr);
}

TEST_F(FrameUpdate, TheTimelineWrapsToTheStartSeekingTheMusicWithANegativeElapsedTime)
{
    ZorvaTest::UseAudioDriver("dummy");
    ZorvaTest::TempSearchFolder folder("FrameUpdateWrap");
    constexpr UInt32 kRate = 8000;
    const std::vector<Byte> track = ZorvaTest::EncodeTestTrack(ZorvaTest::AudioFormat::Wav, kRate * 20, kRate, 1);
    std::ofstream(folder.path("track.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(track.data()), std::streamsize(track.size()));
    Asset& asset = m_api.m_project.getOrCreateAsset(0);
    asset.m_id = 0;
    asset.m_filename = "track.wav";
    m_api.m_assetIds.claim(0);
    m_api.m_project.m_track = 0;
    m_api.m_project.m_start = 1;
    m_api.m_project.m_end = 250;
    m_api.m_playbackState = 0;

    m_application.m_deltaTime = 0.0;
    ASSERT_EQ(updateAt(249.0), 0); // imports the track
    ASSERT_EQ(updateAt(249.0), 0); // loads and starts it at (249 - 1) / 24 s
    Audio::AudioSystem& audio = m_api.m_audioSystem;
    ASSERT_TRUE(audio.isLoaded());
    EXPECT_EQ(m_api.m_loadedTrackId, 0u);
    EXPECT_DOUBLE_EQ(m_api.m_trackDuration, 20.0);
    const UInt64 before = (249 - 1) * kRate / 24;
    ASSERT_TRUE(ZorvaTest::WaitFor([&] { return audio.m_cursorFrame.load() >= before; }));

    m_application.m_deltaTime = 1.5 / 24.0; // 249 + 1.5 = 250.5 passes the end
    ASSERT_EQ(m_api.update(), 0);
    EXPECT_DOUBLE_EQ(m_api.m_currentFrame, 1.0);
    EXPECT_DOUBLE_EQ(m_api.m_audioSyncFrame, 1.0);
    EXPECT_FLOAT_EQ(m_api.m_elapsedTime, float((1.0 - 249.0) / 24.0));
    EXPECT_TRUE(ZorvaTest::WaitFor([&] { return audio.m_cursorFrame.load() < before / 2; }))
        << "sought back to the track's start";

    // Before frame 1 the music plays from its end part.
    EXPECT_EQ(Audio::AudioSystem::GetTimelineSeekFrame(-23.0, 20.0, kRate), Int64(19 * kRate));

    m_api.m_playbackState = 1;
    ASSERT_EQ(m_api.update(), 0);
    EXPECT_FALSE(audio.m_isPlaying) << "pausing stops the music";
    EXPECT_EQ(m_api.m_loadedTrackId, INVALID_ID);
    m_api.reset();
}

// A known track on a stepped device, which takes its first block late after the frame that loads
// the track ended (the rest of that frame, opening the device): what it plays and the position the
// audio system reads are where the timeline is, from the first steps on and after a wrap, to the
// sample. The device's clock is the frame clock's: each update comes at the end of its frame.
TEST_F(FrameUpdate, TheMusicPlaysWhereTheTimelineIsFromTheFirstStepsAndAfterAWrap)
{
    const ZorvaTest::SteppedAudioDevices stepped;
    constexpr UInt32 kRate = 44100;
    struct Case
    {
        const char* file;
        ZorvaTest::AudioFormat format;
        double firstBlockLate; // seconds after the loading frame ended
        float tolerance;       // of a sample played: 16-bit, or the MP3 coding's error
    };
    const Case kCases[] = {
        {"track.wav", ZorvaTest::AudioFormat::Wav, 0.15, 1e-4f},
        {"track.mp3", ZorvaTest::AudioFormat::Mp3, 0.15, 0.01f},
        {"track.wav", ZorvaTest::AudioFormat::Wav, 2.5, 1e-4f}, // a first frame on one slow core
        {"track.mp3", ZorvaTest::AudioFormat::Mp3, 2.5, 0.01f},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(std::string(c.file) + " late " + std::to_string(c.firstBlockLate));
        ZorvaTest::TempSearchFolder folder("FrameUpdateMusic");
        const std::vector<Byte> track = ZorvaTest::EncodeTestTrack(c.format, kRate * 20, kRate, 1);
        std::ofstream(folder.path(c.file), std::ios::binary)
            .write(reinterpret_cast<const char*>(track.data()), std::streamsize(track.size()));
        Asset& asset = m_api.m_project.getOrCreateAsset(0);
        asset.m_id = 0;
        asset.m_filename = c.file;
        m_api.m_assetIds.claim(0);
        m_api.m_project.m_track = 0;
        m_api.m_project.m_start = 1;
        // The third step below passes the end.
        m_api.m_project.m_end = Int32(1.0 + 24.0 * (c.firstBlockLate + 1.1));
        m_api.m_playbackState = 0;
        Audio::AudioSystem& audio = m_api.m_audioSystem;

        double frameEnd = 100.0;
        m_application.m_deltaTime = 0.0;
        m_application.m_frameEndTime = frameEnd;
        ASSERT_EQ(updateAt(1.0), 0); // imports the track
        Audio::AudioDevice::SetSteppedTime(frameEnd + c.firstBlockLate);
        ASSERT_EQ(updateAt(1.0), 0); // loads it and starts the device, which plays at once
        ASSERT_TRUE(audio.isLoaded());
        ASSERT_TRUE(audio.m_device.isStepped());
        ASSERT_TRUE(audio.m_isPlaying);

        // The device plays until the frame ends, `step` seconds on; then the frame's update.
        auto playFrame = [&](double step) {
            frameEnd += step;
            Audio::AudioDevice::SetSteppedTime(frameEnd);
            EXPECT_EQ(audio.m_device.step(), 0);
            m_application.m_deltaTime = step;
            m_application.m_frameEndTime = frameEnd;
            return m_api.update();
        };
        auto expectInStep = [&](const char* when) {
            SCOPED_TRACE(when);
            const double timeline = (m_api.m_currentFrame - 1.0) / 24.0;
            EXPECT_NEAR(audio.m_position, timeline, 2.0 / kRate);
            // The last block the device played began where the timeline was when it began.
            const double blockTime = audio.m_device.getBlockTime();
            const UInt64 first = UInt64(std::llround((timeline - (frameEnd - blockTime)) * kRate));
            const float* block = audio.m_device.getSinkBlock();
            float worst = 0.0f;
            for (UInt32 i = 0; i < Audio::AudioDevice::kBlockFrameCount; ++i)
                worst = std::max(worst, std::fabs(block[i] - ZorvaTest::TestTrackSample(first + i, 0, kRate)));
            EXPECT_LE(worst, c.tolerance) << "played from track frame " << first;
        };

        ASSERT_EQ(playFrame(c.firstBlockLate + 0.25), 0);
        expectInStep("first step");
        ASSERT_EQ(playFrame(0.5), 0);
        expectInStep("second step");
        ASSERT_EQ(playFrame(0.75), 0); // passes the end: back to frame 1, the music to its start
        ASSERT_EQ(m_api.m_currentFrame, 1.0);
        // The seek waits for the device's next block, up to its length.
        ASSERT_EQ(playFrame(0.4), 0);
        expectInStep("after the wrap");
        ASSERT_EQ(playFrame(0.4), 0);
        expectInStep("a step after the wrap");
        m_api.reset();
    }
}

TEST_F(FrameUpdate, TheActiveCameraIsMovedByItsTransformAndWithoutOneTheDefaultIsInstalled)
{
    m_application.m_windowWidth = 1920;
    m_application.m_windowHeight = 1200;
    ASSERT_EQ(updateAt(10.0), 0);
    const Camera& current = Rendering::s_currentCamera;
    EXPECT_EQ(current.m_flags, 4u);
    EXPECT_EQ(current.m_eye, glm::vec3(0.0f));
    EXPECT_EQ(current.m_target, glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_FLOAT_EQ(current.m_fieldOfView, 0.69813174f);
    EXPECT_FLOAT_EQ(m_application.m_pendingViewRequest.m_aspectRatio, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(current.m_aspectRatio, 1.6f) << "the projection takes the window's aspect";

    Scene& scene = m_api.m_scene;
    const ObjectRef<Camera> camera = scene.createObject<Camera>();
    const ObjectRef<Transform> transform = scene.createObject<Transform>();
    camera->m_eye = {0.0f, 0.0f, 5.0f};
    camera->m_target = {0.0f, 0.0f, 0.0f};
    camera->m_aspectRatio = 2.0f;
    camera->m_transform = transform;
    transform->m_matrix = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    ASSERT_EQ(updateAt(10.0), 0);
    EXPECT_EQ(camera->m_flags & 1u, 1u) << "a camera no node drives is hidden by the update";
    EXPECT_EQ(current.m_target, glm::vec3(0.0f, 0.0f, -1.0f));

    addLayer(0);
    addNode<CameraDriverNode>(0, 1);
    CameraDriverNode::s_camera = camera;
    ASSERT_EQ(updateAt(10.0), 0);
    CameraDriverNode::s_camera = {};
    const auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-5f; };
    EXPECT_PRED2(near, current.m_eye, glm::vec3(0.0f, 0.0f, 5.0f));
    EXPECT_PRED2(near, current.m_target, glm::vec3(-1.0f, 0.0f, 5.0f)) << "turned a quarter about y";
    EXPECT_PRED2(near, current.m_up, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(m_application.m_pendingViewRequest.m_aspectRatio, 2.0f);
    EXPECT_FLOAT_EQ(current.m_aspectRatio, 1.6f);
    EXPECT_EQ(camera->m_eye, glm::vec3(0.0f, 0.0f, 5.0f)) << "the camera object itself is left alone";
}

TEST_F(FrameUpdate, TemporalJitterFollowsTheHaltonTableOfTheFrameIndex)
{
    struct Case
    {
        UInt32 frameIndex;
        float x, y; // for a 1 x 1 colour image
    };
    const Case cases[] = {{0, 0.0f, -1.0f / 3.0f},         {1, -0.5f, 1.0f / 3.0f},  {2, 0.5f, -7.0f / 9.0f},
                          {15, 2.0f / 32.0f - 1.0f, 5.0f / 27.0f}, {16, 0.0f, -1.0f / 3.0f}};
    ZorvaTest::LogCapture capture; // no present resources without a context: Present fails
    float* jitter = Rendering::RenderInterface::s_jitter;
    for (const Case& c : cases)
    {
        m_application.m_frameIndex = c.frameIndex;
        m_api.m_presentFlags = 14;
        jitter[0] = jitter[1] = 9.0f;
        m_api.renderPresent();
        EXPECT_FLOAT_EQ(jitter[0], c.x) << c.frameIndex;
        EXPECT_FLOAT_EQ(jitter[1], c.y) << c.frameIndex;
    }
    ASSERT_EQ(m_api.renderCompositing(), 0);
    EXPECT_EQ(jitter[0], 0.0f) << "no jitter while compositing";
    EXPECT_EQ(jitter[1], 0.0f);
}
} // namespace
