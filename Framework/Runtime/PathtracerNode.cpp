/*
 * Keeps a path tracing component in step with a node's settings and brings its reported figures
 * back for display. The constructor registers the properties and ties three of them to editor
 * callbacks, which draw buttons, a combo and plain text and work directly on the property's
 * storage. Each update() obtains the component first, then takes the figures it last reported, and
 * only then overwrites its settings with the node's.
 */
#include "Framework/Runtime/PathtracerNode.h"

#include "Framework/Editing/Editing.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace Framework::Runtime
{
namespace
{
// These two form the file form of m_statistics: neither touches the archive or the value, so
// loading leaves the current figures alone.
void WriteNothing(const void*, Archive*, Archive::Value*, void*) {}
void ReadNothing(void*, const Archive::Value*, void*) {}

// For example, 1572864 bytes times this factor is 1.5, shown as "1.5MiB".
constexpr double kBytesToMiB = 0.00000095367431640625; // 2^-20
} // namespace

PathtracerNode::PathtracerNode() : SceneLightingNode(GetTypeRecord<PathtracerNode>())
{
    m_title = "Pathtracer";
    m_isExclusive = true;
    FW_NODE_PROPERTY(m_checkVisibility);
    FW_NODE_PROPERTY(m_debugMode).flags(NODE_PROPERTY_FLAG_NO_UNDO).editor(&EditDebugMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_samplingMode).combo(Enumerations::PathtracerSamplingMode);
    FW_NODE_PROPERTY(m_cellSize).editor(&EditCellSize);
    FW_NODE_PROPERTY(m_rayPushoff);
    FW_NODE_PROPERTY(m_statistics)
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&EditStatistics)
        .fileForm(&WriteNothing, &ReadNothing);
    FW_NODE_PROPERTY(m_ignoredLights)
        .help("The lights to be ignored when estimating the indirect lighting\r\ncontribution.");
}

void PathtracerNode::update(APIBase& runtime)
{
    m_ignoredLightObjects.clear();
    Lighting::Pathtracer* pathtracer = synchronizeComponent(runtime);
    // Runs ahead of the null check, so the list follows the links even on a frame without a
    // component.
    Internal::GatherLinkedLights(runtime, m_ignoredLights, m_ignoredLightObjects);
    if (!pathtracer)
    {
        // Without a component the read-out drops to zeros instead of keeping the last figures.
        m_statistics = Statistics{};
        return;
    }
    // What the component reached last frame, before this frame's settings.
    const Lighting::Pathtracer::Statistics& reported = pathtracer->m_statistics;
    // Filled by position, so the order must match the members of Statistics; swapping two of the
    // byte counts would still compile.
    m_statistics = {reported.m_pathCount, reported.m_pathRatio, reported.m_denoiserBytes, reported.m_pathtracerBytes,
                    reported.m_surfaceCacheBytes};
    pathtracer->m_cellSize = float(m_cellSize);
    // The inner fmax returns its other argument for a NaN, so a NaN amount becomes 0 and never
    // reaches the component.
    pathtracer->m_blendAmount = std::fmin(std::fmax(m_blendAmount, 0.0f), 1.0f);
    // The component outlives the frame, so without this its list would grow by the same lights on
    // every update.
    pathtracer->m_ignoredLights.clear();
    for (const ObjectRef<Light>& light : m_ignoredLightObjects)
        pathtracer->m_ignoredLights.pushBack(light);
    pathtracer->m_checkVisibility = m_checkVisibility;
    // Modes pass unchanged: the component checks them before it sizes anything.
    pathtracer->m_samplingMode = m_samplingMode;
    pathtracer->m_rayPushoff = m_rayPushoff;
    pathtracer->m_debugMode = m_debugMode;
}

UInt32 PathtracerNode::GetCellSizeItem(UInt32 stored)
{
    // Finds the first size not below the stored one: 60 gives item 2 (100), 0 gives item 0 (25),
    // and 300 runs off the end and gives item 1 (50).
    const UInt32* first = std::lower_bound(std::begin(kCellSizes), std::end(kCellSizes), stored);
    return first == std::end(kCellSizes) ? 1 : UInt32(first - std::begin(kCellSizes));
}

// The buffers are array references, so sizeof yields their full 64 and 48 bytes and snprintf cuts
// longer text short.
void PathtracerNode::FormatStatistics(const Statistics& statistics, char (&paths)[64], char (&memory)[3][48])
{
    char count[16];
    Internal::FormatGroupedCount(statistics.m_pathCount, count);
    std::snprintf(paths, sizeof(paths), "Path count: %s (%.1fx)", count, double(statistics.m_pathRatio));
    std::snprintf(memory[0], sizeof(memory[0]), "Denoiser: %.1fMiB", double(statistics.m_denoiserMemory) * kBytesToMiB);
    std::snprintf(memory[1], sizeof(memory[1]), "Pathtracer: %.1fMiB", double(statistics.m_pathtracerMemory) * kBytesToMiB);
    std::snprintf(memory[2], sizeof(memory[2]), "Surface cache: %.1fMiB",
                  double(statistics.m_surfaceCacheMemory) * kBytesToMiB);
}

// Every press counts as a change, including one that ends in DEBUG_MODE_NONE. The mode is accessed
// as an Int32, so the enumeration has to stay 32 bits wide.
bool PathtracerNode::EditDebugMode(APIBase*, void* value, void*)
{
    using Lighting::Pathtracer;
    Int32& mode = *static_cast<Int32*>(value);
    bool pressed = false;
    if (ImGui::Button("Occlusion mask"))
    {
        mode = Internal::ToggleDebugMode(mode, Pathtracer::DEBUG_MODE_OCCLUSION_MASK, Pathtracer::DEBUG_MODE_NONE);
        pressed = true;
    }
    ImGui::SameLine(122.0f);
    if (ImGui::Button("Raw signal"))
    {
        mode = Internal::ToggleDebugMode(mode, Pathtracer::DEBUG_MODE_RAW_SIGNAL, Pathtracer::DEBUG_MODE_NONE);
        pressed = true;
    }
    if (ImGui::Button("Surface cache"))
    {
        mode = Internal::ToggleDebugMode(mode, Pathtracer::DEBUG_MODE_SURFACE_CACHE, Pathtracer::DEBUG_MODE_NONE);
        pressed = true;
    }
    return pressed;
}

bool PathtracerNode::EditCellSize(APIBase*, void* value, void*)
{
    UInt32& stored = *static_cast<UInt32*>(value);
    char preview[16];
    // Only the label is mapped to an item: a stored 60 reads "100" here, while update() still
    // passes 60 to the component.
    std::snprintf(preview, sizeof(preview), "%u", kCellSizes[GetCellSizeItem(stored)]);
    return EditUIntItems(stored, preview, kCellSizes, UInt32(std::size(kCellSizes)));
}

bool PathtracerNode::EditStatistics(APIBase*, void* value, void*)
{
    char paths[64];
    char memory[3][48];
    FormatStatistics(*static_cast<const Statistics*>(value), paths, memory);
    ImGui::TextUnformatted(paths);
    ImGui::Separator();
    for (const char* line : memory)
        ImGui::TextUnformatted(line);
    // Nothing here is editable, so no change is ever reported.
    return false;
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::PathtracerNode);
} // namespace Framework
