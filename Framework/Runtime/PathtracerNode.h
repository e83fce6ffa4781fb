#pragma once

// The path tracer node: while enabled and connected it keeps one scene-wide Lighting::Pathtracer
// (exclusive: the runtime runs one per frame), writes its settings into it every frame, passes it
// the lights to leave out and shows what the component reported the frame before.

#include "Framework/Lighting/Pathtracer.h"
#include "Framework/Runtime/LightingComponentNodes.h"

namespace Framework::Runtime
{
class PathtracerNode : public SceneLightingNode<Lighting::Pathtracer>
{
public:
    // A display value: rewritten by every update, stored as nothing.
    struct Statistics
    {
        UInt32 m_pathCount = 0;
        float m_pathRatio = 0.0f;
        UInt64 m_denoiserMemory = 0;
        UInt64 m_pathtracerMemory = 0;
        UInt64 m_surfaceCacheMemory = 0;
    };

    // The cell sizes the combo offers, ascending.
    static constexpr UInt32 kCellSizes[] = {25, 50, 100, 150, 200, 250};

    PathtracerNode();
    void update(APIBase& runtime) override;

    // The combo item shown for a stored cell size: the first at least as large, "50" above them all.
    static UInt32 GetCellSizeItem(UInt32 stored);
    // The read-out's lines: the path count and ratio, then the three memory sizes.
    static void FormatStatistics(const Statistics& statistics, char (&paths)[64], char (&memory)[3][48]);
    static bool EditDebugMode(APIBase* runtime, void* value, void* userData);
    static bool EditCellSize(APIBase* runtime, void* value, void* userData);
    static bool EditStatistics(APIBase* runtime, void* value, void* userData);

    bool m_checkVisibility = true;
    float m_blendAmount = 1.0f;
    float m_rayPushoff = 1.0f;
    UInt32 m_cellSize = 50;
    Statistics m_statistics;
    Lighting::Pathtracer::DebugMode m_debugMode = Lighting::Pathtracer::DEBUG_MODE_NONE;
    Lighting::Pathtracer::SamplingMode m_samplingMode = Lighting::Pathtracer::SAMPLING_MODE_HALF_SPP;
    NodeRef<NODE_SYSTEM_LIGHTING> m_ignoredLights{CONNECTOR_MODE_MULTIPLE};
    Vector<ObjectRef<Light>> m_ignoredLightObjects; // rebuilt by every update
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::PathtracerNode::Statistics);
FW_TYPE_RECORD(Runtime::PathtracerNode);
} // namespace Framework
