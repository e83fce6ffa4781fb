/*
 * Loads still-encoded sound files into a table indexed by Sound object id. An import first reads
 * the stream into a local buffer, then creates the Sound, and last moves the buffer into that
 * object's slot, so a failed read has no object to undo.
 */
#include "Framework/Audio/SoundImport.h"

#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"

#include <SDL2/SDL_rwops.h>

#include <iterator>
#include <utility>

namespace Framework
{
namespace Internal
{
Vector<Byte> g_soundData[SceneObjectKind<Sound>::COMBINED_CAPACITY];

void ReleaseSoundData(UInt32 soundId)
{
    if (soundId < std::size(g_soundData))
        g_soundData[soundId].release();
}

void ReleaseAllSoundData()
{
    // Iterates by reference so the table's own buffers are released, not copies of them.
    for (Vector<Byte>& bytes : g_soundData)
        bytes.release();
}
} // namespace Internal

namespace Audio
{
ErrorCode ReadSoundStream(SDL_RWops* stream, const char* name, Vector<Byte>& bytes)
{
    if (!stream || !name)
        return ERROR_CODE_INVALID_ARGUMENT;
    const Sint64 size = SDL_RWsize(stream);
    // SDL returns a negative size when it cannot tell the stream's length.
    if (size < 0)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unable to gather file size for `%s'", name);
    // Tracks are handed to playback with a 32-bit byte count.
    if (size > Sint64(UINT32_MAX))
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Sound file `%s' is too large (%lld bytes)", name, (long long)size);

    // Filled separately and moved out only after a complete read, so on failure the caller's
    // `bytes` keep their old contents.
    Vector<Byte> read;
    if (!read.resize(UInt32(size)))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate sound storage for `%s'", name);
    // A short read would leave part of the track undefined.
    const size_t total = Internal::ReadStreamFully(stream, read.data(), read.size());
    if (total != read.size())
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Failed to read the whole file `%s'", name);
    bytes = std::move(read);
    return ERROR_CODE_NONE;
}

ErrorCode ImportSoundStream(Scene& scene, SDL_RWops* stream, const char* name, const ObjectMetadata& metadata)
{
    Vector<Byte> bytes;
    FW_TRY(ReadSoundStream(stream, name, bytes));
    const ObjectRef<Sound> sound = scene.createObject<Sound>();
    // Validity is tested first because the id is read through the reference; the id must then fit
    // the table it indexes below.
    if (!sound.isValid() || sound->m_id >= std::size(Internal::g_soundData))
    {
        scene.destroyObject(sound);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create sound object");
    }
    Internal::g_soundData[sound->m_id] = std::move(bytes);
    scene.setObjectMetadata(sound, metadata);
    return ERROR_CODE_NONE;
}
} // namespace Audio
} // namespace Framework
