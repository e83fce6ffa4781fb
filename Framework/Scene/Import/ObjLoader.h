#pragma once

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>

struct SDL_RWops;

namespace Framework::Internal
{
// Reads a Wavefront OBJ model and the MTL libraries it names into flat arrays: named groups of
// triangles over one vertex and one index array, plus the material definitions. The stream is
// read through one 1 KB buffer; malformed lines end the reading quietly with what was read.
class ObjLoader
{
public:
    struct NamedGroup
    {
        std::string m_name;
        glm::vec3 m_boundsMin{0.0f};
        glm::vec3 m_boundsMax{0.0f};
        UInt32 m_firstIndex = 0;
        UInt32 m_indexCount = 0;
        UInt32 m_firstVertex = 0;
        UInt32 m_vertexCount = 0;
        Int32 m_material = -1;
        NamedGroup* m_next = nullptr;
    };

    enum TextureSlot : UInt32
    {
        TEXTURE_SLOT_BASE_COLOR, // map_Kd
        TEXTURE_SLOT_EMISSIVE,   // map_Ke
        TEXTURE_SLOT_METALLIC,   // map_Pm
        TEXTURE_SLOT_ROUGHNESS,  // map_Pr
        TEXTURE_SLOT_NORMAL,     // norm
        TEXTURE_SLOT_OCCLUSION,  // map_Ao
        TEXTURE_SLOT_COUNT
    };

    struct MaterialDefinition
    {
        std::string m_name;
        glm::vec3 m_Kd{0.7f};
        glm::vec3 m_Ke{0.0f};
        float m_Pm = 0.0f;
        float m_Pr = 1.0f;
        std::string m_textures[TEXTURE_SLOT_COUNT];
    };

    struct Vertex
    {
        glm::vec4 m_position;
        glm::vec4 m_normal;
        glm::vec4 m_texCoord;
    };
    static_assert(sizeof(Vertex) == 48, "the vertex store's records are 48 bytes");

    enum ObjToken : UInt32
    {
        OBJ_TOKEN_MTLLIB,
        OBJ_TOKEN_USEMTL,
        OBJ_TOKEN_GROUP,
        OBJ_TOKEN_FACE,
        OBJ_TOKEN_POSITION,
        OBJ_TOKEN_NORMAL,
        OBJ_TOKEN_TEXCOORD,
        OBJ_TOKEN_END
    };

    enum MtlToken : UInt32
    {
        MTL_TOKEN_NEWMTL,
        MTL_TOKEN_PROPERTY,
        MTL_TOKEN_END
    };

    ObjLoader();
    ~ObjLoader();
    ObjLoader(const ObjLoader&) = delete;
    ObjLoader& operator=(const ObjLoader&) = delete;

    // `baseFolder` ends in a separator; MTL libraries are opened relative to it.
    ErrorCode parse(SDL_RWops* stream, const char* baseFolder);
    void reset();

    const TypeRecord* m_typeRecord;
    NamedGroup* m_groups = nullptr; // file order
    UInt32 m_groupCount = 0;
    Vector<MaterialDefinition> m_materials;
    Vector<Vertex> m_vertices;
    Vector<UInt32> m_indices; // local to their group

private:
    struct ParseState;
    void parseMaterialLibrary(ParseState& state, const char* argument);
};
} // namespace Framework::Internal

namespace Framework
{
FW_TYPE_RECORD(Internal::ObjLoader);
}
