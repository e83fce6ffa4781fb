#pragma once

#include "Framework/Cloning/Cloning.h"
#include "Framework/Scripting/Script.h"

namespace Framework::Cloning
{
// Runs a script once per clone with CNT (the clone count), ID (the clone's index), M (its 3x3
// part) and T (its translation) as globals; what the script leaves in M and T becomes the clone,
// followed by the affector transform. A frame's runs share one time budget: past it the clones
// not yet done, and a run stopped there, keep their last frame's result (new ones come as they
// came), and one report says so until a frame ends within the budget again. An element of M or T
// that a script leaves not finite or of the wrong type keeps the clone's own, told once while
// some run does so.
class CodeAffector : public ClonerComponentBase
{
public:
    CodeAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ~CodeAffector() override;

    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    // Remade by the node every frame from its source; empty (m_id 0) when there is none.
    Scripting::Script m_script;
    // The last frame's clones, for those the budget leaves out of this one.
    MatrixList m_lastResult;
    bool m_overBudget = false;
    bool m_outputRefused = false; // some run of the last frame left a refused M or T
};
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::CodeAffector);
}
