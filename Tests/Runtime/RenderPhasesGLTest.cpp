// The runtime's render phase on a real frame fill: the systems' phases and the caller's callbacks
// at the fill's three points.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Runtime/RootNode.h"
#include "Framework/Runtime/Runtime.h"

#include "Rendering/FrameFixture.h"
#include "RuntimeTestNodes.h"

#include <gtest/gtest.h>

#include <string>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// Drives a runtime through one update-then-render cycle on top of the frame fixture. Nodes are
// placed straight into the project's maps instead of being loaded from a file, then updates at a
// chosen frame let the systems build their components. Rendering afterwards works on whatever
// those updates left behind, so an update has to come before the render call.
class RenderPhases : public ZorvaTest::FrameFixture
{
protected:
    void SetUp() override
    {
        ZorvaTest::BuildTestNodeFactories();
        FrameFixture::SetUp();
        m_api.m_playbackState = 1;
    }

    // Claims both ids by hand, since writing to the project's maps bypasses the loader. The ranges
    // cover frame 10, used below. The instance check is an EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    template <typename T>
    T& addNode(UInt32 layerId, UInt32 id)
    {
        Layer& layer = m_api.m_project.getOrCreateLayer(layerId);
        layer.m_id = layerId;
        layer.m_firstRange = {0, 0, 100000};
        m_api.m_layerIds.claim(layerId);
        Node& node = *Runtime::Internal::Project::getOrCreateNode(m_api.m_project.m_nodes[layerId], id).first;
        node.m_id = id;
        node.m_firstRange = {0, -100000, 100000};
        EXPECT_TRUE(node.createInstance(GetTypeRecord<T>().m_hash));
        m_api.m_nodeIds.claim(id);
        T& instance = *static_cast<T*>(node.m_instance);
        instance.m_ownerNode = &node;
        return instance;
    }

    ErrorCode updateAt(double frame)
    {
        m_api.m_currentFrame = frame;
        return m_api.update();
    }

    API m_api;
};
} // namespace

TEST_F(RenderPhases, RenderPhasesRunTheCallersCallbacksAroundTheSystemsAndIgnoreTheirResults)
{
    struct Trace
    {
        std::string m_calls;
    } trace;
    // Lambdas without captures convert to plain function pointers, so the trace travels through
    // the user data pointer.
    Rendering::GeometryBuffer::DrawCallbacks callbacks = {
        [](Scene&, void* userData) -> ErrorCode {
            static_cast<Trace*>(userData)->m_calls += "pre ";
            return ERROR_CODE_INVALID_DATA;
        },
        [](Scene&, void* userData) -> ErrorCode {
            static_cast<Trace*>(userData)->m_calls += "deferred ";
            return ERROR_CODE_INVALID_DATA;
        },
        [](Scene&, void* userData) -> ErrorCode {
            static_cast<Trace*>(userData)->m_calls += "post";
            return ERROR_CODE_INVALID_DATA;
        },
        &trace};

    // An expired anti-aliasing component is freed at the deferred point, by the compositing system.
    RootNode& root = addNode<RootNode>(0, 1);
    ASSERT_EQ(updateAt(10.0), 0);
    root.m_useTAA = false;
    ASSERT_EQ(updateAt(10.0), 0);
    // Still one component after the second update: switching the flag off only expires it, and the
    // render call below does the freeing.
    ASSERT_EQ(m_api.m_compositingSystem.m_compositeComponents.size(), 1u);

    // Returns 0 although all three callbacks return an error.
    ASSERT_EQ(m_api.renderGBuffers(callbacks), 0);
    EXPECT_EQ(trace.m_calls, "pre deferred post");
    EXPECT_EQ(m_api.m_compositingSystem.m_compositeComponents.size(), 0u);
    ASSERT_EQ(m_api.renderGBuffers(), 0) << "without callbacks of the caller";
}
