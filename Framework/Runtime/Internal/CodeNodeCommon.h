#pragma once

#include "Framework/Rendering/Shader.h"
#include "Framework/Runtime/Internal/Bindings.h"
#include "Framework/Scripting/Script.h"

#include <string>

namespace Framework::Runtime
{
class API;
class APIBase;
class NodeBase;
struct Asset;
struct AssetRefBase;

namespace Internal
{
// What every code node holds: its inline source, the program of its script or shader asset,
// the asset file's text for editing and the bindings handed to the script or shader.
class CodeNodeCommon
{
public:
    enum : UInt32
    {
        SOURCE_STATE_READ = 1u << 0,      // the asset file's text is in m_readSource
        SOURCE_STATE_WRITTEN = 1u << 1,   // the text was just written back to the file
        SOURCE_STATE_READ_ONLY = 1u << 2, // the asset file cannot be opened for writing
    };

    explicit CodeNodeCommon(const char* defaultSource);
    ~CodeNodeCommon();
    CodeNodeCommon(const CodeNodeCommon&) = delete;
    CodeNodeCommon& operator=(const CodeNodeCommon&) = delete;

    void registerProperties(NodeBase& node);
    // Per-frame upkeep of the program made from the node's script or shader asset.
    void updateScript(APIBase& runtime, const AssetRefBase& reference);
    void updateShader(APIBase& runtime, const AssetRefBase& reference);
    void readSource();
    // The text a shader component runs: with a shader asset, the asset file's text once it has
    // been read (empty until then, rather than the inline source); otherwise the inline source.
    const std::string& getShaderSource() const;
    // Storing callback: writes the edited text back to the asset file with CRLF line ends.
    static void StoreSource(void* userData);
    // Makes `script` run the node's current text, with the bindings as its parameters.
    void updateScriptSource(Scripting::Script& script);
    static bool EditSource(APIBase* runtime, void* value, void* userData);

    const TypeRecord* m_typeRecord;
    APIBase* m_runtime = nullptr; // the base: it is still whole while its destructor empties the project
    Asset* m_asset = nullptr;
    Bindings m_bindings;
    UInt32 m_sourceState = 0;
    std::string m_source;
    Scripting::Script m_script;
    Rendering::Shader m_shader;
    std::string m_readSource;
    // The asset file's write time (0: missing) when its load last failed: it is loaded again only
    // once it changed, so a missing or broken file is reported once, not every frame.
    UInt64 m_failedFileTime = 0;
    bool m_loadFailed = false;

private:
    // Steps 1 to 3 of the upkeep; true when the asset changed (the program was destroyed).
    bool resolveAsset(APIBase& runtime, const AssetRefBase& reference, UInt32 assetType);
    void destroyProgram(bool isShader);
    // Makes the script or shader from the asset's file when it has none, unless the file failed
    // before and has not changed since.
    void loadAssetFile(bool isShader);
};
} // namespace Internal
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::Internal::CodeNodeCommon);
}
