/*
 * Checks loading, reloading and saving projects. Text or a data file is parsed into an Archive,
 * which is read into the runtime's project tables; Describe turns those tables into text, so that
 * two projects, or a project and a literal, compare in one step. ExpectConsistent then checks the
 * rules that tie the tables, the id tables and the node instances together. Several tests load
 * more than once into one runtime, because what a reload keeps or drops is part of what they
 * check. Data files are opened by relative path, so the tests depend on the working directory.
 */
#include "Framework/Archive.h"
#include "Framework/Runtime/Internal/Project.h"
#include "Framework/Runtime/Runtime.h"
#include "RuntimeTestNodes.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using namespace ZorvaTest;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ProjectTest
{
namespace
{
// Parses text through the archive reader, as a project file in the working directory.
ErrorCode ParseText(Archive& archive, const std::string& text)
{
    // Counts up over the whole process, so repeated calls within one test get different names too.
    static int s_counter = 0;
    std::filesystem::create_directories("RuntimeTestFiles");
    // ctest runs tests in parallel processes: the name must be unique across them.
    const std::string name =
        "RuntimeTestFiles/project" + std::to_string(getpid()) + "_" + std::to_string(s_counter++) + ".zorva";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the reader opens it. Binary mode keeps the bytes as given.
    std::ofstream(name, std::ios::binary) << text;
    const ErrorCode code = archive.createFromJSONFile(name.c_str());
    // Removed before the code is returned, so a text that fails to parse leaves no file behind
    // either.
    std::remove(name.c_str());
    return code;
}

// Prints flags, start and end of each range without separators, as in {0,10,15}{2,100,200}. A
// record without ranges gives an empty string.
std::string Ranges(const ResourceBase& record)
{
    std::ostringstream out;
    for (UInt32 i = 0; i < record.m_rangeCount; ++i)
    {
        const ResourceRange& range = record.getRange(i);
        out << "{" << range.m_flags << "," << range.m_start << "," << range.m_end << "}";
    }
    return out.str();
}

// Prints the ids in list order, as in [1 2]; an empty list gives [].
std::string Ids(const NodeRefBase& list)
{
    std::ostringstream out;
    out << "[";
    for (UInt32 i = 0; i < list.m_idCount; ++i)
        out << (i ? " " : "") << list.getId(i);
    out << "]";
    return out.str();
}

// Prints track, frame, value and one tangent component, so " k0:10=2/0.25" is a key of track 0 at
// frame 10. The other tangent components are left out: a change in those does not show in a
// comparison.
std::string Keyframes(const NodeProperty& property)
{
    std::ostringstream out;
    for (UInt32 track = 0; track < 4; ++track)
        for (UInt32 i = 0; i < property.m_keyframeCount[track]; ++i)
        {
            const Keyframe& key = property.keyframe(track, i);
            out << " k" << track << ":" << key.m_frameIndex << "=" << key.m_value << "/" << key.m_tangent[1];
        }
    return out.str();
}

// Everything the tables hold, one line per record, so two projects compare as text.
std::string Describe(const APIBase& runtime)
{
    // Floats go out with the stream's default six significant digits, so values that differ
    // further down compare as equal. Properties appear in the iteration order of their map, and an
    // expected text has to list them in that order.
    const Runtime::Internal::Project& project = runtime.m_project;
    std::ostringstream out;
    out << "playback " << project.m_start << " " << project.m_end << " " << project.m_track << "\n";
    for (const auto& [id, asset] : project.m_assets)
        out << "asset " << id << " '" << asset.m_name << "' '" << asset.m_filename << "'\n";
    for (const auto& [id, layer] : project.m_layers)
        out << "layer " << id << " '" << layer.m_name << "' " << layer.m_isEnabled << " " << Ranges(layer) << "\n";
    for (const auto& [layerId, nodes] : project.m_nodes)
        for (const auto& [id, node] : nodes)
        {
            out << "node " << layerId << "/" << id << " '" << node.m_name << "' " << Ranges(node);
            // A record may have no instance; its line then ends after the ranges, as for
            // 'Placeholder' below.
            if (const NodeBase* instance = node.m_instance)
            {
                out << " " << instance->m_title << " enabled=" << instance->m_isEnabled
                    << " priority=" << instance->m_priority << " own=" << Ids(*instance->m_nodeRef);
                for (const auto& [hash, property] : instance->m_nodeProperties)
                    out << " " << property.m_name << "#" << property.m_flags << Keyframes(property);
                // The list's name comes from the property record with the same hash. at() throws
                // if there is none, so this relies on every list in m_nodeRefs having a record.
                for (const auto& [hash, list] : instance->m_nodeRefs)
                    out << " " << instance->m_nodeProperties.at(hash).m_name << "=" << Ids(*list);
                for (const auto& [hash, reference] : instance->m_assetRefs)
                    out << " asset=" << reference->m_assetId;
                // static_cast does not check the class, so the type hash has to match first.
                // Values of other classes, such as the component's m_amount, are not printed.
                if (instance->m_typeRecord->m_hash == HashName("Runtime::TestEntityNode"))
                {
                    const auto& entity = static_cast<const TestEntityNode&>(*instance);
                    out << " values " << entity.m_intensity << " (" << entity.m_color.x << "," << entity.m_color.y
                        << "," << entity.m_color.z << ") " << entity.m_visible << " '" << entity.m_label << "' "
                        << entity.m_count;
                }
            }
            out << "\n";
        }
    return out.str();
}

class ProjectFile : public ::testing::Test
{
protected:
    // Runs before each test, because loading has to turn the type ids in the files into instances
    // of the test node classes.
    void SetUp() override { BuildTestNodeFactories(); }

    ErrorCode load(API& runtime, const char* name)
    {
        Archive archive;
        // A file that does not parse returns here with the archive's code, before the runtime is
        // touched.
        FW_TRY(archive.createFromJSONFile(name));
        return runtime.loadFromArchive(archive);
    }

    ErrorCode loadText(API& runtime, const std::string& text)
    {
        Archive archive;
        FW_TRY(ParseText(archive, text));
        return runtime.loadFromArchive(archive);
    }

    // What holds after every load, good or bad.
    static void ExpectConsistent(const API& runtime)
    {
        EXPECT_TRUE(runtime.m_pendingAssetRemaps.empty());
        EXPECT_TRUE(runtime.m_pendingLayerRemaps.empty());
        EXPECT_TRUE(runtime.m_pendingNodeRemaps.empty());
        const Runtime::Internal::Project& project = runtime.m_project;
        // Start and end may be equal: the sample project ends up with 300 and 300.
        EXPECT_GE(project.m_end, project.m_start);
        // The low 16 bits of an id are its index in the table, and the low 16 bits of the entry
        // hold its state. Id 262145 is 4 * 65536 + 1, so its entry is number 1 and its generation
        // is 4.
        for (const auto& [id, asset] : project.m_assets)
            EXPECT_EQ(runtime.m_assetIds.m_entries[id & 0xFFFFu] & 0xFFFFu, ResourceIdTable::IN_USE) << id;
        for (const auto& [id, layer] : project.m_layers)
            EXPECT_EQ(runtime.m_layerIds.m_entries[id & 0xFFFFu] & 0xFFFFu, ResourceIdTable::IN_USE) << id;
        for (const auto& [layerId, nodes] : project.m_nodes)
        {
            // A layer's node map goes away with its last node, so an empty one means that a
            // removal stopped halfway.
            EXPECT_FALSE(nodes.empty());
            EXPECT_EQ(project.m_layers.count(layerId), 1u);
            for (const auto& [id, node] : nodes)
            {
                EXPECT_EQ(node.m_id, id);
                // The lookup must return the very record in the table, not just one with the same
                // id, since the instance also points back to this address.
                EXPECT_EQ(runtime.findNode(id), &node);
                EXPECT_EQ(runtime.m_nodeIds.m_entries[id & 0xFFFFu] & 0xFFFFu, ResourceIdTable::IN_USE) << id;
                if (node.m_instance)
                {
                    EXPECT_EQ(node.m_instance->m_ownerNode, &node);
                }
            }
        }
    }
};
} // namespace

TEST_F(ProjectFile, LoadsTheTablesAndReportsEachDefectOnce)
{
    API runtime;
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(load(runtime, "Tests/Runtime/Data/Project.zorva"), ERROR_CODE_NONE);
    ExpectConsistent(runtime);

    // The line of layer 1 ends in a space, because its empty range list is still preceded by one;
    // an editor that trims line ends would break the comparison. The literal is split in places,
    // and adjacent pieces join without a newline.
    const std::string expected = R"(playback 300 300 3
asset 3 'Music' 'Music/track.mp3'
asset 4 '<untitled>' 'Scripts/logic.js'
asset 131072 'Wood' ''
asset 262145 'Wood again' 'Textures/wood.png'
layer 0 'Intro' 1 {0,10,15}{2,100,200}
layer 1 'Overlapping' 1 
layer 2 'Off' 0 {0,0,119}
node 0/0 'Root' {0,0,119} Root enabled=1 priority=0 own=[1 2] m_useTAA#0
node 0/1 'Lamp' {0,20,25}{0,30,90} TestEntityNode enabled=1 priority=2.5 own=[4242] m_visible#0 m_intensity#12 k0:5=3/0 k0:10=2/0.25 k0:10=1/0 m_spline#0 m_color#0 m_count#0 m_label#0 m_meshes#0 m_texture#0 )"
        R"(m_intensity=[] m_spline=[6] m_meshes=[2 99] asset=262145 values 4.5 (1,0.5,0.25) 1 'lamp "one"' 3
node 0/2 'Mesh' {0,0,119} TestComponentNode enabled=1 priority=0 own=[1] m_amount#0
node 1/7 'Placeholder' {0,0,119}
node 1/8 'Broken refs' {0,0,119} TestEntityNode enabled=1 priority=0 own=[] m_visible#0 m_intensity#0 m_spline#0 m_color#0 m_count#0 m_label#0 m_meshes#0 m_texture#0 )"
        R"(m_spline=[] m_meshes=[] asset=4294967295 values 1 (0.5,0.5,0.5) 1 'entity' 3
node 2/4 'Old sky' {0,0,119} Skylight enabled=1 priority=0 own=[] m_intensity#0 m_hdriMap#0 m_hdriMap=[]
)";
    EXPECT_EQ(Describe(runtime), expected);

    const std::vector<std::string> warnings = {
        "Found asset `Textures/wood.png' that already exists; project file seems corrupted (0x4: Invalid data)",
        "Failed to deserialize resource range(s); project file seems corrupted (0x4: Invalid data)",
        "Found keyframe with missing index for node property `m_intensity'; project file seems corrupted (0x4: "
        "Invalid data)",
        "Found asset reference with unrecognized name `m_bogus'; was the project created with another version of "
        "the engine? (0x4: Invalid data)",
        "Found node reference with unrecognized name `m_nothing'; was the project created with another version of "
        "the engine? (0x4: Invalid data)",
        "Node of unrecognized type `12345' was supplied (0x4: Invalid data)",
        "Found node with unrecognized type identifier; was the project created with another version of the "
        "engine? (0x4: Invalid data)",
        "Node `Old sky' was upgraded to new type `6258100527908047407' successfully",
        "Found node with invalid layer identifier; project file seems corrupted (0x4: Invalid data)",
        "Found node with invalid type identifier; project file seems corrupted (0x4: Invalid data)",
        "Found asset reference with invalid identifier; project file seems corrupted (0x4: Invalid data)",
    };
    const std::vector<std::string> messages = capture.messages();
    // Messages are compared as whole strings, so wording and punctuation count. A message not
    // listed here does not fail the test.
    for (const std::string& warning : warnings)
        EXPECT_EQ(std::count(messages.begin(), messages.end(), warning), 1) << warning;
    EXPECT_EQ(capture.failureCount(), 0u);

    // The remapping claimed every id with the generation after the file's.
    EXPECT_EQ(runtime.m_assetIds.m_entries[0], (3u << 16) | ResourceIdTable::IN_USE); // 131072: gen 2
    EXPECT_EQ(runtime.m_assetIds.m_entries[1], (5u << 16) | ResourceIdTable::IN_USE); // 262145: gen 4
    EXPECT_NE(runtime.m_nodeIds.m_entries[3] & 0xFFFFu, ResourceIdTable::IN_USE);    // the dropped node's id stays free
}

TEST_F(ProjectFile, RejectedNodesAreRemovedFromTheTablesWhenTheyExisted)
{
    API runtime;
    // All three nodes start in layer 0 with the same valid type, so whatever the second load does
    // to them comes from the fields it changes.
    const std::string base = R"({ "Layers": { "0": {}, "1": {} }, "Nodes": {
        "5": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653" },
        "6": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653" },
        "7": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653" } } })";
    ASSERT_EQ(loadText(runtime, base), ERROR_CODE_NONE);
    // Reloading over the project: 5 loses its layer, 6 its type, 7 moves to layer 1 (its old
    // record goes), 8 is new.
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(loadText(runtime, R"({ "Layers": { "0": {}, "1": {} }, "Nodes": {
        "5": { "m_layerId": "9", "m_nodeTypeId": "16068044603293189653" },
        "6": { "m_layerId": "0" },
        "7": { "m_layerId": "1", "m_nodeTypeId": "16068044603293189653" },
        "8": { "m_layerId": "1", "m_nodeTypeId": "5954710803914355471" } } })"),
              ERROR_CODE_NONE);
    ExpectConsistent(runtime);
    EXPECT_EQ(runtime.findNode(5), nullptr);
    EXPECT_EQ(runtime.findNode(6), nullptr);
    ASSERT_NE(runtime.findNode(7), nullptr);
    EXPECT_EQ(runtime.findNodeLayer(runtime.findNode(7))->m_id, 1u);
    // Nodes 5 and 6 were dropped and 7 moved away, so layer 0 has no nodes left and its entry in
    // the node table must be gone, while the layer itself remains.
    EXPECT_EQ(runtime.m_project.m_nodes.count(0), 0u);
    EXPECT_NE(runtime.findNode(8), nullptr);
    EXPECT_NE(runtime.m_nodeIds.m_entries[5] & 0xFFFFu, ResourceIdTable::IN_USE);
    EXPECT_NE(runtime.m_nodeIds.m_entries[6] & 0xFFFFu, ResourceIdTable::IN_USE);

    // A node whose class is unchanged keeps its instance across a reload in the same layer.
    NodeBase* instance8 = runtime.findNode(8)->m_instance;
    ASSERT_EQ(loadText(runtime, R"({ "Layers": { "1": {} }, "Nodes": {
        "8": { "m_layerId": "1", "m_nodeTypeId": "5954710803914355471", "m_name": "renamed" } } })"),
              ERROR_CODE_NONE);
    ExpectConsistent(runtime);
    EXPECT_EQ(runtime.findNode(8)->m_instance, instance8);
    EXPECT_STREQ(runtime.findNode(8)->m_name, "renamed");
    // The last text names neither node 7 nor layer 0. A reload removes what the file no longer
    // lists instead of merging the two.
    EXPECT_EQ(runtime.findNode(7), nullptr);
    EXPECT_EQ(runtime.m_project.m_layers.count(0), 0u);
}

TEST_F(ProjectFile, ReloadingKeysNotWrittenAsIdsKeepsTheProject)
{
    // "05" names id 5 but is not the key the reader looks id 5 up by: the reload erases and
    // makes the records again, and their ids must stay claimed. Node 7 is made ("7"), dropped
    // ("07" has no layer) and made again ("7 ", after "07" in hash order) within each read.
    const std::string text = R"({ "Assets": { "05": {} }, "Layers": { "00": {} },
        "Nodes": { "007": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653" },
                   "7": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653" },
                   "07": { "m_nodeTypeId": "16068044603293189653" },
                   "7 ": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653", "m_name": "again" } } })";
    API runtime;
    ASSERT_EQ(loadText(runtime, text), ERROR_CODE_NONE);
    ExpectConsistent(runtime);
    // The four keys all name id 7, and "7 " is the one with an m_name, so this name shows that its
    // record was the last one made.
    EXPECT_STREQ(runtime.findNode(7)->m_name, "again");
    // The second read starts from tables the first one filled, and has to arrive at the same text
    // and the same claimed ids.
    const std::string before = Describe(runtime);
    ASSERT_EQ(loadText(runtime, text), ERROR_CODE_NONE);
    EXPECT_EQ(Describe(runtime), before);
    ExpectConsistent(runtime);
}

// A value that is not finite in the file (1e39 overflows a float) is refused as it is read: the
// property keeps the last finite value it held, the node's own at a first load, told once while
// the refusals last. A finite value read in between ends them.
TEST_F(ProjectFile, NonFiniteValuesKeepTheLastFiniteValue)
{
    // Builds a project with one node whose intensity and green component are given. Numbers are
    // written as strings, which is how "nan" and "inf" can appear at all: JSON has no number
    // literal for them.
    const auto text = [](const std::string& intensity, const std::string& green) {
        return R"({ "Layers": { "0": {} }, "Nodes": { "1": { "m_name": "Lamp", "m_layerId": "0",
            "m_nodeTypeId": "5954710803914355471", "m_nodeProperties": {
            "m_intensity": { "m_data": ")" + intensity + R"(", "m_flags": "0" },
            "m_color": { "m_data": { "x": "0.25", "y": ")" + green + R"(", "z": "0.75" }, "m_flags": "0" } } } } })";
    };
    for (const char* bad : {"nan", "inf", "-inf", "1e39"})
    {
        SCOPED_TRACE(bad);
        API runtime;
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(loadText(runtime, text(bad, bad)), ERROR_CODE_NONE);
        ASSERT_NE(runtime.findNode(1), nullptr);
        // This reference is read again after three more loads, which works only if those loads
        // keep the instance. The address check further down therefore has to come before the
        // values are read.
        const auto& lamp = *static_cast<const TestEntityNode*>(runtime.findNode(1)->m_instance);
        EXPECT_EQ(lamp.m_intensity, 1.0f);
        // The refusal applies to one component: x and z come from the file, while y keeps the 0.5
        // that the node started with.
        EXPECT_EQ(lamp.m_color, glm::vec3(0.25f, 0.5f, 0.75f));
        ASSERT_EQ(loadText(runtime, text(bad, bad)), ERROR_CODE_NONE);
        // The finite load sets 2 and 0.125. Those, and not the node's initial 1 and 0.5, are what
        // the next refused load has to leave in place.
        ASSERT_EQ(loadText(runtime, text("2", "0.125")), ERROR_CODE_NONE);
        ASSERT_EQ(loadText(runtime, text(bad, bad)), ERROR_CODE_NONE);
        ASSERT_EQ(runtime.findNode(1)->m_instance, &lamp) << "the reloads keep the node";
        EXPECT_EQ(lamp.m_intensity, 2.0f);
        EXPECT_EQ(lamp.m_color, glm::vec3(0.25f, 0.125f, 0.75f));
        const std::vector<std::string> messages = capture.messages();
        // Two reports per property over four loads: the first refusal is told, the second is
        // silent, the finite load ends the run, and the last refusal is told again.
        for (const char* property : {"`m_intensity' of node `Lamp' is not finite", "`m_color' of node `Lamp' is not finite"})
            EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                    [&](const std::string& message) { return message.find(property) != std::string::npos; }),
                      2)
                << property;
    }
}

TEST_F(ProjectFile, ReadFailsOnlyOnPendingRemaps)
{
    API runtime;
    // Leaves one remap pending by hand, as if an earlier operation had not been flushed.
    runtime.m_pendingNodeRemaps[3] = REMAP_STATE_CLAIM;
    ZorvaTest::LogCapture capture;
    Archive archive;
    ASSERT_EQ(ParseText(archive, R"({ "Layers": { "0": {} } })"), ERROR_CODE_NONE);
    EXPECT_EQ(runtime.loadFromArchive(archive), ERROR_CODE_INVALID_OPERATION);
    EXPECT_TRUE(capture.contains("Pending remapping operations must be flushed; cannot load project"));
    // The archive does hold a layer, so an empty table shows that the load was refused before
    // anything was read into it.
    EXPECT_TRUE(runtime.m_project.m_layers.empty());
}

TEST_F(ProjectFile, EmptyProjectKeepsResetPlayback)
{
    API runtime;
    ASSERT_EQ(loadText(runtime, "{}"), ERROR_CODE_NONE);
    // Without playback data in the file, the values of a reset project stay: start 1, end 250 and
    // the largest 32-bit number for the track.
    EXPECT_EQ(Describe(runtime), "playback 1 250 4294967295\n");
    // A file of zero bytes loads as an empty project and not as a syntax error.
    ASSERT_EQ(loadText(runtime, ""), ERROR_CODE_NONE);
    EXPECT_EQ(Describe(runtime), "playback 1 250 4294967295\n");
}

TEST_F(ProjectFile, CollidingIdsFailTheLoadAndLeaveAnEmptyProject)
{
    API runtime;
    ZorvaTest::LogCapture capture;
    // Ids 5 and 65541 share index 5.
    EXPECT_EQ(loadText(runtime, R"({ "Assets": { "5": {}, "65541": {} }, "Layers": { "0": {} } })"),
              ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(capture.contains("Unable to remap resource ids; project file seems corrupted"));
    // Layer 0 was valid by itself, but a failed remap drops the whole project and not just the ids
    // that collide.
    EXPECT_EQ(Describe(runtime), "playback 1 250 4294967295\n");
    ExpectConsistent(runtime);
    // Every id went back: a clean project of the same ids loads afterwards.
    EXPECT_EQ(loadText(runtime, R"({ "Assets": { "5": {} }, "Layers": { "0": {} } })"), ERROR_CODE_NONE);
}

TEST_F(ProjectFile, RangeListsAreCheckedAsAWhole)
{
    // Ends are inclusive: 0 to 20 and 20 to 40 share frame 20 and are refused, while 21 to 40
    // fits. Keys must count up from 0, so a list starting at "1", one that skips "1", or "0" next
    // to "00" is refused as a whole, valid ranges included. An end of 12 for start 10 comes back
    // as 15; near the limit the raised end stays at 2147483647 instead of wrapping. Numbers beyond
    // Int32 are clamped. The start of -5 has no end beside it; a negative start as such is
    // accepted.
    const struct
    {
        const char* ranges;
        const char* expected;
    } cases[] = {
        {R"({"0": {"m_start": "10", "m_end": "12"}})", "{0,10,15}"},
        {R"({"0": {"m_start": "0", "m_end": "20"}, "1": {"m_start": "20", "m_end": "40"}})", ""},
        {R"({"0": {"m_start": "0", "m_end": "20"}, "1": {"m_start": "21", "m_end": "40"}})", "{0,0,20}{0,21,40}"},
        {R"({"1": {"m_start": "0", "m_end": "20"}})", ""},
        {R"({"0": {"m_start": "0", "m_end": "5"}, "2": {"m_start": "200", "m_end": "300"}, "3": {"m_start": "400", "m_end": "500"}})",
         ""},
        {R"({"0": {"m_start": "0", "m_end": "5"}, "2": {"m_start": "200", "m_end": "300"}, "x": {"m_start": "400"}})",
         ""},
        {R"({"0": {"m_start": "-5"}})", ""},
        {R"({"-1": {"m_start": "0", "m_end": "1"}})", ""},
        {R"({"0": {"m_start": "0", "m_end": "1"}, "00": {"m_start": "50", "m_end": "60"}})", ""},
        {R"({"0": {"m_flags": "7", "m_start": "2147483647", "m_end": "0"}})", "{7,2147483647,2147483647}"},
        {R"({"0": {"m_start": "-99999999999", "m_end": "99999999999"}})", "{0,-2147483648,2147483647}"},
        {"{}", ""},
        {R"("ten")", ""},
    };
    for (const auto& c : cases)
    {
        Archive archive;
        ASSERT_EQ(ParseText(archive, std::string(R"({"m_ranges": )") + c.ranges + "}"), ERROR_CODE_NONE) << c.ranges;
        Layer layer;
        ZorvaTest::LogCapture capture;
        // Called straight on a layer that belongs to no project, so nothing but the range reading
        // can affect the result.
        Runtime::Internal::Project::readRanges(layer, *archive.m_root.findValueForKey(Archive::Key("m_ranges")));
        EXPECT_EQ(Ranges(layer), c.expected) << c.ranges;
        const bool rejected = capture.contains("Failed to deserialize resource range(s)");
        // An empty result normally comes with the report. The exceptions are "{}", which holds no
        // ranges to refuse, and a value that is not an object; these two are matched by their
        // text, so changing those rows means changing this condition.
        EXPECT_EQ(rejected, std::string(c.expected).empty() && std::string(c.ranges) != "{}" &&
                                std::string(c.ranges) != R"("ten")")
            << c.ranges;
    }

}

TEST_F(ProjectFile, WritingAndReadingBackGivesTheSameTables)
{
    API original;
    {
        // The sample project contains defects on purpose; this capture takes their warnings, so
        // that the later one sees just those of the copy.
        ZorvaTest::LogCapture quiet;
        ASSERT_EQ(load(original, "Tests/Runtime/Data/Project.zorva"), ERROR_CODE_NONE);
    }
    // References to nodes of other layers (the root to node 8 of layer 1) and to missing nodes
    // (the lamp's 4242 and 99) come back as they were.
    Node& lamp = *original.findNode(1);
    // The root's own list goes from [1 2] to [1 2 8]. The assertion makes sure that 8 was really
    // added before the round trip is judged.
    ASSERT_TRUE(original.findNode(0)->m_instance->m_nodeRef->add(8));
    auto& entity = static_cast<TestEntityNode&>(*lamp.m_instance);
    entity.m_intensity = -0.125f;
    // Larger than 2147483647, the highest Int32, so a pass through a signed type would change it.
    entity.m_count = 4000000000u;
    // Keyframe and priority values that a fixed six-decimal form would write as 0.
    NodeProperty& intensity = entity.getProperty(HashName("m_intensity"));
    // Guards the two writes below, which need the keys at positions 0 and 1 to exist.
    ASSERT_GE(intensity.m_keyframeCount[0], 2u);
    intensity.keyframe(0, 0).m_value = 1e-7f;
    // Component 1 is the one Describe prints, so losing this value would show in the comparison.
    intensity.keyframe(0, 1).m_tangent[1] = -3e-8f;
    entity.m_priority = 2.5e-7f;

    Archive written;
    ASSERT_EQ(original.saveToArchive(written), ERROR_CODE_NONE);
    API copy;
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(copy.loadFromArchive(written), ERROR_CODE_NONE);
    // front() on an empty vector would be undefined, but the message after << is evaluated only
    // when the expectation fails, and then there is at least one entry.
    EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
    EXPECT_EQ(Describe(copy), Describe(original));
    ExpectConsistent(copy);
    // Checked on its own as well: the comparison above would also pass if both projects had lost
    // the reference.
    EXPECT_EQ(Ids(*copy.findNode(0)->m_instance->m_nodeRef), "[1 2 8]");
    EXPECT_EQ(Ids(static_cast<TestEntityNode&>(*copy.findNode(1)->m_instance).m_meshes), "[2 99]");

    // A layer without ranges stays without ranges; a record without instance stays one.
    EXPECT_EQ(copy.m_project.m_layers.at(1).m_rangeCount, 0u);
    EXPECT_EQ(copy.findNode(7)->m_instance, nullptr);
}

// Names past their fields, read from a file, are cut before the character that would not fit
// whole, each told once; the written file then holds them as cut, which read back as they are.
TEST_F(ProjectFile, NamesPastTheirFieldsAreCutAtACharacter)
{
    const std::string kanji = "\u65E5\u672C\u8A9E"; // 9 bytes
    // 50 + 9 = 59 bytes for a field of 55. One character of three bytes fits, giving 53; a second
    // would need 56.
    const std::string nodeName = std::string(50, 'n') + kanji;
    // 54 + 9 = 63 bytes for a field of 59. One character gives 57; a second would need 60. Both
    // lengths are chosen so that a plain cut at the limit would split a character.
    const std::string layerName = std::string(54, 'l') + kanji;
    API runtime;
    ZorvaTest::LogCapture log;
    ASSERT_EQ(loadText(runtime, R"({ "Assets": { "2": { "m_name": ")" + layerName + R"(" } },
        "Layers": { "0": { "m_name": ")" + layerName + R"(" } },
        "Nodes": { "1": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653", "m_name": ")" + nodeName + R"(" } } })"),
              ERROR_CODE_NONE);
    const std::string node = std::string(50, 'n') + "\u65E5";       // 53 of 55 bytes
    const std::string layer = std::string(54, 'l') + "\u65E5";      // 57 of 59 bytes
    EXPECT_EQ(std::string(runtime.findNode(1)->m_name), node);
    EXPECT_EQ(std::string(runtime.m_project.m_layers.at(0).m_name), layer);
    EXPECT_EQ(std::string(runtime.m_project.m_assets.at(2).m_name), layer);
    EXPECT_EQ(log.count("Name of node 1 is longer than 55 bytes; cut to `" + node + "'"), 1u);
    EXPECT_EQ(log.count("Name of layer 0 is longer than 59 bytes; cut to `" + layer + "'"), 1u);
    EXPECT_EQ(log.count("Name of asset 2 is longer than 59 bytes; cut to `" + layer + "'"), 1u);
    // Three reports in total, one for each record, so none of the names was reported twice.
    EXPECT_EQ(log.count("is longer than"), 3u);

    Archive written;
    ASSERT_EQ(runtime.saveToArchive(written), ERROR_CODE_NONE);
    const Archive::Value& nodes = *written.m_root.findValueForKey(Archive::Key("Nodes"));
    // The archive itself must hold the cut name, which is why reading it back causes no further
    // report.
    EXPECT_EQ(std::string(nodes.findValueForKey(Archive::Key(1u))->findValueForKey(Archive::Key("m_name"))->asString()), node);
    log.clear();
    API copy;
    ASSERT_EQ(copy.loadFromArchive(written), ERROR_CODE_NONE);
    EXPECT_EQ(Describe(copy), Describe(runtime));
    EXPECT_EQ(log.count("is longer than"), 0u);
}

// The nodes a load could not take are not in what a save writes: the save says so first, once, with
// how many of which types, so that saving over the file they came from does not lose them
// without a word. What it wrote then loads and saves without one.
TEST_F(ProjectFile, SavingTellsOnceOfTheNodesTheLoadLeftOut)
{
    // The one node that can be loaded; everything added after it is left out for one reason or
    // another.
    std::string nodes = R"("1": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653" })";
    // Adds 2,500 nodes of unknown type. Of the ids 2 to 2501, the 500 divisible by five get type
    // 678 and the other 2,000 get 12345.
    for (int id = 2; id <= 2501; ++id)
        nodes += ", \"" + std::to_string(id) + R"(": { "m_layerId": "0", "m_nodeTypeId": ")" +
                 (id % 5 == 0 ? "678" : "12345") + "\" }";
    // Two more that fail for other reasons: 3000 names a layer that does not exist, which brings
    // type 12345 to 2,001, and 3001 has no type. The total is 2,502.
    nodes += R"(, "3000": { "m_layerId": "9", "m_nodeTypeId": "12345" }, "3001": { "m_layerId": "0" })";
    API runtime;
    ZorvaTest::LogCapture log;
    ASSERT_EQ(loadText(runtime, R"({ "Layers": { "0": {} }, "Nodes": { )" + nodes + " } }"), ERROR_CODE_NONE);
    // Nodes 3000 and 3001 are not in this count, as they are rejected with reports of their own.
    EXPECT_EQ(log.count("Found node with unrecognized type identifier"), 2500u);
    log.clear();
    Archive written;
    ASSERT_EQ(runtime.saveToArchive(written), ERROR_CODE_NONE);
    // The whole list is compared, so the summary must be the sole message of the save, with the
    // types in this order.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Saving without the 2'502 nodes that loading the project left "
                                                       "out (500 of type 678, 2'001 of type 12345, 1 without a type)"});
    EXPECT_EQ(written.m_root.findValueForKey(Archive::Key("Nodes"))->members().size(), 1u);

    // A second runtime that loaded the written archive has left nothing out, so its save has
    // nothing to tell.
    log.clear();
    API copy;
    ASSERT_EQ(copy.loadFromArchive(written), ERROR_CODE_NONE);
    Archive again;
    ASSERT_EQ(copy.saveToArchive(again), ERROR_CODE_NONE);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ProjectFile, WriterLeavesOutOnlyWhatTheReaderWouldNotFind)
{
    API runtime;
    // Node 1 refers to a node in another layer (2), one in its own layer (3) and one that does not
    // exist (9), so the three cases can be told apart in what is written.
    ASSERT_EQ(loadText(runtime, R"({ "Assets": { "1": { "m_filename": "a.png" } }, "Layers": { "0": {}, "1": {} },
        "Nodes": {
            "1": { "m_layerId": "0", "m_nodeTypeId": "5954710803914355471",
                   "m_assetRefs": { "m_texture": "1" }, "m_nodeRef": [ "2" ], "m_nodeRefs": { "m_meshes": [ "2", "3", "9" ] } },
            "2": { "m_layerId": "1", "m_nodeTypeId": "16068044603293189653" },
            "3": { "m_layerId": "0", "m_nodeTypeId": "16068044603293189653" } },
        "PlaybackInfo": { "m_track": "1" } })"),
              ERROR_CODE_NONE);
    // Emptied after loading, to show that the writer still puts out an empty filename instead of
    // leaving the field away.
    runtime.m_project.m_assets.begin()->second.m_filename.clear();
    Archive archive;
    ASSERT_EQ(runtime.saveToArchive(archive), ERROR_CODE_NONE);
    const Archive::Value& node = *archive.m_root.findValueForKey(Archive::Key("Nodes"))->findValueForKey(Archive::Key(1u));
    // Node ids are written whatever layer holds them, or none: the reader takes every id back.
    const Archive::Value* own = node.findValueForKey(Archive::Key("m_nodeRef"));
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->members().size(), 1u);
    // List members are found by their position as a number key, and the id itself is stored as
    // text.
    EXPECT_STREQ(own->findValueForKey(Archive::Key(0u))->asString(), "2");
    const Archive::Value* meshes = node.findValueForKey(Archive::Key("m_nodeRefs"))->findValueForKey(Archive::Key("m_meshes"));
    ASSERT_NE(meshes, nullptr);
    ASSERT_EQ(meshes->members().size(), 3u);
    EXPECT_STREQ(meshes->findValueForKey(Archive::Key(0u))->asString(), "2"); // of layer 1
    EXPECT_STREQ(meshes->findValueForKey(Archive::Key(1u))->asString(), "3");
    EXPECT_STREQ(meshes->findValueForKey(Archive::Key(2u))->asString(), "9"); // no such node
    // An empty list is left out; the reader empties every list first.
    EXPECT_EQ(node.findValueForKey(Archive::Key("m_nodeRefs"))->findValueForKey(Archive::Key("m_spline")), nullptr);
    EXPECT_STREQ(node.findValueForKey(Archive::Key("m_assetRefs"))->findValueForKey(Archive::Key("m_texture"))->asString(), "1");
    // Asset references never go under the properties.
    EXPECT_EQ(node.findValueForKey(Archive::Key("m_nodeProperties"))->findValueForKey(Archive::Key("m_texture")), nullptr);
    const Archive::Value& asset = *archive.m_root.findValueForKey(Archive::Key("Assets"))->findValueForKey(Archive::Key(1u));
    EXPECT_STREQ(asset.findValueForKey(Archive::Key("m_filename"))->asString(), "");
    // The track refers to asset 1, which exists although its filename is now empty, so it is still
    // written.
    EXPECT_STREQ(archive.m_root.findValueForKey(Archive::Key("PlaybackInfo"))->findValueForKey(Archive::Key("m_track"))->asString(), "1");
}

// Files that a broken tool or an attacker could hand the player. None may crash, hang or leave
// the tables inconsistent; each fails with the archive's code or loads what it can.
TEST_F(ProjectFile, HostileFilesLoadWhatTheyCanOrFailCleanly)
{
    // ERROR_CODE_INVALID_DATA can come from the parser, as for the truncated file, or from a later
    // step, as when ids cannot be remapped. ERROR_CODE_NONE beside a report means that the load
    // went on in spite of the defect it names.
    const struct
    {
        const char* file;
        ErrorCode code;
        const char* report; // a fragment of one report, or null
    } cases[] = {
        {"Truncated.zorva", ERROR_CODE_INVALID_DATA, "Syntax error: unexpected end-of-file in archive file"},
        {"DeepNesting.zorva", ERROR_CODE_INVALID_DATA, nullptr},
        {"Blank.zorva", ERROR_CODE_INVALID_DATA, "doesn't have a valid root object"},
        {"Garbage.zorva", ERROR_CODE_INVALID_DATA, nullptr},
        {"WrongTypes.zorva", ERROR_CODE_NONE, "Found node with invalid type identifier"},
        {"DanglingReferences.zorva", ERROR_CODE_NONE, "Found track reference with invalid identifier"},
        {"HugeNumbers.zorva", ERROR_CODE_NONE, "Failed to deserialize resource range(s)"},
        {"IdOutOfRange.zorva", ERROR_CODE_INVALID_DATA, "Unable to remap resource ids"},
        {"DuplicateIds.zorva", ERROR_CODE_NONE, nullptr},
    };
    for (const auto& c : cases)
    {
        const std::string name = std::string("Tests/Runtime/Data/Hostile/") + c.file;
        // A new runtime for each file, so that no result depends on the file before it.
        API runtime;
        ZorvaTest::LogCapture capture;
        EXPECT_EQ(load(runtime, name.c_str()), c.code) << c.file;
        // Where no report is given, the return code and the consistency checks alone decide the
        // row.
        if (c.report)
        {
            EXPECT_TRUE(capture.contains(c.report)) << c.file;
        }
        // Runs after failed loads as well, since a failure must not leave pending remaps or
        // half-filled tables.
        ExpectConsistent(runtime);
        // The runtime stays usable: a reset and a good load afterwards work.
        runtime.reset();
        EXPECT_EQ(load(runtime, "Tests/Runtime/Data/Project.zorva"), ERROR_CODE_NONE) << c.file;
        ExpectConsistent(runtime);
    }
}

TEST_F(ProjectFile, LongReferenceListsFromAFileAreBounded)
{
    // Generated rather than kept in the corpus: the file is large.
    std::string text = R"({ "Layers": { "0": {} }, "Nodes": { "1": { "m_layerId": "0", "m_nodeTypeId": "5954710803914355471",)"
                       R"( "m_nodeRef": [ "5", "6" ], "m_nodeRefs": { "m_meshes": [)";
    // Adds two ids per round, many of them repeated. The list begins 0, 0, 39999, 1, 2, 2, so
    // without the repeats it begins 0, 39999, 1, 2, as checked below. It names 40,000 different
    // ids before the final one, enough to pass the limit even after repeats are dropped.
    for (UInt32 i = 0; i < 40000; ++i)
        text += "\"" + std::to_string(i % 2 ? 40000 - i : i) + "\",\"" + std::to_string(i) + "\",";
    text += R"("4294967295"] } } } })";

    API runtime;
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(loadText(runtime, text), ERROR_CODE_NONE);
    const auto& entity = static_cast<const TestEntityNode&>(*runtime.findNode(1)->m_instance);
    // First occurrences in member order, as adding one by one would keep them.
    ASSERT_EQ(entity.m_meshes.m_idCount, 32768u);
    EXPECT_EQ(entity.m_meshes.getId(0), 0u);
    EXPECT_EQ(entity.m_meshes.getId(1), 39999u);
    EXPECT_EQ(entity.m_meshes.getId(2), 1u);
    EXPECT_EQ(entity.m_meshes.getId(3), 2u);
    EXPECT_TRUE(capture.contains("Node reference list `m_meshes' holds more than 32768 ids; the rest is ignored"));
    // The entity's own connector holds one node: the last one named.
    EXPECT_EQ(entity.m_nodeRef->m_idCount, 1u);
    EXPECT_EQ(entity.m_nodeRef->m_firstId, 6u);
}

TEST_F(ProjectFile, LongKeyframeTracksFromAFileAreBounded)
{
#if defined(ZORVA_SANITIZE)
    // Under the address sanitizer realloc never grows in place, which turns filling a long
    // track into minutes of copying; the regular run covers this.
    GTEST_SKIP();
#endif
    std::string text = R"({ "Layers": { "0": {} }, "Nodes": { "1": { "m_layerId": "0", "m_nodeTypeId": "5954710803914355471",)"
                       R"( "m_nodeProperties": { "m_intensity": { "m_keyframes": { "0": [)";
    // Frames run down from 20000 to 1 while values run up from 0, so value = 20000 - frame for
    // each key. The descending order makes every new key sort before the ones already there.
    for (UInt32 i = 0; i < 20000; ++i)
        text += R"({"m_frameIndex": ")" + std::to_string(20000 - i) + R"(", "m_value": ")" + std::to_string(i) + "\"},";
    // The loop leaves a comma after the last key, which the archive reader accepts.
    text += "] } } } } } }";

    API runtime;
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(loadText(runtime, text), ERROR_CODE_NONE);
    const auto& entity = static_cast<const TestEntityNode&>(*runtime.findNode(1)->m_instance);
    const NodeProperty& intensity = entity.m_nodeProperties.at(HashName("m_intensity"));
    // Fewer than the 20,000 keys in the file. The assertion comes before the loop, which takes its
    // bound from this count.
    ASSERT_EQ(intensity.m_keyframeCount[0], 16384u);
    for (UInt32 i = 1; i < intensity.m_keyframeCount[0]; ++i)
    {
        // Strictly ascending, as no frame occurs twice in the file; equal neighbours would mean
        // that a key was stored twice.
        ASSERT_LT(intensity.keyframe(0, i - 1).m_frameIndex, intensity.keyframe(0, i).m_frameIndex);
        // Recomputes the value from the frame, which shows that each value stayed with its own key
        // while the keys were moved into order.
        ASSERT_EQ(intensity.keyframe(0, i).m_value, float(20000 - intensity.keyframe(0, i).m_frameIndex));
    }
    EXPECT_TRUE(capture.contains("Node property `m_intensity' has more than 16384 keyframes in one track"));
}
} // namespace ProjectTest
