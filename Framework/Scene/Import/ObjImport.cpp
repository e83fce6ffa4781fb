/*
 * Turns a Wavefront OBJ model into scene objects. The model is parsed completely by ObjLoader
 * first, then textures, materials and meshes are created in that order, because each later kind
 * refers to the earlier one. Image bytes are only read into memory here and queued on
 * g_pendingImages, while vertices and indices are copied into the shared buffers of the
 * VertexDataStore. Every object gets the file's metadata plus its own name. Failing to open or
 * parse the model is an error; a texture, material or mesh that cannot be made only causes a
 * warning.
 */
#include "Framework/Hash.h"
#include "Framework/Internal/AssetPath.h"
#include "Framework/Map.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Import/ObjLoader.h"
#include "Framework/Scene/Scene.h"

#include <SDL2/SDL_rwops.h>

#include <cstdlib>
#include <string>

namespace Framework
{
namespace
{
using Framework::Internal::ObjLoader;

// Textures named by the materials of one import, by the HashName of the name as written.
using TextureMap = Map<UInt64, ObjectRef<Texture>>;

// Loads one image at most once per import: a name already in `textures` returns at once. A failed
// load is not entered there, so the next material with the same name tries again and warns again.
void LoadMaterialTexture(Scene& scene, const std::string& baseFolder, const std::string& name,
                         const ObjectMetadata& fileMetadata, TextureMap& textures)
{
    if (name.empty() || textures.count(HashName(name.c_str())) != 0)
        return;
    // Materials name their maps relative to the model's folder and may not leave it.
    const std::string path = baseFolder + name;
    SDL_RWops* stream = Framework::Internal::IsContainedRelativePath(name.c_str()) ? SDL_RWFromFile(path.c_str(), "rb") : nullptr;
    if (stream == nullptr)
    {
        FW_WARN("Unable to open image file `%s' (0x%x: %s)", name.c_str(), ERROR_CODE_CANNOT_ACQUIRE,
                GetErrorString(ERROR_CODE_CANNOT_ACQUIRE));
        return;
    }
    const ObjectRef<Texture> texture = scene.createObject<Texture>(nullptr, &Framework::Internal::FreeTextureImage);
    if (!texture.isValid())
    {
        FW_WARN("Unable to create texture object `%s' (0x%x: %s)", name.c_str(), ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        SDL_RWclose(stream);
        return;
    }
    // Each object works on its own copy of the file's metadata, so setting a name here does not
    // reach the next object.
    ObjectMetadata metadata = fileMetadata;
    metadata.set(METADATA_KEY_NAME, name.c_str());
    scene.setObjectMetadata(texture, metadata);

    const Sint64 size = SDL_RWseek(stream, 0, RW_SEEK_END);
    SDL_RWseek(stream, 0, RW_SEEK_SET);
    // The upper bound keeps the later cast to UInt32 lossless. When no memory is obtained `data`
    // stays null, and the test below stops before reading into it.
    void* data = size > 0 && size < 0xFFFFFFFF ? std::malloc(size_t(size)) : nullptr;
    // A file that arrives short is as unusable as one that cannot be held.
    if (data == nullptr || Framework::Internal::ReadStreamFully(stream, data, size_t(size)) != size_t(size))
    {
        std::free(data);
        // The texture object exists before its bytes are read, so this failure has to take it back
        // as well as free the buffer.
        scene.destroyObject(texture);
        const ErrorCode code = data == nullptr ? ERROR_CODE_OUT_OF_MEMORY : ERROR_CODE_INVALID_DATA;
        FW_WARN("Unable to load image file `%s' (0x%x: %s)", name.c_str(), code, GetErrorString(code));
        SDL_RWclose(stream);
        return;
    }
    SDL_RWclose(stream);
    // From here the queue entry holds the malloc'ed buffer, which is why this path does not free
    // it.
    g_pendingImages.pushBack({texture, data, static_cast<UInt32>(size), 1});
    textures[HashName(name.c_str())] = texture;
}

// Gives an empty reference for an empty name and for an image that failed to load, so callers test
// isValid().
ObjectRef<Texture> FindTexture(const TextureMap& textures, const std::string& name)
{
    const auto found = name.empty() ? textures.end() : textures.find(HashName(name.c_str()));
    return found != textures.end() ? found->second : ObjectRef<Texture>();
}

// Copies `count` elements into the store's buffer at `start` through a CPU-written staging buffer.
template <typename T>
bool Upload(Rendering::BufferBase& destination, UInt32 start, const T* elements, UInt32 count)
{
    Rendering::StorageBuffer<T> staging;
    if (staging.create(count, Rendering::CPU_ACCESS_MODE_WRITE, elements) != ERROR_CODE_NONE)
        return false;
    const ErrorCode code = Rendering::RenderInterface::Copy(destination, start, staging, 0, count);
    // The staging buffer is destroyed whether or not the copy succeeded; only a failed create
    // returns earlier.
    staging.destroy();
    return code == ERROR_CODE_NONE;
}
} // namespace

// Imports the model in `filename` into this scene. Success means the file was opened and parsed;
// single objects may still have been left out with a warning.
ErrorCode Scene::parseObjStream(const char* filename)
{
    if (filename == nullptr)
        return ERROR_CODE_INVALID_ARGUMENT;
    const ObjectMetadata fileMetadata = ResolveAssetPath(filename);
    const std::string path = fileMetadata.get(METADATA_KEY_PATH);
    SDL_RWops* stream = SDL_RWFromFile(path.c_str(), "rb");
    if (stream == nullptr)
        return FW_FAIL(ERROR_CODE_CANNOT_ACQUIRE, "Unable to open file stream for `%s'", filename);

    const size_t separator = path.find_last_of("\\/");
    // The folder keeps a trailing slash because names are appended to it directly:
    // "models/house/a.obj" gives "models/house/", and a bare "a.obj" gives "./".
    const std::string baseFolder =
        separator == std::string::npos || separator == 0 ? std::string("./") : path.substr(0, separator) + "/";
    ObjLoader loader;
    if (const ErrorCode code = loader.parse(stream, baseFolder.c_str()))
    {
        SDL_RWclose(stream);
        return FW_FAIL(code, "Unable to parse `%s'", filename);
    }
    // The loader now holds everything in its own arrays, so the stream is no longer needed.
    SDL_RWclose(stream);

    // All images are loaded before the first material is made, so two materials naming the same
    // file share one Texture.
    TextureMap textures;
    for (const ObjLoader::MaterialDefinition& definition : loader.m_materials)
        for (const std::string& name : definition.m_textures)
            LoadMaterialTexture(*this, baseFolder, name, fileMetadata, textures);

    Vector<ObjectRef<Material>> materials;
    for (const ObjLoader::MaterialDefinition& definition : loader.m_materials)
    {
        const ObjectRef<Material> material = createObject<Material>();
        if (!material.isValid())
        {
            FW_WARN("Unable to create material object (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                    GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
            // Stopping, rather than skipping one, keeps materials[i] matched to
            // loader.m_materials[i]. Groups refer to materials by that index.
            break;
        }
        Material& record = *material.get();
        // The order must be that of the loader's texture slots, which kTextureKeys in
        // ObjLoader.cpp defines; swapping two entries would put images in the wrong maps.
        ObjectRef<Texture>* maps[ObjLoader::TEXTURE_SLOT_COUNT] = {&record.m_albedoMap, &record.m_emissivityMap,
                                                                  &record.m_metallicityMap, &record.m_roughnessMap,
                                                                  &record.m_normalMap, &record.m_aoMap};
        for (UInt32 slot = 0; slot < ObjLoader::TEXTURE_SLOT_COUNT; ++slot)
            if (const ObjectRef<Texture> texture = FindTexture(textures, definition.m_textures[slot]); texture.isValid())
                *maps[slot] = texture;
        // A map replaces the constant instead of being tinted by it. With Kd 0.5 0.5 0.5 and a
        // loaded map_Kd the albedo is 1; if the image failed to load, the 0.5 values are kept.
        record.m_albedo = record.m_albedoMap.isValid() ? glm::vec3(1.0f) : definition.m_Kd;
        record.m_emissivity = record.m_emissivityMap.isValid() ? glm::vec3(1.0f) : definition.m_Ke;
        record.m_metallicity = record.m_metallicityMap.isValid() ? 1.0f : definition.m_Pm;
        record.m_roughness = record.m_roughnessMap.isValid() ? 1.0f : definition.m_Pr;
        // The asset finds what to release by the file name in the metadata.
        ObjectMetadata metadata = fileMetadata;
        metadata.set(METADATA_KEY_NAME, definition.m_name.c_str());
        setObjectMetadata(material, metadata);
        materials.pushBack(material);
    }

    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    for (const ObjLoader::NamedGroup* group = loader.m_groups; group != nullptr; group = group->m_next)
    {
        if (group->m_indexCount == 0 || group->m_vertexCount == 0)
            continue;
        const char* name = group->m_name.c_str();
        UInt32 firstIndex = 0, baseVertex = 0;
        // Without a store each group that has faces ends up here, is warned about and skipped.
        if (store == nullptr || !store->allocateIndices(group->m_indexCount, firstIndex))
        {
            FW_WARN("Unable to allocate index block of size %u for mesh `%s' (0x%x: %s)", group->m_indexCount, name,
                    ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
            continue;
        }
        if (!store->allocateVertices(group->m_vertexCount, baseVertex))
        {
            // The index block was already taken for this group and has no mesh to hold it yet, so
            // it is returned by hand.
            store->freeIndices(firstIndex);
            FW_WARN("Unable to allocate vertex block of size %u for mesh `%s' (0x%x: %s)", group->m_vertexCount, name,
                    ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
            continue;
        }
        // Once the mesh exists, ReleaseMeshStorage goes with it, so the upload failure below
        // destroys the mesh and does not free the two blocks itself.
        const ObjectRef<Mesh> mesh = createObject<Mesh>(nullptr, &ReleaseMeshStorage);
        if (!mesh.isValid())
        {
            store->freeIndices(firstIndex);
            store->freeVertices(baseVertex);
            FW_WARN("Unable to allocate mesh object `%s' (0x%x: %s)", name, ERROR_CODE_OUT_OF_MEMORY,
                    GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
            break;
        }
        Mesh& record = *mesh.get();
        // The blocks are recorded before the upload, so a mesh destroyed after a failed copy
        // already carries them.
        record.m_firstIndex = firstIndex;
        record.m_baseVertex = baseVertex;
        record.m_indexCount = group->m_indexCount;
        record.m_vertexCount = group->m_vertexCount;
        // A group without a material has -1, and an index past the end occurs when material
        // creation stopped early. Both leave the mesh's material reference as it was created.
        if (group->m_material >= 0 && UInt32(group->m_material) < materials.size())
            record.m_material = materials[UInt32(group->m_material)];
        record.m_renderPass = Rendering::RenderPass::GetDefaultRenderPassIndex();
        record.m_boundsMin = group->m_boundsMin;
        record.m_boundsMax = group->m_boundsMax;

        // Indices stay local to the group: draws add the base vertex.
        if (!Upload(*store->m_indexBuffer, firstIndex, loader.m_indices.data() + group->m_firstIndex, group->m_indexCount) ||
            !Upload(*store->m_vertexBuffer, baseVertex, loader.m_vertices.data() + group->m_firstVertex,
                    group->m_vertexCount))
        {
            destroyObject(mesh);
            FW_WARN("Unable to allocate %u indices and/or %u vertices for obj mesh upload (0x%x: %s)",
                    group->m_indexCount, group->m_vertexCount, ERROR_CODE_OUT_OF_MEMORY,
                    GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
            continue;
        }
        ObjectMetadata metadata = fileMetadata;
        metadata.set(METADATA_KEY_NAME, name);
        setObjectMetadata(mesh, metadata);
    }
    return ERROR_CODE_NONE;
}
} // namespace Framework
