#pragma once
// STAND-IN for the pipeline-state caches (rendering core), which the application's resize and
// shut-down clear. Delete each entry when the real one lands; see README.md beside this file.

#include "Framework/Logger.h"

namespace Framework::Rendering
{
class GraphicsPipelineState
{
public:
    static ErrorCode ClearCachedPipelineStateObjects();
};

class ComputePipelineState
{
public:
    static ErrorCode ClearCachedPipelineStateObjects();
};
} // namespace Framework::Rendering
