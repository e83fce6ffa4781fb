/*
 * Supplies a code node with its source text and the script or shader built from it. The text is
 * either m_source, stored with the node, or the contents of a project asset's file, held in
 * m_readSource. An update resolves the asset reference, loads the program if there is none,
 * reloads it when the file is reported changed, and then reads the text for the editor. Edits stay
 * in memory until the runtime's storing callback writes them to the file. The bits of
 * m_sourceState tie these steps together, and clearing them forces a fresh read.
 */
#include "Framework/Runtime/Internal/CodeNodeCommon.h"

#include "Framework/Application.h"
#include "Framework/MediaPaths.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/Runtime.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Framework::Runtime::Internal
{
namespace
{
void RemoveCarriageReturns(std::string& text) { text.erase(std::remove(text.begin(), text.end(), '\r'), text.end()); }

// False when the media folders do not hold the file or the path cannot be joined.
bool ComposeAssetPath(const Asset& asset, char (&path)[4096])
{
    const char* folder = FindMediaFile(asset.m_filename.c_str());
    return folder != nullptr && JoinPath(path, sizeof(path), folder, asset.m_filename.c_str());
}

// One buffer serves every source editor; it grows with the text being edited.
std::vector<char> g_sourceEditBuffer;

// ImGui calls this when the text outgrows the buffer. BufTextLen excludes the terminator, hence
// the + 1: 140 characters in a buffer of 128 need 141 bytes. Resizing may move the storage, so Buf
// must be pointed at it again.
int GrowEditBuffer(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize)
    {
        g_sourceEditBuffer.resize(static_cast<size_t>(std::max(data->BufSize, data->BufTextLen + 1)));
        data->Buf = g_sourceEditBuffer.data();
    }
    return 0;
}
} // namespace

CodeNodeCommon::CodeNodeCommon(const char* defaultSource)
    : m_typeRecord(&GetTypeRecord<CodeNodeCommon>()), m_source(defaultSource != nullptr ? defaultSource : "")
{
    RemoveCarriageReturns(m_source);
}

CodeNodeCommon::~CodeNodeCommon()
{
    // The callback was bound with `this`; left bound, the runtime would call it on a destroyed
    // object.
    if (m_runtime != nullptr)
        m_runtime->unbindStoringCallback(&StoreSource, this);
    m_bindings.clear(); // the binding properties go with the node
}

void CodeNodeCommon::registerProperties(NodeBase& node)
{
    DeclareProperty(node, "m_source", &m_source).help("The source to be used for this node.").editor(&EditSource, this);
    DeclareProperty(node, "m_readSource", &m_readSource).flags(NODE_PROPERTY_FLAG_HIDDEN);
    m_bindings.registerProperties(node);
}

// Returns a reference, so the empty text is a static object. An asset whose file is not read yet
// gives empty text, not the node's own m_source.
const std::string& CodeNodeCommon::getShaderSource() const
{
    static const std::string kEmpty;
    if (m_asset == nullptr)
        return m_source;
    return (m_sourceState & SOURCE_STATE_READ) ? m_readSource : kEmpty;
}

void CodeNodeCommon::destroyProgram(bool isShader)
{
    if (isShader)
        m_shader.destroy();
    else
        m_script.destroy();
}

// Follows the reference to its asset and drops the old program when the target differs. An id that
// is unknown or names an asset of another type counts as no asset. Returns whether the asset
// changed, except that an empty reference gives true on each call.
bool CodeNodeCommon::resolveAsset(APIBase& runtime, const AssetRefBase& reference, UInt32 assetType)
{
    APIBase* api = dynamic_cast<API*>(&runtime);
    // The storing callback follows the runtime: it is unbound from the previous one before the new
    // one is kept, and m_runtime is null if the runtime is not an API.
    if (api != m_runtime)
    {
        if (m_runtime != nullptr)
            m_runtime->unbindStoringCallback(&StoreSource, this);
        if (api != nullptr)
            api->bindStoringCallback(&StoreSource, this);
        m_runtime = api;
    }
    const bool isShader = assetType == ASSET_TYPE_SHADER;
    if (reference.m_assetId == INVALID_ID)
    {
        m_asset = nullptr;
        m_sourceState = 0;
        destroyProgram(isShader);
        return true;
    }
    Asset* asset = nullptr;
    const auto found = runtime.m_project.m_assets.find(reference.m_assetId);
    if (found != runtime.m_project.m_assets.end() && GetAssetType(found->second) == assetType)
        asset = &found->second;
    const bool changed = asset != m_asset;
    if (changed)
    {
        // The text and the recorded failure belong to the previous asset; resetting both lets the
        // new file be read and loaded at once.
        m_sourceState = 0;
        m_loadFailed = false;
        destroyProgram(isShader);
    }
    m_asset = asset;
    return changed;
}

// Builds the program only if none exists. After a failure the file is tried again only once its
// write time differs, so a broken file is not rebuilt and reported on each update: failing at time
// 100, it is skipped while the time is 100 and retried at 105.
void CodeNodeCommon::loadAssetFile(bool isShader)
{
    if (m_asset == nullptr || (isShader ? !m_shader.isEmpty() : m_script.m_id != 0))
        return;
    const char* filename = m_asset->m_filename.c_str();
    // Taken before the build, so a save that lands during a failing build shows up as a new time
    // and is retried.
    const UInt64 writeTime = isShader ? Rendering::Shader::GetFileWriteTime(filename) : Scripting::Script::GetFileWriteTime(filename);
    if (m_loadFailed && writeTime == m_failedFileTime)
        return;
    const ErrorCode code = isShader ? m_shader.createFromFile(filename, "main") : m_script.createFromFile(filename);
    m_loadFailed = code != ERROR_CODE_NONE;
    m_failedFileTime = writeTime;
    if (!m_loadFailed)
        return;
    FW_WARN("Failed to create %s object (0x%x: %s)", isShader ? "shader" : "script", code, GetErrorString(code));
    destroyProgram(isShader);
}

void CodeNodeCommon::updateScript(APIBase& runtime, const AssetRefBase& reference)
{
    resolveAsset(runtime, reference, ASSET_TYPE_SCRIPT);
    loadAssetFile(false);
    if (m_script.m_reloadPending.load(std::memory_order_acquire) != 0 || (m_asset != nullptr && m_asset->m_loadState == 1))
    {
        if (m_script.reload() != ERROR_CODE_NONE)
            m_script.destroy();
        // An active text field keeps its own copy of the text and would put the old text back over
        // the reloaded one, so it loses focus. After a save by StoreSource the file holds the
        // node's own text, and the user may go on typing. The context check covers running without
        // a GUI.
        if (!(m_sourceState & SOURCE_STATE_WRITTEN) && ImGui::GetCurrentContext() != nullptr)
            ImGui::ClearActiveID();
        // Dropping the read bit makes readSource below fetch the file again; dropping the written
        // bit limits the exception above to one reload.
        m_sourceState = 0;
    }
    if (m_asset != nullptr)
        readSource();
}

void CodeNodeCommon::updateShader(APIBase& runtime, const AssetRefBase& reference)
{
    resolveAsset(runtime, reference, ASSET_TYPE_SHADER);
    loadAssetFile(true);
    if (m_shader.m_changed.load(std::memory_order_acquire) || (m_asset != nullptr && m_asset->m_loadState == 1))
    {
        // Cleared before the rebuild, so a change reported while it runs stays set for the next
        // update.
        m_shader.m_changed.store(false, std::memory_order_release);
        if (m_shader.m_shaderFilename != nullptr && m_shader.m_entryPoint != nullptr)
        {
            // The snippet copies its names before it replaces them.
            const std::string filename = m_shader.m_shaderFilename, entryPoint = m_shader.m_entryPoint;
            if (const ErrorCode code = m_shader.createFromFile(filename.c_str(), entryPoint.c_str()))
            {
                FW_CALL_FAILED(code, "createFromFile(m_shaderFilename, m_entryPoint)");
                m_shader.destroy();
            }
        }
        if (!(m_sourceState & SOURCE_STATE_WRITTEN) && ImGui::GetCurrentContext() != nullptr)
            ImGui::ClearActiveID();
        m_sourceState = 0;
    }
    if (m_asset != nullptr)
        readSource();
}

// Reads the file once per state reset. On failure the read bit stays unset and the text empty, so
// the next call tries again.
void CodeNodeCommon::readSource()
{
    if (m_asset == nullptr || (m_asset->m_loadFlags & Asset::LOAD_FLAG_FILE_NOT_FOUND) ||
        (m_sourceState & SOURCE_STATE_READ))
        return;
    char path[4096];
    m_readSource.clear();
    if (!ComposeAssetPath(*m_asset, path))
        return;
    if (FILE* file = std::fopen(path, "r"))
    {
        char chunk[4096];
        for (size_t read; (read = std::fread(chunk, 1, sizeof(chunk), file)) != 0;)
            m_readSource.append(chunk, read);
        std::fclose(file);
        RemoveCarriageReturns(m_readSource);
        m_sourceState |= SOURCE_STATE_READ;
    }
    // The file is edited in place only when it can be written ("r+" opens for update without
    // truncating).
    if (m_sourceState & SOURCE_STATE_READ)
    {
        if (FILE* file = std::fopen(path, "r+"))
            std::fclose(file);
        else
            m_sourceState |= SOURCE_STATE_READ_ONLY;
    }
}

void CodeNodeCommon::StoreSource(void* userData)
{
    auto& self = *static_cast<CodeNodeCommon*>(userData);
    char path[4096];
    // Only text that was actually read is written; opening with "w" empties the file, so an unread
    // buffer would wipe it.
    if ((self.m_sourceState & SOURCE_STATE_READ) && self.m_asset != nullptr && ComposeAssetPath(*self.m_asset, path))
        if (FILE* file = std::fopen(path, "w"))
        {
            for (const char c : self.m_readSource)
            {
                if (c == '\n')
                    std::fputc('\r', file);
                std::fputc(c, file);
            }
            std::fclose(file);
        }
    self.m_readSource.clear();
    // Replaces all bits: with the read bit gone, the next update reads the file again, and the
    // written bit tells the coming reload to leave the text field focused.
    self.m_sourceState = SOURCE_STATE_WRITTEN;
}

// Builds the caller's script from the current text, unsaved edits included, and passes the
// bindings as its parameters. Empty or not yet read text destroys the script.
void CodeNodeCommon::updateScriptSource(Scripting::Script& script)
{
    const std::string* text = nullptr;
    if (m_asset == nullptr)
        text = &m_source;
    else if (m_sourceState & SOURCE_STATE_READ)
        text = &m_readSource;
    if (text == nullptr || text->empty())
        script.destroy();
    else if (const ErrorCode code = script.create(text->c_str()))
    {
        FW_WARN("Failed to create script object (0x%x: %s)", code, GetErrorString(code));
        script.destroy();
    }
    if (script.m_id == 0)
        return;
    // Starting from nothing drops the parameters of bindings since removed or renamed. Bindings
    // without a name are skipped, and of two with the same name the one with the higher id wins.
    script.m_parameters.reset();
    for (const auto& [id, binding] : m_bindings.m_bindings)
    {
        if (binding.m_name[0] == '\0')
            continue;
        if (binding.m_type == Binding::TYPE_NUMBER)
            script.m_parameters[binding.m_name].setNumber(binding.m_value.x);
        else if (binding.m_type == Binding::TYPE_VECTOR)
            script.m_parameters[binding.m_name].setVector3(binding.m_value);
        else
            script.m_parameters.m_members.erase(Scripting::MemberKey(binding.m_name));
    }
}

bool CodeNodeCommon::EditSource(APIBase*, void*, void* userData)
{
    auto& self = *static_cast<CodeNodeCommon*>(userData);
    if (self.m_asset != nullptr)
    {
        // The panel may be drawn before an update has read the file. If it cannot be read, no text
        // field is shown.
        self.readSource();
        if (!(self.m_sourceState & SOURCE_STATE_READ))
            return false;
    }
    std::string& edited = self.m_asset != nullptr ? self.m_readSource : self.m_source;
    // Copies one byte beyond the text for the terminator ImGui expects.
    g_sourceEditBuffer.assign(edited.c_str(), edited.c_str() + edited.size() + 1);

    // Escape ends the text entry instead of reaching the application.
    if (Application* application = Application::GetInstancePointer();
        application != nullptr && !application->m_inputMapper.m_isCapturedByGui &&
        application->m_inputMapper.consumeKey(InputMapper::KEY_ESCAPE))
        ImGui::ClearActiveID();

    ImGuiInputTextFlags flags = ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_CallbackResize;
    if (self.m_sourceState & SOURCE_STATE_READ_ONLY)
        flags |= ImGuiInputTextFlags_ReadOnly;
    const bool changed = ImGui::InputTextMultiline("", g_sourceEditBuffer.data(), g_sourceEditBuffer.size(),
                                                   ImVec2(-1.0f, 288.0f), flags, &GrowEditBuffer);
    // The data pointer is fetched again because GrowEditBuffer may have moved the storage, and the
    // assignment stops at the terminator, leaving spare bytes behind it out.
    if (changed)
        edited = g_sourceEditBuffer.data();
    return changed;
}
} // namespace Framework::Runtime::Internal
