#include "Framework/Procedurals/Internal/ConstantBlock.h"
#include "Framework/Rendering/Shader.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals::Internal;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ConstantBlockTest
{
namespace
{
// A component of one snippet with `numbers` numbers, then `vectors` vectors.
struct Component
{
    Component(UInt32 numbers, UInt32 vectors)
    {
        EXPECT_EQ(m_shader.create("void main(inout vec4 color) { }"), 0);
        EXPECT_TRUE(m_bindings.grow(numbers + vectors));
        for (UInt32 i = 0; i < numbers + vectors; ++i)
        {
            m_bindings.m_data[i].m_type = i < numbers ? BINDING_NUMBER : BINDING_VECTOR;
            std::snprintf(m_bindings.m_data[i].m_name, sizeof(m_bindings.m_data[i].m_name), "P%u", i);
        }
    }

    bool offer(ConstantBlock& block, const char* name)
    {
        const Rendering::Shader* shaders[] = {&m_shader};
        const Bindings* bindings[] = {&m_bindings};
        return block.take(shaders, bindings, 1, m_place, "Layer", name);
    }

    Rendering::Shader m_shader;
    Bindings m_bindings;
    ConstantBlockPlace m_place;
};

// Which of the components a block of `capacity` elements keeps, offered in order.
std::string Kept(UInt32 capacity, std::vector<Component*> components)
{
    ConstantBlock block(0, capacity);
    std::string kept;
    for (Component* component : components)
        kept += component->offer(block, "") ? 'y' : 'n';
    return kept;
}
} // namespace

// The block is counted as the merge packs it: numbers share an element across components, a
// vector starts a new one, and a component left out takes no room from those after it.
TEST(ConstantBlock, KeepsTheComponentsThatFitAsTheMergePacksThem)
{
    Component fiveNumbers(5, 0), threeNumbers(3, 0), oneNumber(1, 0);
    Component oneVector(0, 1), twoVectors(0, 2);
    struct Case
    {
        const char* m_name;
        UInt32 m_capacity;
        std::vector<Component*> m_components;
        const char* m_kept;
    };
    const Case kCases[] = {
        {"eight numbers fill two elements", 2, {&fiveNumbers, &threeNumbers}, "yy"},
        {"a ninth number needs a third", 2, {&fiveNumbers, &threeNumbers, &oneNumber}, "yyn"},
        {"a vector after a number starts the next element", 2, {&oneNumber, &twoVectors}, "yn"},
        {"after one left out the next that fits is kept", 2, {&oneVector, &twoVectors, &oneVector}, "yny"},
        {"a component larger than the block alone", 1, {&twoVectors, &oneNumber}, "ny"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Kept(c.m_capacity, c.m_components), c.m_kept) << c.m_name;
}

// A component left out is told when it first is, naming it with its counts, and not again while
// the same overflow lasts, however often the shader is merged in a frame and frame after frame; a
// different overflow is told, and so is the same one again once a frame passed in which it fit.
TEST(ConstantBlock, TellsAnOverflowOnceWhileItLastsAndAgainAfterAFrameInWhichItFit)
{
    Component first(0, 2), wide(0, 3);
    // Frame `frame`'s merge with First before Wide (no room for it) or Wide alone (it fits).
    const auto merge = [&](UInt32 frame, bool afterFirst, UInt32 capacity = 4) {
        ConstantBlock block(frame, capacity);
        if (afterFirst)
        {
            EXPECT_TRUE(first.offer(block, "First"));
        }
        return wide.offer(block, "Wide");
    };
    ZorvaTest::LogCapture log;
    for (UInt32 frame = 1; frame <= 3; ++frame)
        for (int time = 0; time < 2; ++time)
        {
            EXPECT_FALSE(merge(frame, true));
            EXPECT_TRUE(wide.m_place.m_leftOut);
        }
    ASSERT_EQ(log.failureCount(), 1u);
    EXPECT_EQ(log.messages()[0], "Layer `Wide' is left out: its snippets need 3 constants, and 2 of the 4 that its "
                                 "shader's constant block holds are left");

    // Kept by one merge of frame 4 but left out by the next: the overflow lasts.
    EXPECT_TRUE(merge(4, false));
    EXPECT_FALSE(wide.m_place.m_leftOut);
    EXPECT_FALSE(merge(4, true));
    EXPECT_FALSE(merge(5, true));
    EXPECT_EQ(log.failureCount(), 1u);

    // Less room: another overflow, told.
    EXPECT_FALSE(merge(5, true, 3));
    ASSERT_EQ(log.failureCount(), 2u);
    EXPECT_NE(log.messages()[1].find("need 3 constants, and 1 of the 3"), std::string::npos) << log.messages()[1];

    // Kept through frame 6, then brought back over the block in frame 7: told again.
    EXPECT_TRUE(merge(6, false));
    EXPECT_TRUE(merge(6, false));
    EXPECT_FALSE(merge(7, true, 3));
    EXPECT_FALSE(merge(7, true, 3));
    ASSERT_EQ(log.failureCount(), 3u);
    EXPECT_EQ(log.messages()[2], log.messages()[1]);
}
} // namespace ConstantBlockTest
