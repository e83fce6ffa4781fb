// STAND-IN for the code modifier's script evaluation (T and V bound, V read back), which the
// code-node upkeep provides. Delete this file when it lands; see README.md.

#include "Framework/Runtime/ModifierNodes.h"

namespace Framework::Runtime
{
glm::vec4 CodeModifierNode::evaluateScript(APIBase&)
{
    return glm::vec4(0.0f);
}
} // namespace Framework::Runtime
