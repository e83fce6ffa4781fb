/*
 * Loads asset files into the scene by choosing a parser from the file extension.
 * Scene::parseAssetStream searches a format table and calls the matching member function; the
 * audio, image and video parsers here share OpenNewAsset, which resolves the path, opens the file
 * and detects assets that are already loaded. Image files are not decoded at this point: their raw
 * bytes wait in g_pendingImages next to the texture they belong to. Resolved paths are stored as
 * metadata and serve as the identity by which duplicates are found.
 */
#include "Framework/Scene/Import/AssetImport.h"

#include "Framework/Audio/SoundImport.h"
#include "Framework/MediaPaths.h"
#include "Framework/Scene/Scene.h"

#include <SDL2/SDL_rwops.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Framework
{
// Each entry owns its m_data, which comes from malloc and so must be released with std::free.
Vector<PendingImage> g_pendingImages;

// The buffers are freed first because the entries hold plain pointers; dropping the list alone
// would leak them.
void ReleasePendingImages()
{
    for (PendingImage& image : g_pendingImages)
        std::free(image.m_data);
    g_pendingImages.release();
}

namespace Internal
{
// The result points into the given name and includes the dot: "a.tar.gz" gives ".gz". It is null
// for a null name or one without a dot.
const char* GetFileExtension(const char* name) { return name ? std::strrchr(name, '.') : nullptr; }

// Neither string may be null.
bool CompareNoCase(const char* a, const char* b)
{
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // above 127 can be.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop also stops when one string ends, so both must be at their terminator: ".obj"
    // against ".objm" compares '\0' with 'm' and fails.
    return *a == *b;
}

// Returns the number of bytes read; less than size means the stream ended or failed early, which
// the caller has to check.
size_t ReadStreamFully(SDL_RWops* stream, void* data, size_t size)
{
    // SDL_RWread may hand out less than asked for before the end.
    size_t total = 0;
    while (total < size)
    {
        const size_t count = SDL_RWread(stream, static_cast<Byte*>(data) + total, 1, size - total);
        if (count == 0)
            break;
        total += count;
    }
    return total;
}
} // namespace Internal

// Splits a filename into the names stored with an asset. For "textures/wood.old.png" the name is
// "wood.old", the file part "wood.old.png" and the directory "textures/". A null filename gives
// empty metadata.
ObjectMetadata ResolveAssetPath(const char* filename)
{
    ObjectMetadata metadata;
    if (!filename)
        return metadata;

    const char* lastSlash = std::strrchr(filename, '/');
    const char* lastBackslash = std::strrchr(filename, '\\');
    const char* separator = lastSlash > lastBackslash ? lastSlash : lastBackslash;
    const char* filePart = separator ? separator + 1 : filename;

    std::string path;
    // A file that is not found still gets a path, so the failure surfaces when it is opened:
    // "wood.png" becomes "./wood.png", while a name with a directory is kept as it is.
    if (const char* folder = FindMediaFile(filename))
        path.append(folder).append("/").append(filename);
    else
    {
        FW_WARN("Could not resolve asset path for filename `%s'", filename);
        if (!separator)
            path = "./";
        path.append(filename);
    }

    // Searched in the file part only, so a dot in a directory name cannot cut the name short.
    const char* dot = std::strrchr(filePart, '.');
    const std::string name = dot ? std::string(filePart, dot) : std::string(filePart);
    const std::string directory = separator ? std::string(filename, separator + 1) : std::string("./");
    metadata.set(METADATA_KEY_NAME, name.c_str());
    metadata.set(METADATA_KEY_FILENAME, filePart);
    metadata.set(METADATA_KEY_DIRECTORY, directory.c_str());
    metadata.set(METADATA_KEY_ASSET_FILENAME, filename);
    metadata.set(METADATA_KEY_PATH, path.c_str());
    return metadata;
}

namespace
{
using ParseFunction = ErrorCode (Scene::*)(const char* filename);

// A null m_parse marks an extension that is recognised but refused, which allows a clearer error
// than an unknown one. m_callText names the call in the failure report and has to match m_parse.
struct ImportFormat
{
    const char* m_extension;
    ParseFunction m_parse;
    const char* m_callText;
};

const ImportFormat kImportFormats[] = {
    {".obj", &Scene::parseObjStream, "parseObjStream(filename)"},
    {".objm", &Scene::parseObjStream, "parseObjStream(filename)"},
    {".cube", &Scene::parseCubeStream, "parseCubeStream(filename)"},
    {".glb", &Scene::parseGltfStream, "parseGltfStream(filename)"},
    {".gltf", &Scene::parseGltfStream, "parseGltfStream(filename)"},
    {".mp3", &Scene::parseAudioStream, "parseAudioStream(filename)"},
    {".wav", &Scene::parseAudioStream, "parseAudioStream(filename)"},
    {".flac", &Scene::parseAudioStream, "parseAudioStream(filename)"},
    {".bmp", &Scene::parseImageStream, "parseImageStream(filename)"},
    {".dds", nullptr, nullptr},
    {".hdr", &Scene::parseImageStream, "parseImageStream(filename)"},
    {".jpg", &Scene::parseImageStream, "parseImageStream(filename)"},
    {".jpeg", &Scene::parseImageStream, "parseImageStream(filename)"},
    {".png", &Scene::parseImageStream, "parseImageStream(filename)"},
    {".tga", &Scene::parseImageStream, "parseImageStream(filename)"},
    {".mp4", &Scene::parseVideoStream, "parseVideoStream(filename)"},
};



// Reads the whole stream into C-heap storage for the texture-cache upload; the stream stays open.
ErrorCode ReadImageStream(SDL_RWops* stream, const char* filename, void*& data, UInt32& size)
{
    // Seeking to the end yields the size but leaves the stream there, hence the seek back to the
    // start before reading.
    const Sint64 end = SDL_RWseek(stream, 0, RW_SEEK_END);
    // The upload counts image bytes in 32 bits.
    if (end < 0 || end > Sint64(UINT32_MAX))
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unable to gather file size for `%s'", filename);
    size = UInt32(end);
    // malloc(0) may return null, which would pass for a lack of memory; an empty file therefore
    // gets one byte and succeeds with size 0. On success the caller owns the buffer.
    data = std::malloc(size ? size : 1);
    if (!data)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate image storage for `%s'", filename);
    // A short read would hand the decoder bytes that were never written.
    if (SDL_RWseek(stream, 0, RW_SEEK_SET) != 0 || Internal::ReadStreamFully(stream, data, size) != size)
    {
        std::free(data);
        data = nullptr;
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Failed to read the whole file `%s'", filename);
    }
    return ERROR_CODE_NONE;
}
} // namespace

ErrorCode Scene::parseAssetStream(const char* filename)
{
    const char* extension = Internal::GetFileExtension(filename);
    // Catches a null filename too, since its extension is null, so the code below can rely on both
    // pointers.
    if (!extension)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unrecognized file with no extension `%s'", filename ? filename : "");
    for (const ImportFormat& format : kImportFormats)
    {
        // The whole extension has to match, regardless of case, so ".JPG" finds ".jpg" and the
        // order of the table does not matter.
        if (!Internal::CompareNoCase(extension, format.m_extension))
            continue;
        // The image decoder reads no DDS, and a texture it cannot fill would load as an empty one.
        if (format.m_parse == nullptr)
            return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unsupported image format of asset file `%s': DDS textures are not imported",
                           filename);
        const ErrorCode code = (this->*format.m_parse)(filename);
        if (code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, format.m_callText);
        return ERROR_CODE_NONE;
    }
    return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unsupported file extension `%s' for asset file `%s'", extension, filename);
}

ErrorCode Scene::parseAudioStream(const char* filename)
{
    ObjectMetadata metadata;
    SDL_RWops* stream;
    if (const ErrorCode code = Internal::OpenNewAsset<Sound>(*this, filename, metadata, stream))
        return code;
    // Success without a stream means the file is already loaded, so there is nothing to import and
    // nothing to close.
    if (!stream)
        return ERROR_CODE_NONE;
    const ErrorCode code = Audio::ImportSoundStream(*this, stream, filename, metadata);
    // Closed whether or not the import succeeded, because OpenNewAsset left the stream to this
    // function.
    SDL_RWclose(stream);
    return code;
}

ErrorCode Scene::parseImageStream(const char* filename)
{
    ObjectMetadata metadata;
    SDL_RWops* stream;
    if (const ErrorCode code = Internal::OpenNewAsset<Texture>(*this, filename, metadata, stream))
        return code;
    if (!stream)
        return ERROR_CODE_NONE;

    // The texture is created before the file is read, so each later failure has to destroy it
    // again.
    const ObjectRef<Texture> texture = createObject<Texture>(nullptr, &Internal::FreeTextureImage);
    if (!texture.isValid())
    {
        SDL_RWclose(stream);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create texture object");
    }
    void* data = nullptr;
    UInt32 size = 0;
    const ErrorCode code = ReadImageStream(stream, filename, data, size);
    // Closing before the result is checked covers both outcomes with one call.
    SDL_RWclose(stream);
    if (code != ERROR_CODE_NONE)
    {
        destroyObject(texture);
        return code;
    }
    // The list takes over the buffer here, so it must not be freed in this function;
    // ReleasePendingImages does that.
    g_pendingImages.pushBack({texture, data, size, 1});
    setObjectMetadata(texture, metadata);
    return ERROR_CODE_NONE;
}

ErrorCode Scene::parseVideoStream(const char* filename)
{
    ObjectMetadata metadata;
    SDL_RWops* stream;
    if (const ErrorCode code = Internal::OpenNewAsset<Video>(*this, filename, metadata, stream))
        return code;
    if (!stream)
        return ERROR_CODE_NONE;
    // A video carries only its names: whatever plays it opens the file by its path.
    SDL_RWclose(stream);
    const ObjectRef<Video> video = createObject<Video>();
    if (!video.isValid())
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create video object");
    // The metadata includes the resolved path, by which a later import of the same file finds this
    // video.
    setObjectMetadata(video, metadata);
    return ERROR_CODE_NONE;
}
// Release callback for textures. The image data must come from the C heap, and clearing the
// pointer makes a repeated call harmless, since freeing null does nothing.
void Internal::FreeTextureImage(void* object, ObjectMetadata*, void*)
{
    Texture* texture = static_cast<Texture*>(object);
    std::free(texture->m_imageData);
    texture->m_imageData = nullptr;
}
// Has three outcomes: an error code with a null stream, success with a null stream when an object
// of type T already has this path, or success with an open stream that the caller must close.
template <typename T>
ErrorCode Internal::OpenNewAsset(Scene& scene, const char* filename, ObjectMetadata& metadata, SDL_RWops*& stream)
{
    stream = nullptr;
    if (!filename)
        return ERROR_CODE_INVALID_ARGUMENT;
    metadata = ResolveAssetPath(filename);
    const char* path = metadata.get(METADATA_KEY_PATH);
    SDL_RWops* opened = SDL_RWFromFile(path, "rb");
    if (!opened)
        return FW_FAIL(ERROR_CODE_CANNOT_ACQUIRE, "Unable to open file stream for `%s'", filename);
    // Compares resolved paths, so two spellings that resolve to different strings count as
    // different assets. Only objects of type T are searched.
    if (scene.findObjectByName<T>(METADATA_KEY_PATH, path).isValid())
    {
        SDL_RWclose(opened);
        return ERROR_CODE_NONE;
    }
    stream = opened;
    return ERROR_CODE_NONE;
}
// The template body is in this source file, so other source files can link only against the types
// instantiated here. A new asset type used elsewhere needs its own line.
template ErrorCode Internal::OpenNewAsset<Sound>(Scene&, const char*, ObjectMetadata&, SDL_RWops*&);
template ErrorCode Internal::OpenNewAsset<Texture>(Scene&, const char*, ObjectMetadata&, SDL_RWops*&);
template ErrorCode Internal::OpenNewAsset<Video>(Scene&, const char*, ObjectMetadata&, SDL_RWops*&);
template ErrorCode Internal::OpenNewAsset<LUT>(Scene&, const char*, ObjectMetadata&, SDL_RWops*&);

} // namespace Framework
