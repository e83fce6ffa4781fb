#pragma once

#include "Framework/Logger.h"
#include "Framework/Vector.h"

struct SDL_RWops;

namespace Framework::Audio
{
// The sound import's read: the whole rest of an open stream, still encoded, replaces `bytes`
// (an empty file gives an empty buffer). `name` is the asset name as given, for the reports.
// 4 when the size is unknown, too large for a track or the stream ends early; 7 when the storage
// cannot be had. The stream stays open.
ErrorCode ReadSoundStream(SDL_RWops* stream, const char* name, Vector<Byte>& bytes);
} // namespace Framework::Audio
