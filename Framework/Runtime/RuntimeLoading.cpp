/*
 * Turns a project file into the runtime's current project and keeps a counted list of storing
 * callbacks. A load by path unifies the separators, splits off the folder for asset lookup, parses
 * the JSON into an archive and reads the project from it, then settles the pending resource ids in
 * the id tables. A failing step returns at once, so the loading callbacks run after a complete
 * load.
 */
#include "Framework/Runtime/Runtime.h"

#include "Framework/MediaPaths.h"

#include <cstring>

// Loading and storing a project.
namespace Framework::Runtime
{
ErrorCode APIBase::loadFromFile(const char* path)
{
    reset();
    Archive archive;

    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* separator = slash > backslash ? slash : backslash;
    const char* file = separator ? separator : path;
    // For "projects/demo/a.json" this is 13, giving the folder "projects/demo" and the file
    // "a.json". For "a.json" or "/a.json" it is 0: the search folder is not written here and the
    // path is opened whole.
    const size_t bufferSize = separator ? size_t(separator - path) : 0;
    if (bufferSize != 0)
    {
        // From now on the project's folder is where relative asset and script names are found.
        char* searchFolder = GetMediaPaths().m_searchFolder;
        const size_t length = bufferSize < MediaPaths::kCapacity - 1 ? bufferSize : MediaPaths::kCapacity - 1;
        std::memcpy(searchFolder, path, length);
        searchFolder[length] = '\0';
    }
    FW_TRY(archive.createFromJSONFile(file + (bufferSize ? 1 : 0)));
    FW_TRY(loadFromArchive(archive));
    m_playbackState = 0;
    m_currentFrame = m_project.m_start;
    return ERROR_CODE_NONE;
}

void APIBase::loadAssets()
{
    for (auto& [id, asset] : m_project.m_assets)
        asset.load(*this);
}

ErrorCode APIBase::loadFromArchive(const Archive& archive)
{
    return Internal::Project::read(m_project, archive, pendingRemaps());
}

ErrorCode APIBase::saveToArchive(Archive& archive) const
{
    return Internal::Project::write(m_project, archive);
}

ErrorCode API::loadFromFile(const char* path)
{
    if (!path)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "No project file given");
    char buffer[PATH_CAPACITY];
    const size_t length = strnlen(path, PATH_CAPACITY);
    // A cut path would name another file.
    if (length >= PATH_CAPACITY)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Project path is longer than %u characters", unsigned(PATH_CAPACITY - 1));
    // The bound takes in the terminator, which fits because length is below PATH_CAPACITY here.
    for (size_t i = 0; i <= length; ++i)
        buffer[i] = path[i] == '\\' ? '/' : path[i];
    FW_TRY(APIBase::loadFromFile(buffer));
    for (const auto& [callback, count] : m_loadingCallbacks)
        callback.m_callback(callback.m_userData);
    return ERROR_CODE_NONE;
}

ErrorCode API::loadFromArchive(const Archive& archive)
{
    FW_TRY(APIBase::loadFromArchive(archive));
    if (remapResourceIds())
        return ERROR_CODE_NONE;
    // The project has already been read into m_project, so a failed remap has to drop it again.
    reset();
    return ReportFailure(ERROR_CODE_INVALID_DATA, FW_SOURCE_FILE, __LINE__,
                         "Unable to remap resource ids; project file seems corrupted");
}

bool API::remapResourceIds()
{
    bool succeeded = true;
    const auto apply = [&succeeded](RemapMap& pending, ResourceIdTable& table) {
        // Releases go first so that an index freed here can be claimed below in the same pass. An
        // id of 0x30012 releases index 0x12.
        for (auto entry = pending.begin(); entry != pending.end();)
        {
            if (entry->second != REMAP_STATE_RELEASE)
            {
                ++entry;
                continue;
            }
            table.release(entry->first & 0xFFFFu);
            entry = pending.erase(entry);
        }
        // The claim stands left of && so that the remaining ids are still claimed after one has
        // failed.
        for (const auto& [id, state] : pending)
            succeeded = table.claim(id) && succeeded;
        pending.clear();
    };
    apply(m_pendingAssetRemaps, m_assetIds);
    apply(m_pendingLayerRemaps, m_layerIds);
    apply(m_pendingNodeRemaps, m_nodeIds);
    return succeeded;
}

void APIBase::bindStoringCallback(void (*callback)(void*), void* userData)
{
    ++m_storingCallbacks[{callback, userData}];
}

void APIBase::unbindStoringCallback(void (*callback)(void*), void* userData)
{
    // A pair bound twice has to be unbound twice before it goes; an unknown pair is ignored.
    const auto entry = m_storingCallbacks.find({callback, userData});
    if (entry != m_storingCallbacks.end() && --entry->second == 0)
        m_storingCallbacks.erase(entry);
}
} // namespace Framework::Runtime
