#pragma once

#include "Framework/Logger.h"
#include "Framework/Scene/ObjectMetadata.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

struct SDL_RWops;

namespace Framework
{
class Scene;

namespace Internal
{
// The encoded file bytes of every Sound, by Sound object id, shared by all scenes; the runtime
// hands them to playback. Emptied when the Sound is destroyed.
extern Vector<Byte> g_soundData[SceneObjectKind<Sound>::COMBINED_CAPACITY];

// Frees the bytes of one Sound id (ids out of range are ignored), or of every id.
void ReleaseSoundData(UInt32 soundId);
void ReleaseAllSoundData();
} // namespace Internal

namespace Audio
{
// The sound import's read: the whole rest of an open stream, still encoded, replaces `bytes`
// (an empty file gives an empty buffer). `name` is the asset name as given, for the reports.
// 4 when the size is unknown, too large for a track or the stream ends early; 7 when the storage
// cannot be had. The stream stays open.
ErrorCode ReadSoundStream(SDL_RWops* stream, const char* name, Vector<Byte>& bytes);

// The audio part of the scene's import, after the file is open and known to be new: reads it,
// creates a Sound holding its bytes in g_soundData and gives it `metadata`. A failure leaves no
// Sound behind; 7 "Failed to create sound object" when the scene has no room.
ErrorCode ImportSoundStream(Scene& scene, SDL_RWops* stream, const char* name, const ObjectMetadata& metadata);
} // namespace Audio
} // namespace Framework
