#include "Framework/Lighting/Internal/PathtracerPrograms.h"

namespace Framework::Lighting::Internal
{
ReservoirCacheProgram g_reservoirCacheProgram;
OcclusionMaskProgram g_occlusionMaskProgram;

FW_DECLARE_KERNEL(InitReservoirCache, 64, 1, 1)
FW_DECLARE_KERNEL(UpdateReservoirCache, 64, 1, 1)
FW_DECLARE_KERNEL(ClearReservoirCache, 8, 8, 1)

FW_DECLARE_KERNEL(OcclusionUpscale, 8, 8, 1)
FW_DECLARE_KERNEL(OcclusionReproject, 8, 8, 1)
FW_DECLARE_KERNEL(OcclusionFilter, 8, 8, 1)
FW_DECLARE_KERNEL(OcclusionDebug, 1, 1, 1)
} // namespace Framework::Lighting::Internal
