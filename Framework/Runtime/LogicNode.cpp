/*
 * Gives a script its place in the project: a pooled helper object registers its own properties on
 * the node, refreshes the script on each update and hands over the text in effect and the
 * bindings.
 */
#include "Framework/Runtime/LogicNode.h"

#include "Framework/BlockPool.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/NodeClass.h"

namespace Framework::Runtime
{
LogicNode::LogicNode() : NodeBase(GetTypeRecord<LogicNode>(), NODE_TYPE_LOGIC, NODE_SYSTEM_COUNT)
{
    m_title = "Logic";
    m_description = "The logic node represents a link to a piece of JavaScript code for\r\n"
                    "CPU-side scripting.\r\n\r\n"
                    "It is possible to connect one or multiple nodes as input of a logic\r\n"
                    "node whose data will then be available to the script for tweaking.";
    FW_NODE_PROPERTY(m_script).help("The script asset to be used.");
    // The pool may have no block; the node then lives on without the helper's properties, and
    // update does nothing.
    m_code = BlockPool<Internal::CodeNodeCommon>::New(nullptr);
    if (m_code)
        m_code->registerProperties(*this);
}

LogicNode::~LogicNode()
{
    if (m_code)
        BlockPool<Internal::CodeNodeCommon>::Delete(m_code);
}

void LogicNode::update(APIBase& runtime)
{
    if (!m_code)
        return;
    Internal::CodeNodeCommon& code = *m_code;
    code.updateScript(runtime, m_script);
    // Without an asset the inline source counts. With one, its text counts once it has been read;
    // until then the text is empty, not the inline source.
    if (!code.m_asset)
        m_scriptSource = code.m_source;
    else if (code.m_sourceState & Internal::CodeNodeCommon::SOURCE_STATE_READ)
        m_scriptSource = code.m_readSource;
    else
        m_scriptSource.clear();
    code.m_bindings.apply(m_parameters, 0);
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::LogicNode);
} // namespace Framework
