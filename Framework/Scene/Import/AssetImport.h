#pragma once

#include "Framework/Scene/ObjectMetadata.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

struct SDL_RWops;

namespace Framework
{
class Scene;
}

namespace Framework
{
// An imported image that waits for decoding and upload into the texture cache.
struct PendingImage
{
    ObjectRef<Texture> m_texture;
    void* m_data = nullptr; // the encoded file bytes, C heap; freed once decoded
    UInt32 m_size = 0;
    UInt8 m_flipVertically = 0; // take the rows bottom-up
};

// Images queued by the importers; the texture-cache commit decodes them and empties the list.
extern Vector<PendingImage> g_pendingImages;

// Frees the bytes of every queued image and empties the list (shut-down, tests).
void ReleasePendingImages();

// The names an imported object carries: key 0 the file part without its extension, 1 the file
// part, 2 the folder with its trailing separator ("./" for none), 3 the name as given and 4 the
// resolved path (search folder or media root, else the name itself). Empty for a null name.
ObjectMetadata ResolveAssetPath(const char* filename);

namespace Internal
{
// Everything from the last '.' of the whole name (folders included), or null when there is none.
const char* GetFileExtension(const char* name);
// Equal length and equal characters after lowering both sides.
bool CompareNoCase(const char* a, const char* b);
// Reads up to `size` bytes, gathering partial reads; returns the count read.
size_t ReadStreamFully(SDL_RWops* stream, void* data, size_t size);
// The first steps every storing parser shares: resolve the names, open the resolved path and
// look for an object of the kind that already came from it. On success `stream` is open, or
// null when the file is already in the scene.
// Made for Sound, Texture, Video and LUT.
template <typename T>
ErrorCode OpenNewAsset(Scene& scene, const char* filename, ObjectMetadata& metadata, SDL_RWops*& stream);
// Destroy callback of imported textures: frees their decoded pixels.
void FreeTextureImage(void* object, ObjectMetadata* metadata, void* userData);
} // namespace Internal
} // namespace Framework
