#include "Framework/Scene/Import/GltfImport.h"

#include "Framework/BlockPool.h"
#include "Framework/Internal/AssetPath.h"
#include "Framework/Map.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Import/GltfAccessorReader.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/Skinning.h"

#include <SDL2/SDL_rwops.h>
#include <glm/geometric.hpp>
#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace Framework
{
namespace Internal
{
namespace
{
using Rendering::Vertex;
using Rendering::VertexSkin;

constexpr UInt32 kUnmapped = 0xFFFFFFFFu;

// The second coordinate pair repeats the first, as every importer of the engine writes it:
// "TEXCOORD_1" of a file is not read.
Vertex MakeVertex(const glm::vec3& position, float w, const glm::vec3& normal, const glm::vec2& uv)
{
    return {{position.x, position.y, position.z, w}, {normal.x, normal.y, normal.z, 0.0f}, {uv.x, uv.y}, {uv.x, uv.y}};
}

struct TargetReaders
{
    AccessorReader m_position;
    AccessorReader m_normal;
    AccessorReader m_uv;
};

bool HasElements(const tinygltf::Model& model, Int32 accessor)
{
    return accessor >= 0 && (size_t(accessor) >= model.accessors.size() || model.accessors[size_t(accessor)].count != 0);
}

UInt64 SparseElementCount(const tinygltf::Model& model, Int32 accessor)
{
    if (accessor < 0 || size_t(accessor) >= model.accessors.size() || !model.accessors[size_t(accessor)].sparse.isSparse)
        return 0;
    return model.accessors[size_t(accessor)].count;
}

UInt64 SparseElementCount(const tinygltf::Model& model, const std::map<std::string, int>& attributes, const char* name)
{
    const auto found = attributes.find(name);
    return found != attributes.end() ? SparseElementCount(model, found->second) : 0;
}

AccessorReader AttributeReader(const tinygltf::Model& model, const std::map<std::string, int>& attributes, const char* name)
{
    const auto found = attributes.find(name);
    return makeAccessorReader(model, found != attributes.end() ? found->second : -1);
}
} // namespace

GltfPrimitiveStatus BuildGltfPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                                       GltfPrimitiveGeometry& geometry, UInt64* budget)
{
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES)
        return GLTF_PRIMITIVE_NOT_TRIANGLES;
    // Sparse readers hold a remap entry per element, whether or not bytes back it: bound what
    // one primitive's readers may hold before making any of them.
    UInt64 sparseElements = SparseElementCount(model, primitive.indices);
    for (const char* name : {"POSITION", "NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"})
    {
        sparseElements += SparseElementCount(model, primitive.attributes, name);
        for (const std::map<std::string, int>& target : primitive.targets)
            sparseElements += SparseElementCount(model, target, name);
    }
    // Primitives may all name the same large accessors: the import as a whole is bounded too.
    if (sparseElements > kMaxGltfSparseElements || (budget != nullptr && sparseElements > *budget))
        return GLTF_PRIMITIVE_TOO_LARGE;
    const AccessorReader indices = makeAccessorReader(model, primitive.indices);
    const AccessorReader positions = AttributeReader(model, primitive.attributes, "POSITION");
    const AccessorReader normals = AttributeReader(model, primitive.attributes, "NORMAL");
    const AccessorReader uvs = AttributeReader(model, primitive.attributes, "TEXCOORD_0");
    const AccessorReader joints = AttributeReader(model, primitive.attributes, "JOINTS_0");
    const AccessorReader weights = AttributeReader(model, primitive.attributes, "WEIGHTS_0");
    // An index list or position list that the file names but that fails the reader's checks
    // (past its buffer, invalid types) would read as absent: refuse the primitive instead of
    // drawing something else from it.
    const auto position = primitive.attributes.find("POSITION");
    if ((positions.isEmpty() && position != primitive.attributes.end() && HasElements(model, position->second)) ||
        (indices.isEmpty() && HasElements(model, primitive.indices)))
        return GLTF_PRIMITIVE_BAD_ACCESSOR;
    if (positions.isEmpty())
        return GLTF_PRIMITIVE_EMPTY;

    const UInt32 count = indices.isEmpty() ? positions.m_count : indices.m_count;
    const UInt32 positionCount = positions.m_count;
    // Vertices never outnumber the elements walked nor the positions.
    const UInt64 vertexBound = std::min(count, positionCount);
    const UInt64 targetCount = primitive.targets.size();
    if (count > kMaxGltfPrimitiveElements || vertexBound * targetCount > kMaxGltfMorphRecords)
        return GLTF_PRIMITIVE_TOO_LARGE;
    if (budget != nullptr)
    {
        const UInt64 cost = sparseElements + UInt64(count) * (1 + targetCount);
        if (cost > *budget)
            return GLTF_PRIMITIVE_TOO_LARGE;
        *budget -= cost;
    }
    Vector<TargetReaders> targets;
    if (!targets.resize(static_cast<UInt32>(targetCount)))
        return GLTF_PRIMITIVE_TOO_LARGE;
    for (UInt32 t = 0; t < targets.size(); ++t)
    {
        targets[t].m_position = AttributeReader(model, primitive.targets[t], "POSITION");
        targets[t].m_normal = AttributeReader(model, primitive.targets[t], "NORMAL");
        targets[t].m_uv = AttributeReader(model, primitive.targets[t], "TEXCOORD_0");
    }
    const bool skinned = !joints.isEmpty() && !weights.isEmpty();


    // New index of each glTF vertex, in a flat table: indices are checked against the
    // positions, so the table is as long as the position list.
    Vector<UInt32> remap;
    Vector<Vertex> deltas; // vertex after vertex while walking
    if (!remap.resize(positionCount) || !geometry.m_indices.reserve(count) ||
        !geometry.m_vertices.reserve(static_cast<UInt32>(vertexBound)) ||
        (skinned && !geometry.m_skins.reserve(static_cast<UInt32>(vertexBound))) ||
        !deltas.reserve(static_cast<UInt32>(vertexBound * targetCount)))
        return GLTF_PRIMITIVE_TOO_LARGE;
    std::fill(remap.begin(), remap.end(), kUnmapped);

    const glm::vec2 zero2(0.0f);
    const glm::vec3 zero3(0.0f);
    for (UInt32 j = 0; j < count; ++j)
    {
        const UInt32 k = indices.readIndex(j, j);
        if (k >= positionCount)
            return GLTF_PRIMITIVE_BAD_INDEX;
        UInt32& mapped = remap[k];
        if (mapped == kUnmapped)
        {
            mapped = geometry.m_vertices.size();
            const glm::vec3 position = positions.readVec3(k, zero3);
            geometry.m_vertices.pushBack(MakeVertex(position, 1.0f, normals.readVec3(k, zero3), uvs.readVec2(k, zero2)));
            if (mapped == 0)
                geometry.m_boundsMin = geometry.m_boundsMax = position;
            geometry.m_boundsMin = glm::min(geometry.m_boundsMin, position);
            geometry.m_boundsMax = glm::max(geometry.m_boundsMax, position);
            if (skinned)
            {
                const glm::uvec4 joint = joints.readUVec4(k, glm::uvec4(0u));
                const glm::vec4 weight = weights.readVec4(k, glm::vec4(0.0f));
                double w[4], sum = 0.0;
                for (int c = 0; c < 4; ++c)
                {
                    w[c] = std::max(0.0f, weight[c]); // NaN becomes 0 as well
                    sum += w[c];
                }
                VertexSkin skin = {{joint.x, joint.y, joint.z, joint.w}, {}};
                for (int c = 0; c < 4; ++c)
                    skin.m_weights[c] = static_cast<float>(sum > 0.0 ? w[c] / sum : w[c]);
                geometry.m_skins.pushBack(skin);
            }
            for (const TargetReaders& target : targets)
                deltas.pushBack(MakeVertex(target.m_position.readVec3(k, zero3), 1.0f, target.m_normal.readVec3(k, zero3),
                                           target.m_uv.readVec2(k, zero2)));
        }
        geometry.m_indices.pushBack(mapped);
    }
    const UInt32 vertexCount = geometry.m_vertices.size();
    if (geometry.m_indices.isEmpty() || vertexCount == 0)
        return GLTF_PRIMITIVE_EMPTY;

    if (normals.isEmpty())
    {
        // Flat normals per complete triangle; a vertex shared by several keeps the last one's.
        // A degenerate triangle has no direction to give and leaves its vertices alone.
        for (UInt32 i = 0; i + 2 < geometry.m_indices.size(); i += 3)
        {
            Vertex* v[3] = {&geometry.m_vertices[geometry.m_indices[i]], &geometry.m_vertices[geometry.m_indices[i + 1]],
                            &geometry.m_vertices[geometry.m_indices[i + 2]]};
            const glm::vec3 p0(v[0]->m_position[0], v[0]->m_position[1], v[0]->m_position[2]);
            const glm::vec3 p1(v[1]->m_position[0], v[1]->m_position[1], v[1]->m_position[2]);
            const glm::vec3 p2(v[2]->m_position[0], v[2]->m_position[1], v[2]->m_position[2]);
            const glm::vec3 normal = glm::cross(p1 - p0, p2 - p0);
            const float length = glm::length(normal);
            if (!(length > 0.0f) || !std::isfinite(length))
                continue;
            for (Vertex* vertex : v)
            {
                vertex->m_normal[0] = normal.x / length;
                vertex->m_normal[1] = normal.y / length;
                vertex->m_normal[2] = normal.z / length;
            }
        }
    }

    geometry.m_targetCount = targets.size();
    if (geometry.m_targetCount != 0)
    {
        if (!geometry.m_deltas.resize(deltas.size()))
            return GLTF_PRIMITIVE_TOO_LARGE;
        for (UInt32 v = 0; v < vertexCount; ++v)
            for (UInt32 t = 0; t < geometry.m_targetCount; ++t)
                geometry.m_deltas[t * vertexCount + v] = deltas[v * geometry.m_targetCount + t];
    }
    return GLTF_PRIMITIVE_BUILT;
}

bool IsGltfJsonNestingWithin(const char* text, size_t size, UInt32 maxDepth)
{
    UInt32 depth = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

namespace
{
// The file part of a name: after the later of its last '/' and last '\\'.
const char* FilePart(const char* name)
{
    const char* slash = std::strrchr(name, '/');
    const char* backslash = std::strrchr(name, '\\');
    const char* separator = slash > backslash ? slash : backslash;
    return separator != nullptr ? separator + 1 : name;
}

// The file system the glTF library sees: external buffers and images are found only inside
// the model's folder, whatever their URIs say.
struct ContainedFileSystem
{
    std::string m_prefix; // the model's folder with its trailing '/', or empty for the working folder
};

// The stream of a file inside the model's folder; null for any other path or a file that does not open.
SDL_RWops* OpenContainedFile(const std::string& path, void* userData)
{
    const ContainedFileSystem& fs = *static_cast<const ContainedFileSystem*>(userData);
    if (path.compare(0, fs.m_prefix.size(), fs.m_prefix) != 0 || !IsContainedRelativePath(path.c_str() + fs.m_prefix.size()))
        return nullptr;
    return SDL_RWFromFile(path.c_str(), "rb");
}

// The whole stream, which is closed; false when it cannot be read in full.
bool ReadWholeStream(SDL_RWops* stream, std::vector<unsigned char>& bytes)
{
    const Sint64 size = SDL_RWsize(stream);
    bool read = size >= 0 && UInt64(size) < UInt64(UINT_MAX);
    if (read)
    {
        bytes.resize(size_t(size));
        read = ReadStreamFully(stream, bytes.data(), bytes.size()) == bytes.size();
    }
    SDL_RWclose(stream);
    return read;
}

bool ContainedFileExists(const std::string& path, void* userData)
{
    SDL_RWops* stream = OpenContainedFile(path, userData);
    if (stream != nullptr)
        SDL_RWclose(stream);
    return stream != nullptr;
}

std::string KeepFilePath(const std::string& path, void*) { return path; }

bool ReadContainedFile(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* userData)
{
    SDL_RWops* stream = OpenContainedFile(path, userData);
    if (stream == nullptr || !ReadWholeStream(stream, *out))
    {
        *error += stream == nullptr ? "outside the model's folder or not found" : "cannot be read";
        return false;
    }
    return true;
}

bool RefuseFileWrite(std::string* error, const std::string&, const std::vector<unsigned char>&, void*)
{
    *error += "the importer writes no files";
    return false;
}

struct ImageLoaderData
{
    Scene* m_scene;
    const ObjectMetadata* m_fileMetadata;
    const tinygltf::Model* m_model;
    Map<Int32, ObjectRef<Texture>>* m_images;
};

bool LoadGltfImage(tinygltf::Image* image, const int imageIndex, std::string*, std::string*, int, int,
                   const unsigned char* bytes, int size, void* userData)
{
    if (image == nullptr)
        return false;
    const ImageLoaderData& data = *static_cast<const ImageLoaderData*>(userData);
    if (data.m_images->count(imageIndex) != 0)
        return true;
    // The library hands over a buffer view's bytes without checking that the view lies inside
    // its buffer: such an image is skipped, its bytes never read.
    if (image->bufferView >= 0)
    {
        const tinygltf::BufferView& view = data.m_model->bufferViews[size_t(image->bufferView)];
        const size_t bufferSize = data.m_model->buffers[size_t(view.buffer)].data.size();
        if (view.byteOffset > bufferSize || view.byteLength > bufferSize - view.byteOffset || view.byteLength > INT_MAX)
        {
            FW_WARN("Image %d lies outside its buffer (0x%x: %s)", imageIndex, ERROR_CODE_INVALID_DATA,
                    GetErrorString(ERROR_CODE_INVALID_DATA));
            return true;
        }
    }

    // The library keeps the URI of external images only, never a data URI.
    const std::string name = !image->uri.empty()   ? std::string(FilePart(image->uri.c_str()))
                             : !image->name.empty() ? image->name
                                                    : std::string("<untitled>");
    Scene& scene = *data.m_scene;
    const ObjectRef<Texture> texture = CreateImportedObject<Texture>(scene, "texture", name.c_str(), true, &FreeTextureImage);
    if (!texture.isValid())
        return true;
    ObjectMetadata metadata = *data.m_fileMetadata;
    metadata.set(METADATA_KEY_NAME, name.c_str());
    scene.setObjectMetadata(texture, metadata);
    if (bytes != nullptr && size > 0)
        if (void* copy = std::malloc(size_t(size)))
        {
            std::memcpy(copy, bytes, size_t(size));
            g_pendingImages.pushBack({texture, copy, UInt32(size), 0});
        }
    (*data.m_images)[imageIndex] = texture;
    return true;
}

// A parameter of the material's own or additional values: an array of numbers (missing
// components 1) or one number repeated.
bool FindMaterialFactor(const tinygltf::Material& material, const char* name, glm::vec4& factor)
{
    for (const tinygltf::ParameterMap* values : {&material.values, &material.additionalValues})
    {
        const auto found = values->find(name);
        if (found == values->end())
            continue;
        const tinygltf::Parameter& parameter = found->second;
        if (!parameter.number_array.empty())
        {
            for (UInt32 c = 0; c < 4; ++c)
                factor[c] = c < parameter.number_array.size() ? float(parameter.number_array[c]) : 1.0f;
            return true;
        }
        if (parameter.has_number_value)
        {
            factor = glm::vec4(float(parameter.number_value));
            return true;
        }
        return false;
    }
    return false;
}

// The texture index of a texture parameter; -1 when absent or using another coordinate set.
Int32 FindMaterialTexture(const tinygltf::Material& material, const char* name)
{
    for (const tinygltf::ParameterMap* values : {&material.values, &material.additionalValues})
    {
        const auto found = values->find(name);
        if (found == values->end())
            continue;
        const std::map<std::string, double>& members = found->second.json_double_value;
        const auto index = members.find("index");
        const auto texCoord = members.find("texCoord");
        if (index == members.end() || (texCoord != members.end() && texCoord->second != 0.0))
            return -1;
        return index->second >= 0.0 && index->second < 2147483647.0 ? Int32(index->second) : -1;
    }
    return -1;
}

void ImportMaterials(GltfImportContext& context)
{
    const std::vector<tinygltf::Material>& materials = context.m_model.materials;
    context.m_materials.resize(UInt32(materials.size()));
    for (UInt32 i = 0; i < materials.size(); ++i)
    {
        const tinygltf::Material& source = materials[i];
        const ObjectRef<Material> material = CreateImportedObject<Material>(context.m_scene, "material", source.name.c_str());
        if (!material.isValid())
            break;
        Material& record = *material.get();
        glm::vec4 factor(1.0f);
        const bool hasBaseColor = FindMaterialFactor(source, "baseColorFactor", factor);
        record.m_albedo = hasBaseColor ? glm::vec3(factor) : glm::vec3(1.0f);
        if (hasBaseColor)
            record.m_opacity = factor.w;
        record.m_emissivity = FindMaterialFactor(source, "emissiveFactor", factor) ? glm::vec3(factor) : glm::vec3(0.0f);
        record.m_metallicity = FindMaterialFactor(source, "metallicFactor", factor) ? factor.x : 1.0f;
        record.m_roughness = FindMaterialFactor(source, "roughnessFactor", factor) ? factor.x : 1.0f;
        record.setFlag(1, true);
        record.setFlag(0, source.doubleSided);

        const std::pair<const char*, ObjectRef<Texture>*> maps[] = {
            {"baseColorTexture", &record.m_albedoMap},        {"emissiveTexture", &record.m_emissivityMap},
            {"metallicRoughnessTexture", &record.m_roughnessMap}, {"normalTexture", &record.m_normalMap},
            {"occlusionTexture", &record.m_aoMap}};
        for (const auto& [name, map] : maps)
        {
            const Int32 texture = FindMaterialTexture(source, name);
            if (texture >= 0 && UInt32(texture) < context.m_textures.size() && context.m_textures[UInt32(texture)].isValid())
                *map = context.m_textures[UInt32(texture)];
        }
        context.m_scene.setObjectMetadata(material, context.namedMetadata(source.name.c_str()));
        context.m_materials[i] = material;
    }
}

template <typename T>
bool CreateStaging(Rendering::StorageBuffer<T>& staging, UInt32 count)
{
    return count == 0 || staging.create(count, Rendering::CPU_ACCESS_MODE_WRITE) == ERROR_CODE_NONE;
}

template <typename T>
void StageAndCopy(Rendering::BufferBase& destination, UInt32 start, Rendering::StorageBuffer<T>& staging,
                  const Vector<T>& elements)
{
    if (elements.isEmpty())
        return;
    std::memcpy(staging.m_mappedData, elements.data(), size_t(elements.size()) * sizeof(T));
    Rendering::RenderInterface::Copy(destination, start, staging, 0, elements.size());
}

// Blocks of one primitive in the vertex data store; frees whatever it holds unless released.
struct PrimitiveBlocks
{
    Rendering::VertexDataStore& m_store;
    UInt32 m_index = ImportedPrimitive::NO_BLOCK;
    UInt32 m_vertex = ImportedPrimitive::NO_BLOCK;
    UInt32 m_skin = ImportedPrimitive::NO_BLOCK;
    UInt32 m_morph = ImportedPrimitive::NO_BLOCK;
    bool m_kept = false;

    ~PrimitiveBlocks()
    {
        if (m_kept)
            return;
        if (m_index != ImportedPrimitive::NO_BLOCK)
            m_store.freeIndices(m_index);
        if (m_vertex != ImportedPrimitive::NO_BLOCK)
            m_store.freeVertices(m_vertex);
        if (m_skin != ImportedPrimitive::NO_BLOCK)
            m_store.freeSkins(m_skin);
        if (m_morph != ImportedPrimitive::NO_BLOCK)
            m_store.freeVertices(m_morph);
    }

    bool allocate(const GltfPrimitiveGeometry& geometry)
    {
        const UInt32 vertexCount = geometry.m_vertices.size();
        if (!m_store.allocateIndices(geometry.m_indices.size(), m_index) ||
            !m_store.allocateVertices(vertexCount, m_vertex))
            return false;
        // Skin and morph starts carry the claim flag in bit 31, so they must stay below it.
        if (!geometry.m_skins.isEmpty() &&
            (!m_store.allocateSkins(vertexCount, m_skin) || m_skin >= ImportedPrimitive::CLAIM_BIT - 1))
            return false;
        if (!geometry.m_deltas.isEmpty() &&
            (!m_store.allocateVertices(geometry.m_deltas.size(), m_morph) || m_morph >= ImportedPrimitive::CLAIM_BIT - 1))
            return false;
        return true;
    }
};

// Uploads one built primitive through staging buffers into the store's shared buffers.
bool UploadPrimitive(Rendering::VertexDataStore& store, const GltfPrimitiveGeometry& geometry, ImportedPrimitive& out)
{
    PrimitiveBlocks blocks{store};
    if (!blocks.allocate(geometry))
        return false; // the store reports its own failures

    // Released when the primitive is done (the buffers' destructors).
    Rendering::StorageBuffer<VertexSkin> skinStaging;
    Rendering::StorageBuffer<UInt32> indexStaging;
    Rendering::StorageBuffer<Vertex> vertexStaging;
    Rendering::StorageBuffer<Vertex> deltaStaging;
    if (!CreateStaging(skinStaging, geometry.m_skins.size()) || !CreateStaging(indexStaging, geometry.m_indices.size()) ||
        !CreateStaging(vertexStaging, geometry.m_vertices.size()) || !CreateStaging(deltaStaging, geometry.m_deltas.size()))
    {
        FW_WARN("Unable to allocate %u indices and/or %u vertices for glTF mesh upload (0x%x: %s)",
                geometry.m_indices.size(), geometry.m_vertices.size(), ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return false;
    }
    StageAndCopy(*store.m_skinBuffer, blocks.m_skin, skinStaging, geometry.m_skins);
    StageAndCopy(*store.m_indexBuffer, blocks.m_index, indexStaging, geometry.m_indices);
    StageAndCopy(*store.m_vertexBuffer, blocks.m_morph, deltaStaging, geometry.m_deltas);
    StageAndCopy(*store.m_vertexBuffer, blocks.m_vertex, vertexStaging, geometry.m_vertices);

    out.m_indexStart = blocks.m_index;
    out.m_vertexStart = blocks.m_vertex;
    out.m_skinStart = blocks.m_skin != ImportedPrimitive::NO_BLOCK ? blocks.m_skin | ImportedPrimitive::CLAIM_BIT
                                                                   : ImportedPrimitive::NO_BLOCK;
    out.m_morphStart = blocks.m_morph != ImportedPrimitive::NO_BLOCK ? blocks.m_morph | ImportedPrimitive::CLAIM_BIT
                                                                     : ImportedPrimitive::NO_BLOCK;
    out.m_indexCount = geometry.m_indices.size();
    out.m_vertexCount = geometry.m_vertices.size();
    out.m_targetCount = geometry.m_targetCount;
    out.m_boundsMin = geometry.m_boundsMin;
    out.m_boundsMax = geometry.m_boundsMax;
    blocks.m_kept = true;
    return true;
}

void ImportPrimitives(GltfImportContext& context)
{
    const std::vector<tinygltf::Mesh>& meshes = context.m_model.meshes;
    context.m_meshes.resize(UInt32(meshes.size()));
    context.m_warned = false;
    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    const Vector<UInt32> jointLimits = GetGltfMeshJointLimits(context);
    bool warnedJoints = false;
    UInt64 budget = kMaxGltfImportElements;
    for (UInt32 m = 0; m < meshes.size(); ++m)
    {
        const tinygltf::Mesh& mesh = meshes[m];
        const std::string meshName = mesh.name.empty() ? std::string("<untitled>") : mesh.name;
        for (UInt32 p = 0; p < mesh.primitives.size(); ++p)
        {
            const tinygltf::Primitive& primitive = mesh.primitives[p];
            GltfPrimitiveGeometry geometry;
            switch (BuildGltfPrimitive(context.m_model, primitive, geometry, &budget))
            {
            case GLTF_PRIMITIVE_BUILT:
                break;
            case GLTF_PRIMITIVE_NOT_TRIANGLES:
                if (!context.m_warned)
                    FW_WARN("Only triangle meshes are supported; couldn't load `%s' correctly (0x%x: %s)",
                            context.m_fileName.c_str(), ERROR_CODE_INVALID_OPERATION,
                            GetErrorString(ERROR_CODE_INVALID_OPERATION));
                context.m_warned = true;
                continue;
            case GLTF_PRIMITIVE_EMPTY:
                continue;
            case GLTF_PRIMITIVE_BAD_ACCESSOR:
                FW_WARN("glTF mesh `%s' primitive %u reads positions or indices outside their buffers; skipped (0x%x: %s)",
                        meshName.c_str(), p, ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
                continue;
            case GLTF_PRIMITIVE_BAD_INDEX:
                FW_WARN("glTF mesh `%s' primitive %u has an index beyond its positions; skipped (0x%x: %s)",
                        meshName.c_str(), p, ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
                continue;
            case GLTF_PRIMITIVE_TOO_LARGE:
                FW_WARN("glTF mesh `%s' primitive %u is too large to import; skipped (0x%x: %s)", meshName.c_str(), p,
                        ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
                continue;
            }
            if (!geometry.m_skins.isEmpty() &&
                ClampSkinJoints(geometry.m_skins.data(), geometry.m_skins.size(), jointLimits[m]) != 0 && jointLimits[m] != 0 &&
                !warnedJoints)
            {
                FW_WARN("glTF mesh `%s' names joints its skin does not have; they get no weight (0x%x: %s)",
                        meshName.c_str(), ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
                warnedJoints = true;
            }
            ImportedPrimitive imported;
            if (store == nullptr || !UploadPrimitive(*store, geometry, imported))
                continue;
            imported.m_name = p == 0 ? meshName : meshName + "." + std::to_string(p);
            if (primitive.material >= 0 && UInt32(primitive.material) < context.m_materials.size())
                imported.m_material = context.m_materials[UInt32(primitive.material)];
            imported.m_useCount = BlockPool<UInt32>::New(0u);
            context.m_meshes[m].pushBack(std::move(imported));
        }
    }
}

void ImportCameras(GltfImportContext& context)
{
    const std::vector<tinygltf::Camera>& cameras = context.m_model.cameras;
    context.m_cameras.resize(UInt32(cameras.size()));
    for (UInt32 i = 0; i < cameras.size(); ++i)
    {
        const tinygltf::Camera& source = cameras[i];
        if (source.type != "perspective")
            continue;
        const ObjectRef<Camera> camera = CreateImportedObject<Camera>(context.m_scene, "camera", source.name.c_str());
        if (!camera.isValid())
            break;
        Camera& record = *camera.get();
        record.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
        record.setFlag(0, true);
        record.setFlag(2, true);
        // A file's zero, negative or non-finite values would divide by zero in the projection:
        // such a camera keeps the defaults.
        const auto usable = [](double value) { return value > 0.0 && value < 1.0e30; };
        if (usable(source.perspective.aspectRatio))
            record.m_aspectRatio = float(source.perspective.aspectRatio);
        if (usable(source.perspective.yfov) && source.perspective.yfov < 3.14159)
            record.m_fieldOfView = float(source.perspective.yfov);
        context.m_scene.setObjectMetadata(camera, context.namedMetadata(source.name.c_str()));
        context.m_cameras[i] = camera;
    }
    context.m_unclaimedCameras.resize(context.m_cameras.size());
    for (UInt32 i = 0; i < context.m_cameras.size(); ++i)
        context.m_unclaimedCameras[i] = context.m_cameras[i];
}

// Geometry that no Mesh took goes back to the store; blocks still flagged unclaimed too.
void ReleaseUnusedGeometry(GltfImportContext& context)
{
    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    for (Vector<ImportedPrimitive>& primitives : context.m_meshes)
        for (ImportedPrimitive& primitive : primitives)
        {
            const bool unused = *primitive.m_useCount == 0;
            if (store != nullptr)
            {
                if (primitive.m_skinStart != ImportedPrimitive::NO_BLOCK && (unused || primitive.m_skinStart & ImportedPrimitive::CLAIM_BIT))
                    store->freeSkins(primitive.m_skinStart & ~ImportedPrimitive::CLAIM_BIT);
                if (primitive.m_morphStart != ImportedPrimitive::NO_BLOCK && (unused || primitive.m_morphStart & ImportedPrimitive::CLAIM_BIT))
                    store->freeVertices(primitive.m_morphStart & ~ImportedPrimitive::CLAIM_BIT);
                if (unused)
                {
                    store->freeIndices(primitive.m_indexStart);
                    store->freeVertices(primitive.m_vertexStart);
                }
            }
            if (unused)
                BlockPool<UInt32>::Delete(primitive.m_useCount);
        }
    for (const ObjectRef<Camera>& camera : context.m_unclaimedCameras)
        if (camera.isValid())
            context.m_scene.destroyObject(camera);
}

// The model's JSON text: the whole file, or a binary container's first chunk.
// The JSON of the file: all of a text file, the first chunk of a binary one (empty when there
// is none; the library refuses such a file).
std::string_view JsonPart(const std::vector<unsigned char>& bytes, bool binary)
{
    const char* text = reinterpret_cast<const char*>(bytes.data());
    if (!binary)
        return {text, bytes.size()};
    if (bytes.size() < 20)
        return {};
    UInt32 chunkLength;
    std::memcpy(&chunkLength, bytes.data() + 12, 4);
    return {text + 20, std::min<size_t>(bytes.size() - 20, chunkLength)};
}

bool IsJsonNestingAcceptable(std::string_view json)
{
    return IsGltfJsonNestingWithin(json.data(), json.size(), kMaxGltfJsonDepth);
}

// The first extension the file requires, or none: the importer reads no extension. Looked up
// before the library parses the file, which refuses what such extensions carry (accessors
// whose data sits in a compressed stream, say) with a message about an accessor instead.
std::string FirstRequiredExtension(std::string_view json)
{
    const nlohmann::json document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!document.is_object())
        return {};
    const auto required = document.find("extensionsRequired");
    if (required == document.end() || !required->is_array() || required->empty())
        return {};
    return required->front().is_string() ? required->front().get<std::string>() : std::string("<unnamed>");
}
} // namespace
} // namespace Internal

ErrorCode Scene::parseGltfStream(const char* filename)
{
    using namespace Framework::Internal;
    if (filename == nullptr)
        return ERROR_CODE_INVALID_ARGUMENT;
    const char* extension = GetFileExtension(filename);
    if (extension == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unrecognized file with no extension `%s'", filename);
    const ObjectMetadata fileMetadata = ResolveAssetPath(filename);
    const std::string path = fileMetadata.get(METADATA_KEY_PATH);
    SDL_RWops* stream = SDL_RWFromFile(path.c_str(), "rb");
    if (stream == nullptr)
        return FW_FAIL(ERROR_CODE_CANNOT_ACQUIRE, "Unable to open file stream for `%s'", filename);

    // The file is read here rather than by the library, so that its JSON nesting can be
    // checked before the library's recursive parser sees it.
    std::vector<unsigned char> bytes;
    bool read = ReadWholeStream(stream, bytes) && !bytes.empty();
    const bool binary = CompareNoCase(extension, ".glb");
    if (read && !IsJsonNestingAcceptable(JsonPart(bytes, binary)))
    {
        FW_WARN("JSON of `%s' nests deeper than %u levels", filename, kMaxGltfJsonDepth);
        read = false;
    }
    if (!read)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unable to parse `%s'", filename);
    if (const std::string required = FirstRequiredExtension(JsonPart(bytes, binary)); !required.empty())
        return FW_FAIL(ERROR_CODE_FORMAT_UNSUPPORTED, "`%s' requires the glTF extension `%s', which the importer does not support",
                       filename, required.c_str());

    tinygltf::Model model;
    Map<Int32, ObjectRef<Texture>> images;
    ImageLoaderData imageLoaderData = {this, &fileMetadata, &model, &images};
    const size_t separator = path.find_last_of('/');
    ContainedFileSystem fileSystem = {separator != std::string::npos ? path.substr(0, separator + 1) : std::string()};
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&LoadGltfImage, &imageLoaderData);
    loader.SetFsCallbacks({&ContainedFileExists, &KeepFilePath, &ReadContainedFile, &RefuseFileWrite, &fileSystem});
    std::string error, warning;
    const std::string baseFolder = separator != std::string::npos ? path.substr(0, separator) : std::string();
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), UInt32(bytes.size()), baseFolder)
               : loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(bytes.data()),
                                            UInt32(bytes.size()), baseFolder);
    if (!loaded)
    {
        if (!error.empty())
            FW_WARN("%s", error.c_str());
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Unable to parse `%s'", filename);
    }
    if (!warning.empty())
        FW_WARN("%s", warning.c_str());
    if (model.scenes.empty())
        return ERROR_CODE_NONE;

    GltfImportContext context{*this, model, fileMetadata, FilePart(path.c_str())};
    context.m_textures.resize(UInt32(model.textures.size()));
    for (UInt32 i = 0; i < model.textures.size(); ++i)
        if (const auto found = images.find(model.textures[i].source); found != images.end())
            context.m_textures[i] = found->second;

    ImportMaterials(context);
    ImportGltfSkins(context);
    ImportPrimitives(context);
    ImportCameras(context);
    ImportGltfAnimations(context);
    WalkGltfScene(context);
    ReleaseUnusedGeometry(context);
    return ERROR_CODE_NONE;
}
} // namespace Framework
