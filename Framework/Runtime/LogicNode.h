#pragma once

#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Runtime/Node.h"

#include <string>

namespace Framework::Runtime
{
namespace Internal
{
class CodeNodeCommon;
}

// Links a JavaScript script (an asset or inline source) to the project, with the nodes connected
// to it as the script's inputs and named bindings as its parameters.
class LogicNode : public NodeBase
{
public:
    LogicNode();
    ~LogicNode();

    // Keeps the script in step with its asset, picks the text in effect and hands the bindings over.
    void update(APIBase& runtime) override;

    AssetRef<ASSET_TYPE_SCRIPT> m_script;
    std::string m_scriptSource; // the script text in effect
    Procedurals::Internal::Bindings m_parameters;
    Internal::CodeNodeCommon* m_code = nullptr; // null when its pool had no block
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::LogicNode);
} // namespace Framework
