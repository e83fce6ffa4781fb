#pragma once
// Empties the process-wide animation and skin tables and their id pools between runs.

#include "Framework/Scene/Animation.h"
#include "Framework/Scene/Skinning.h"

namespace ZorvaTest
{
inline void ResetAnimationTables()
{
    using namespace Framework;
    g_animationData.clear();
    g_animationNodes.clear();
    g_animationTargets.clear();
    g_animationNodeRefCounts.clear();
    g_skinData.clear();
    g_meshSkins.clear();
    g_animationNodeIds.destroy();
    g_skinIds.destroy();
}
} // namespace ZorvaTest
