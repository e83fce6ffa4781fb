/*
 * Defines the program objects, the context switches and the kernel accessors that the header
 * declares, so the passes and the tests that share them work on the same objects.
 */
#include "Framework/Lighting/Internal/PathtracerPrograms.h"

namespace Framework::Lighting::Internal
{
// Each object hands its own address to its parameter members while they are constructed, so a pass
// must use these objects themselves and not a copy.
PathtracingProgram g_pathtracingProgram;
ReservoirCacheProgram g_reservoirCacheProgram;
OcclusionMaskProgram g_occlusionMaskProgram;

// A switch stays set until it is turned back, whichever pass set it, so a pass turns one on only
// around its own dispatches.
Rendering::ContextSwitch g_checkVisibilitySwitch("CHECK_VISIBILITY");
Rendering::ContextSwitch g_firstSpatialPassSwitch("FIRST_SPATIAL_PASS");
Rendering::ContextSwitch g_noSpatialPassSwitch("NO_SPATIAL_PASS");
Rendering::ContextSwitch g_filterEveryPixelSwitch("FILTER_EVERY_PIXEL");

FW_DECLARE_KERNEL(DiffuseSample, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseTemporal, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseSpatial, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseOcclude, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseResolve, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularSample, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularTemporal, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularSpatial, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularResolve, 8, 8, 1)

FW_DECLARE_KERNEL(InitReservoirCache, 64, 1, 1)
FW_DECLARE_KERNEL(PlaceReservoirEntries, 64, 1, 1)
FW_DECLARE_KERNEL(UpdateReservoirCache, 64, 1, 1)
FW_DECLARE_KERNEL(ClearReservoirCache, 8, 8, 1)

FW_DECLARE_KERNEL(OcclusionUpscale, 8, 8, 1)
FW_DECLARE_KERNEL(OcclusionReproject, 8, 8, 1)
FW_DECLARE_KERNEL(OcclusionFilter, 8, 8, 1)
FW_DECLARE_KERNEL(OcclusionDebug, 1, 1, 1)
} // namespace Framework::Lighting::Internal
