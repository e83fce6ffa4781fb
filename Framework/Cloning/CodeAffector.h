#pragma once

#include "Framework/Cloning/Cloning.h"
#include "Framework/Scripting/Script.h"

namespace Framework::Cloning
{
// Runs a script once per clone with CNT (the clone count), ID (the clone's index), M (its 3x3
// part) and T (its translation) as globals; what the script leaves in M and T becomes the clone,
// followed by the affector transform. Runs share one budget: once a run is stopped for taking
// too long, the remaining clones are left as they came and the affector fails with code 10.
class CodeAffector : public ClonerComponentBase
{
public:
    CodeAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ~CodeAffector() override;

    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    // Remade by the node every frame from its source; empty (m_id 0) when there is none.
    Scripting::Script m_script;
};
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::CodeAffector);
}
