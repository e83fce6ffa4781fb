#pragma once
// STAND-IN: the procedural system, an engine system doing nothing; replaced when procedural content lands.

#include "Framework/SystemBase.h"

namespace Framework::Procedurals
{
class ProceduralSystem : public System::SystemBase
{
public:
    ProceduralSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;

    static ErrorCode ReleaseScratchResources();
};
} // namespace Framework::Procedurals

namespace Framework
{
FW_TYPE_RECORD(Procedurals::ProceduralSystem);
} // namespace Framework
