/*
 * Checks the logic node in three respects: the properties it registers, where its script text
 * comes from, and how it parts from its runtime. Nodes are created through the factory by type
 * hash, which is why each test builds the factories first. An update takes the code's inline
 * source while no asset is set, and the asset's text once one is, and passes the bindings on
 * either way. With an asset set, the update also binds a storing callback in the runtime, which
 * has to be undone when the node goes.
 */
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/Internal/Project.h"
#include "Framework/Runtime/LogicNode.h"
#include "Framework/Runtime/Runtime.h"
#include "RuntimeTestNodes.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;

TEST(LogicNode, RegistersItsScriptThenTheCodeProperties)
{
    ZorvaTest::BuildTestNodeFactories();
    Node node;
    ASSERT_TRUE(node.createInstance(GetTypeRecord<LogicNode>().m_hash));
    const LogicNode& logic = *static_cast<LogicNode*>(node.m_instance);
    EXPECT_EQ(logic.m_nodeType, NODE_TYPE_LOGIC);
    EXPECT_STREQ(logic.m_title, "Logic");
    ASSERT_NE(logic.m_nodeRef, nullptr);
    EXPECT_EQ(logic.m_nodeRef->m_connectorMode, CONNECTOR_MODE_MULTIPLE);
    std::vector<std::pair<UInt32, std::string>> properties;
    // The properties are keyed by hash, so walking them says nothing about registration order.
    // Pairs sort by their first member, the index, which brings that order back.
    for (const auto& [hash, record] : logic.m_nodeProperties)
        properties.emplace_back(record.m_index, record.m_name);
    std::sort(properties.begin(), properties.end());
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(properties[0].second, "m_script");
    EXPECT_EQ(properties[1].second, "m_source");
    EXPECT_EQ(properties[2].second, "m_readSource");
    EXPECT_EQ(properties[3].second, "m_bindings");
}

TEST(LogicNode, TakesTheInlineSourceWithoutAnAssetAndNothingBeforeTheAssetTextIsRead)
{
    ZorvaTest::BuildTestNodeFactories();
    ZorvaTest::LogCapture capture;
    API runtime;
    Node node;
    ASSERT_TRUE(node.createInstance(GetTypeRecord<LogicNode>().m_hash));
    LogicNode& logic = *static_cast<LogicNode*>(node.m_instance);
    ASSERT_NE(logic.m_code, nullptr);
    // Set directly on the code part; the node's own m_scriptSource stays untouched until update
    // copies the text over.
    logic.m_code->m_source = "var x = 1;";
    logic.m_code->m_bindings.addBinding();
    logic.m_code->m_bindings.addBinding();

    logic.update(runtime);
    EXPECT_EQ(logic.m_scriptSource, "var x = 1;");
    EXPECT_EQ(logic.m_parameters.m_count, 2u) << "the bindings are handed over every frame";

    // The asset exists in the project with an id and a file name, but its text has not been read.
    Asset& asset = runtime.m_project.getOrCreateAsset(3);
    asset.m_id = 3;
    asset.m_filename = "NotThere.js";
    logic.m_script.m_assetId = 3;
    logic.update(runtime);
    // The inline source is still set, yet it must not stand in for the asset, and the text from
    // the earlier update must not linger.
    EXPECT_EQ(logic.m_scriptSource, "");
    EXPECT_EQ(logic.m_parameters.m_count, 2u);
}

TEST(LogicNode, ARuntimeDestroyedWithItsCodeNodesStillInItUnbindsThemSafely)
{
    // The runtime's base destructor empties the project; the code node then unbinds its storing
    // callback from a runtime that is no longer an API (the sanitizer build checks the call).
    ZorvaTest::BuildTestNodeFactories();
    // Held by pointer so that the test decides when the runtime is destroyed.
    auto runtime = std::make_unique<API>();
    Runtime::Internal::Project& project = runtime->m_project;
    Layer& layer = project.getOrCreateLayer(1);
    layer.m_id = 1;
    Node& node = *Runtime::Internal::Project::getOrCreateNode(project.m_nodes[1], 7).first;
    node.m_id = 7;
    ASSERT_TRUE(node.createInstance(GetTypeRecord<LogicNode>().m_hash));
    LogicNode& logic = *static_cast<LogicNode*>(node.m_instance);
    Asset& asset = project.getOrCreateAsset(3);
    asset.m_id = 3;
    asset.m_filename = "NotThere.js";
    logic.m_script.m_assetId = 3;
    logic.update(*runtime);
    // Makes sure there is a callback to unbind; without one the destruction below would prove
    // nothing.
    ASSERT_EQ(runtime->m_storingCallbacks.size(), 1u) << "the asset-backed code node binds its storing callback";
    // Nothing is checked afterwards: the test passes if the destruction runs through.
    runtime.reset();
}
