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
    ConstantBlock block(capacity);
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
// the same overflow lasts, however often the shader is merged; a different overflow is told.
TEST(ConstantBlock, TellsEachOverflowOnce)
{
    Component first(0, 2), wide(0, 3);
    ZorvaTest::LogCapture log;
    for (int merge = 0; merge < 3; ++merge)
    {
        ConstantBlock block(4);
        EXPECT_TRUE(first.offer(block, "First"));
        EXPECT_FALSE(wide.offer(block, "Wide"));
        EXPECT_TRUE(wide.m_place.m_leftOut);
    }
    ASSERT_EQ(log.failureCount(), 1u);
    EXPECT_EQ(log.messages()[0], "Layer `Wide' is left out: its snippets need 3 constants, and 2 of the 4 that its "
                                 "shader's constant block holds are left");

    // Alone it fits; then the same overflow as before is not told again.
    ConstantBlock alone(4);
    EXPECT_TRUE(wide.offer(alone, "Wide"));
    EXPECT_FALSE(wide.m_place.m_leftOut);
    ConstantBlock again(4);
    first.offer(again, "First");
    EXPECT_FALSE(wide.offer(again, "Wide"));
    EXPECT_EQ(log.failureCount(), 1u);

    // Less room: another overflow, told.
    ConstantBlock smaller(1);
    EXPECT_FALSE(wide.offer(smaller, "Wide"));
    EXPECT_EQ(log.failureCount(), 2u);
    EXPECT_NE(log.messages()[1].find("need 3 constants, and 1 of the 1"), std::string::npos) << log.messages()[1];
}
} // namespace ConstantBlockTest
