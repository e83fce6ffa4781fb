/*
 * Writes ten properties of one node to a project file, reads the file into a second node and
 * compares values and flags. Property names serve as keys on both sides, so the loops need the
 * same list.
 */
#include "NodePropertyTestNode.h"

#include "Framework/ArchiveWriter.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace Framework;
using namespace Framework::Runtime;
using PropertyTest::TestNode;

// Every value form survives the trip through a project file's text, not only through the tree.
TEST(NodePropertyFile, ValuesAndFlagsRoundTripThroughText)
{
    ZorvaTest::TempSearchFolder folder("NodePropertyFileTest");
    TestNode source;
    source.m_blendAmount = 1.0f / 3.0f;
    // Extremes that a fixed number of decimals would destroy: 1e-20 would read back as zero.
    source.m_size = {1e-20f, -FLT_MAX};
    source.m_position = {-0.0f, 6.02e23f, 1.17549435e-38f};
    source.m_color = {0.25f, 0.5f, 0.75f, 1.0f};
    source.m_iterations = 4294967295u;
    source.m_resolution = {1, 2, 3};
    source.m_channels = {4, 5, 6, 7};
    source.m_isVisible = false;
    // Line breaks, tabs, quotes and backslashes all need escaping in the file's text.
    source.m_source = "void main()\n{\n\tcolor = \"quoted\\\" \\\\ text\";\n}\n";
    source.m_mode = PropertyTest::TEST_MODE_C;
    const char* names[] = {"m_blendAmount", "m_size",     "m_position",  "m_color",  "m_iterations",
                           "m_resolution",  "m_channels", "m_isVisible", "m_source", "m_mode"};

    Archive archive;
    Archive::Value& properties = archive.m_root.createValueForKey(Archive::Key("m_nodeProperties"));
    UInt32 flags = 1;
    for (const char* name : names)
    {
        NodeProperty& record = Property(source, name);
        // The mask gives the ten names the flags 1 to 7, then 0, 1 and 2, so bit 8 is never set.
        record.m_flags = flags++ & 0x7; // no modifier input: that needs a connector map entry
        record.m_serializeFunction(&record, &archive, &properties.createValueForKey(Archive::Key(name)));
    }
    ASSERT_EQ(WriteArchiveFile(archive, folder.path("node.zorva").c_str()), 0);

    Archive read;
    // The bare file name is enough because the temporary folder is searched; it must therefore
    // live until the read is done.
    ASSERT_EQ(read.createFromJSONFile("node.zorva"), 0);
    const Archive::Value* readProperties = read.m_root.findValueForKey(Archive::Key("m_nodeProperties"));
    ASSERT_NE(readProperties, nullptr);
    TestNode target;
    for (const char* name : names)
    {
        const Archive::Value* object = readProperties->findValueForKey(Archive::Key(name));
        ASSERT_NE(object, nullptr) << name;
        NodeProperty& record = Property(target, name);
        record.m_deserializeFunction(&target, &record, object);
        EXPECT_EQ(record.m_flags, Property(source, name).m_flags) << name;
    }
    EXPECT_EQ(target.m_blendAmount, source.m_blendAmount);
    EXPECT_EQ(target.m_size, source.m_size);
    EXPECT_EQ(target.m_position, source.m_position);
    // -0.0 equals 0.0, so the comparison above would not notice a lost sign.
    EXPECT_TRUE(std::signbit(target.m_position.x));
    EXPECT_EQ(target.m_color, source.m_color);
    EXPECT_EQ(target.m_iterations, source.m_iterations);
    EXPECT_EQ(target.m_resolution, source.m_resolution);
    EXPECT_EQ(target.m_channels, source.m_channels);
    EXPECT_EQ(target.m_isVisible, source.m_isVisible);
    EXPECT_EQ(target.m_source, source.m_source);
    EXPECT_EQ(target.m_mode, source.m_mode);
}
