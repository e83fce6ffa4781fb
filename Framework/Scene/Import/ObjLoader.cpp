/*
 * Parses OBJ text and its MTL libraries into flat vertex and index arrays, a list of groups and a
 * list of materials. Bytes flow from ChunkReader into ObjLexer or MtlLexer, which turn lines into
 * tokens and leave the data in their public members until the next call of next().
 * ObjLoader::parse consumes the tokens and keeps its working data in a ParseState that lasts for
 * one call. Lines of unknown kinds are skipped, while certain malformed lines end the reading
 * early and keep what was read so far.
 */
#include "Framework/Scene/Import/ObjLoader.h"

#include "Framework/BlockPool.h"
#include "Framework/Hash.h"
#include "Framework/Internal/AssetPath.h"
#include "Framework/Map.h"

#include <SDL2/SDL_rwops.h>
#include <glm/common.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Framework::Internal
{
namespace
{
constexpr UInt32 kChunkSize = 1024;
constexpr UInt32 kTextCapacity = 1024; // arguments, keys and values: at most 1023 characters
constexpr UInt32 kNumberCapacity = 64; // one number's text: at most 63 characters
// Bytes are handed out as 0 to 255, so a negative value cannot be mistaken for one.
constexpr int kEndOfInput = -1;

bool IsBlank(int c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(int c) { return c == '\r' || c == '\n'; }

// Reads a stream through one 1 KB buffer. Ending the reading moves the stream to its end, so the
// next refill yields nothing and the parse finishes with what it has.
class ChunkReader
{
public:
    // Measures the stream once by seeking to its end, then returns to where it stood. If the end
    // cannot be found the size is 0 and the input counts as empty.
    explicit ChunkReader(SDL_RWops* stream) : m_stream(stream)
    {
        const Sint64 start = SDL_RWtell(stream);
        const Sint64 end = SDL_RWseek(stream, 0, RW_SEEK_END);
        SDL_RWseek(stream, start < 0 ? 0 : start, RW_SEEK_SET);
        m_size = end > 0 ? static_cast<UInt64>(end) : 0;
    }

    int peek()
    {
        if (m_position == m_count && !refill())
            return kEndOfInput;
        // Without the cast a byte 0xFF could become -1 where char is signed, and would look like
        // the end of the input.
        return static_cast<unsigned char>(m_buffer[m_position]);
    }

    // At the end nothing advances, so repeated calls keep returning kEndOfInput.
    int get()
    {
        const int c = peek();
        if (c != kEndOfInput)
            ++m_position;
        return c;
    }

    void endReading()
    {
        SDL_RWseek(m_stream, 0, RW_SEEK_END);
        // Dropping the buffered bytes matters as much as the seek: otherwise peek() would go on
        // serving the rest of the current chunk.
        m_position = m_count = 0;
    }

    void skipBlanks()
    {
        while (IsBlank(peek()))
            get();
    }

    void skipLine()
    {
        for (int c = peek(); c != kEndOfInput && !IsLineBreak(c); c = peek())
            get();
    }

private:
    // Asks for exactly what is left, up to one chunk, as a single object, so the read counts only
    // if it is complete. A 2500-byte stream is read as 1024, 1024 and 452 bytes. A failed read
    // leaves the buffer empty, which peek() reports as the end.
    bool refill()
    {
        const Sint64 offset = SDL_RWtell(m_stream);
        const UInt64 remaining = offset >= 0 && UInt64(offset) < m_size ? m_size - UInt64(offset) : 0;
        const UInt32 request = remaining < kChunkSize ? static_cast<UInt32>(remaining) : kChunkSize;
        m_position = 0;
        m_count = request != 0 && SDL_RWread(m_stream, m_buffer, request, 1) == 1 ? request : 0;
        return m_count != 0;
    }

    // Borrowed: whoever opened the stream closes it, after the reader is done.
    SDL_RWops* m_stream;
    UInt64 m_size = 0;
    char m_buffer[kChunkSize];
    // Never above m_count; when the two are equal the buffer is used up.
    UInt32 m_position = 0;
    UInt32 m_count = 0;
};

// Reads the rest of the line (after blanks) into `text`, cut at 1023 characters, trailing blanks
// removed when `trimTrailing`. The line break itself is left for the caller's line skipping.
void ReadArgument(ChunkReader& reader, char (&text)[kTextCapacity], bool trimTrailing)
{
    reader.skipBlanks();
    UInt32 length = 0;
    for (int c = reader.peek(); c != kEndOfInput && !IsLineBreak(c); c = reader.peek())
    {
        // Characters beyond the limit are still consumed, so an overlong argument is cut and its
        // tail is not taken for a new line.
        reader.get();
        if (length < kTextCapacity - 1)
            text[length++] = static_cast<char>(c);
    }
    while (trimTrailing && length > 0 && IsBlank(text[length - 1]))
        --length;
    text[length] = '\0';
}

constexpr int kNoStop = -2; // matches no byte, NUL included

// Reads a word made of anything but blanks, line breaks and `stop`; false when it is too long.
bool ReadWord(ChunkReader& reader, char* text, UInt32 capacity, int stop = kNoStop)
{
    UInt32 length = 0;
    for (int c = reader.peek(); c != kEndOfInput && !IsBlank(c) && !IsLineBreak(c) && c != stop; c = reader.peek())
    {
        // One place is kept for the terminator: a capacity of 64 takes 63 characters, and a 64th
        // makes this fail. The text is then left unterminated, so callers must not use it after
        // false.
        if (length == capacity - 1)
            return false;
        text[length++] = static_cast<char>(reader.get());
    }
    text[length] = '\0';
    return true;
}

// Identifies a distinct vertex: face corners with the same three indices share one vertex within a
// group.
struct IndexTriple
{
    UInt32 m_position;
    UInt32 m_normal;
    UInt32 m_texCoord;

    // Compares field by field, so two triples are equivalent as map keys only when all three
    // indices match.
    bool operator<(const IndexTriple& other) const
    {
        if (m_position != other.m_position)
            return m_position < other.m_position;
        if (m_normal != other.m_normal)
            return m_normal < other.m_normal;
        return m_texCoord < other.m_texCoord;
    }
};

// No array size is above this value, so the range checks in parse() send an absent normal or
// texture coordinate to its default.
constexpr UInt32 kAbsent = 0xFFFFFFFFu;
// Polygons are cut into a fan of triangles; one with more corners than this is left out.
constexpr UInt32 kMaxFaceCorners = 256;

// Follows the order of the fields in a face corner, position/texture/normal, because readFace uses
// the field number as the row.
enum FaceRow : UInt32
{
    FACE_ROW_POSITION,
    FACE_ROW_TEXCOORD,
    FACE_ROW_NORMAL,
    FACE_ROW_COUNT
};

// Splits OBJ text into tokens. The argument, vector or face belonging to a token stays in the
// public members and is overwritten by later tokens.
class ObjLexer
{
public:
    explicit ObjLexer(SDL_RWops* stream) : m_reader(stream) {}

    ObjLoader::ObjToken next()
    {
        for (;;)
        {
            for (int c = m_reader.peek(); IsBlank(c) || IsLineBreak(c); c = m_reader.peek())
                m_reader.get();
            const int c = m_reader.get();
            switch (c)
            {
            case kEndOfInput:
                return ObjLoader::OBJ_TOKEN_END;
            case 'm':
                // -1 covers both an ignored line and an ended reading; the m_ended test at the
                // bottom of the loop tells them apart.
                if (const int token = keyword("tllib", ObjLoader::OBJ_TOKEN_MTLLIB); token >= 0)
                    return static_cast<ObjLoader::ObjToken>(token);
                break;
            case 'u':
                if (const int token = keyword("semtl", ObjLoader::OBJ_TOKEN_USEMTL); token >= 0)
                    return static_cast<ObjLoader::ObjToken>(token);
                break;
            case 'g':
            case 'o':
                if (const int token = keyword("", ObjLoader::OBJ_TOKEN_GROUP); token >= 0)
                    return static_cast<ObjLoader::ObjToken>(token);
                break;
            case 'f':
                if (!IsBlank(m_reader.peek()))
                    return endReading();
                if (readFace())
                    return ObjLoader::OBJ_TOKEN_FACE;
                break;
            case 'v':
            {
                const int kind = m_reader.peek();
                ObjLoader::ObjToken token;
                float missing;
                if (IsBlank(kind))
                {
                    token = ObjLoader::OBJ_TOKEN_POSITION;
                    // The fourth component of a position defaults to 1, so "v 1 2 3" gives (1, 2,
                    // 3, 1); normals and texture coordinates are filled up with 0.
                    missing = 1.0f;
                }
                else if (kind == 'n' || kind == 't')
                {
                    m_reader.get();
                    if (!IsBlank(m_reader.peek()))
                        return endReading();
                    token = kind == 'n' ? ObjLoader::OBJ_TOKEN_NORMAL : ObjLoader::OBJ_TOKEN_TEXCOORD;
                    missing = 0.0f;
                }
                else
                {
                    // Other letters after `v` are kinds this loader does not use, so only their
                    // line is passed over.
                    m_reader.skipLine();
                    break;
                }
                if (!readVector(missing))
                    return endReading();
                return token;
            }
            case '#':
            default:
                m_reader.skipLine();
                break;
            }
            if (m_ended)
                return ObjLoader::OBJ_TOKEN_END;
        }
    }

    char m_argument[kTextCapacity] = {};
    float m_vector[4] = {};
    // One row per FaceRow, one column per corner, holding zero-based indices or kAbsent. Only the
    // first m_cornerCount columns belong to the current face.
    UInt32 m_face[FACE_ROW_COUNT][kMaxFaceCorners] = {};
    UInt32 m_cornerCount = 0;
    // Raised by ObjLoader::parse as it stores each element, not by the lexer. Relative face
    // indices are resolved against these counts, so they must be current before next() is called
    // again.
    UInt32 m_counts[FACE_ROW_COUNT] = {}; // positions, texture coordinates, normals read so far

private:
    ObjLoader::ObjToken endReading()
    {
        m_reader.endReading();
        m_ended = true;
        return ObjLoader::OBJ_TOKEN_END;
    }

    // Matches the rest of a keyword whose first letter was read. -1: not this keyword (line
    // ignored) or the reading ended (m_ended); else the token, with its argument read.
    int keyword(const char* rest, ObjLoader::ObjToken token)
    {
        for (; *rest != '\0'; ++rest)
        {
            if (m_reader.peek() != *rest)
            {
                m_reader.skipLine();
                return -1;
            }
            m_reader.get();
        }
        // The keyword must be followed by a blank. If it is not, the reading stops and the groups
        // parsed so far are kept.
        if (!IsBlank(m_reader.peek()))
        {
            endReading();
            return -1;
        }
        ReadArgument(m_reader, m_argument, true);
        return token;
    }

    // Up to four numbers; missing ones take `missing`. Numbers past the fourth (vertex colours
    // after a position) are passed over. False when a number's text is too long.
    bool readVector(float missing)
    {
        for (float& value : m_vector)
            value = missing;
        char text[kNumberCapacity];
        for (UInt32 i = 0;; ++i)
        {
            m_reader.skipBlanks();
            const int c = m_reader.peek();
            if (c == kEndOfInput || IsLineBreak(c))
                return true;
            // An overlong number cannot be cut without changing its value, so it is reported as a
            // failure. Text that is no number at all reads as 0.
            if (!ReadWord(m_reader, text, sizeof(text)))
                return false;
            if (i < 4)
                m_vector[i] = std::strtof(text, nullptr);
        }
    }

    // Reads the corners of a face line. False when the face is dropped (the line is skipped).
    bool readFace()
    {
        // Tracks which fields were really written, since an omitted field leaves an old value in
        // m_face.
        bool present[FACE_ROW_COUNT][kMaxFaceCorners] = {};
        bool dropped = false;
        m_cornerCount = 0;
        char text[kNumberCapacity];
        for (;;)
        {
            m_reader.skipBlanks();
            int c = m_reader.peek();
            if (c == kEndOfInput || IsLineBreak(c))
                break;
            if (m_cornerCount == kMaxFaceCorners)
            {
                FW_WARN("A face with more than %u corners was left out", kMaxFaceCorners);
                dropped = true;
                m_reader.skipLine();
                break;
            }
            const UInt32 corner = m_cornerCount++;
            // Walks the fields between slashes. "7/2/5" stores position 6, texture coordinate 1
            // and normal 4; in "7//5" the middle word is empty, so no texture coordinate is marked
            // present.
            for (UInt32 field = 0;; ++field)
            {
                if (!ReadWord(m_reader, text, sizeof(text), '/'))
                {
                    endReading();
                    return false;
                }
                if (field < FACE_ROW_COUNT && text[0] != '\0')
                {
                    const long n = std::strtol(text, nullptr, 10);
                    // File indices count from 1, negative ones back from the latest element: with
                    // 8 positions read, 3 becomes 2 and -1 becomes 7. An index of 0, or -9 in that
                    // case, gives -1, which the cast turns into 0xFFFFFFFF. parse() then rejects
                    // it as a position and uses the default for the other rows.
                    const Int64 index = n >= 0 ? Int64(n) - 1 : Int64(n) + m_counts[field];
                    m_face[field][corner] = static_cast<UInt32>(index);
                    present[field][corner] = true;
                }
                if (m_reader.peek() != '/')
                {
                    if (field >= FACE_ROW_COUNT)
                        dropped = true; // more than three integers in one corner
                    break;
                }
                m_reader.get();
            }
        }
        // At least three corners must remain, because parse() computes m_cornerCount - 2 on an
        // unsigned value.
        if (dropped || m_cornerCount < 3)
            return false;
        // A row counts only if every corner has it. In "1/1 2 3/3" the second corner has no
        // texture coordinate, so all three lose theirs; a missing position drops the whole face.
        for (UInt32 row = 0; row < FACE_ROW_COUNT; ++row)
        {
            bool all = true;
            for (UInt32 corner = 0; corner < m_cornerCount; ++corner)
                all = all && present[row][corner];
            if (row == FACE_ROW_POSITION && !all)
                return false;
            if (!all)
                for (UInt32 corner = 0; corner < m_cornerCount; ++corner)
                    m_face[row][corner] = kAbsent;
        }
        return true;
    }

    ChunkReader m_reader;
    bool m_ended = false;
};

// Splits MTL text into "newmtl" tokens and generic properties. Which keys have a meaning is
// decided in parseMaterialLibrary.
class MtlLexer
{
public:
    explicit MtlLexer(SDL_RWops* stream) : m_reader(stream) {}

    ObjLoader::MtlToken next()
    {
        for (;;)
        {
            for (int c = m_reader.peek(); IsBlank(c) || IsLineBreak(c); c = m_reader.peek())
                m_reader.get();
            // Only peeked at, since this character is the first of the key that ReadWord collects.
            const int c = m_reader.peek();
            if (c == kEndOfInput)
                return ObjLoader::MTL_TOKEN_END;
            if (c == '#')
            {
                m_reader.skipLine();
                continue;
            }
            if (!ReadWord(m_reader, m_key, sizeof(m_key)) || !IsBlank(m_reader.peek()))
                return endReading();
            if (std::strcmp(m_key, "newmtl") == 0)
            {
                // The material name overwrites the key just compared, so m_key holds the name when
                // the token is returned. An empty name ends the reading.
                ReadArgument(m_reader, m_key, false);
                return m_key[0] != '\0' ? ObjLoader::MTL_TOKEN_NEWMTL : endReading();
            }
            // Cleared for each property, so components left out are 0 and not those of the
            // previous line: "Kd 0.5" gives (0.5, 0, 0).
            for (float& value : m_values)
                value = 0.0f;
            m_value[0] = '\0';
            // Every word goes into m_value, so the last one remains: "map_Kd -s 2 wood.png" leaves
            // "wood.png" there, with the numbers 0, 2, 0 in m_values. A fifth word ends the
            // reading.
            for (UInt32 i = 0;; ++i)
            {
                m_reader.skipBlanks();
                const int next = m_reader.peek();
                if (next == kEndOfInput || IsLineBreak(next))
                    break;
                if (i == 4 || !ReadWord(m_reader, m_value, sizeof(m_value)))
                    return endReading();
                // Turns Windows separators into forward slashes, so "tex\wood.png" becomes
                // "tex/wood.png".
                for (char* p = m_value; *p != '\0'; ++p)
                    if (*p == '\\')
                        *p = '/';
                m_values[i] = std::strtof(m_value, nullptr);
            }
            return ObjLoader::MTL_TOKEN_PROPERTY;
        }
    }

    char m_key[kTextCapacity] = {}; // the key, or the material name of "newmtl"
    char m_value[kTextCapacity] = {};
    float m_values[4] = {};

private:
    ObjLoader::MtlToken endReading()
    {
        m_reader.endReading();
        return ObjLoader::MTL_TOKEN_END;
    }

    ChunkReader m_reader;
};

// The position in this table is the texture slot. Scene::parseObjStream lists its material maps in
// the same order, so the two must change together.
const char* const kTextureKeys[ObjLoader::TEXTURE_SLOT_COUNT] = {"map_Kd", "map_Ke", "map_Pm",
                                                                 "map_Pr", "norm",   "map_Ao"};
} // namespace

struct ObjLoader::ParseState
{
    const char* m_baseFolder;
    Vector<glm::vec4> m_positions;
    Vector<glm::vec4> m_texCoords;
    Vector<glm::vec4> m_normals;
    // Maps the HashName of a material to its index in m_materials; an index stays correct when
    // that array grows, which a pointer might not.
    Map<UInt64, UInt32> m_materialIndices;
    // Vertices already made for the current group, with their group-local numbers. It is emptied
    // whenever a group starts.
    Map<IndexTriple, UInt32> m_vertexMap;
    NamedGroup* m_group = nullptr;
    // The name as the file gave it, without a split suffix, so later splits give "Wall (1)", "Wall
    // (2)" and not "Wall (1) (2)".
    std::string m_groupName;
    UInt32 m_splitCount = 0;
};

ObjLoader::ObjLoader() : m_typeRecord(&GetTypeRecord<ObjLoader>()) {}

ObjLoader::~ObjLoader() { reset(); }

// Frees the groups one by one, as they come from a BlockPool and are linked by plain pointers. The
// next pointer has to be read before its group is deleted.
void ObjLoader::reset()
{
    while (m_groups != nullptr)
    {
        NamedGroup* next = m_groups->m_next;
        BlockPool<NamedGroup>::Delete(m_groups);
        m_groups = next;
    }
    m_groupCount = 0;
    m_materials.clear();
    m_vertices.clear();
    m_indices.clear();
}

void ObjLoader::parseMaterialLibrary(ParseState& state, const char* argument)
{
    char path[kTextCapacity];
    std::snprintf(path, sizeof(path), "%s%s", state.m_baseFolder, argument);
    // A model names its libraries relative to its own folder; names that leave it are not opened.
    SDL_RWops* stream = IsContainedRelativePath(argument) ? SDL_RWFromFile(path, "r") : nullptr;
    if (stream == nullptr)
    {
        FW_WARN("Unable to open MTL file for material library `%s'", argument);
        return;
    }
    MtlLexer lexer(stream);
    // Points into m_materials and is set again at each "newmtl", the only place here where that
    // array grows, so it does not outlive a reallocation.
    MaterialDefinition* current = nullptr;
    for (MtlToken token = lexer.next(); token != MTL_TOKEN_END; token = lexer.next())
    {
        if (token == MTL_TOKEN_NEWMTL)
        {
            const UInt64 hash = HashName(lexer.m_key);
            const auto found = state.m_materialIndices.find(hash);
            if (found != state.m_materialIndices.end())
            {
                FW_WARN("Warning: found multiple definitions for material `%s'", lexer.m_key);
                // A repeated name reopens the first definition: properties given again overwrite
                // it, the others stay.
                current = &m_materials[found->second];
                continue;
            }
            // The size before the append is the index the new material gets, so this must come
            // before emplaceBack().
            state.m_materialIndices.emplace(hash, m_materials.size());
            current = &m_materials.emplaceBack();
            current->m_name = lexer.m_key;
            continue;
        }
        if (current == nullptr)
        {
            FW_WARN("Found property definition `%s' with no matching material declaration", lexer.m_key);
            continue;
        }
        const float* v = lexer.m_values;
        if (std::strcmp(lexer.m_key, "Kd") == 0)
            current->m_Kd = glm::vec3(v[0], v[1], v[2]);
        else if (std::strcmp(lexer.m_key, "Ke") == 0)
            current->m_Ke = glm::vec3(v[0], v[1], v[2]);
        else if (std::strcmp(lexer.m_key, "Pm") == 0)
            current->m_Pm = v[0];
        else if (std::strcmp(lexer.m_key, "Pr") == 0)
            current->m_Pr = v[0];
        else
            for (UInt32 slot = 0; slot < TEXTURE_SLOT_COUNT; ++slot)
                if (std::strcmp(lexer.m_key, kTextureKeys[slot]) == 0)
                    current->m_textures[slot] = lexer.m_value;
    }
    SDL_RWclose(stream);
}

// Replaces whatever an earlier parse left in the loader. The caller keeps ownership of the stream,
// and `baseFolder` must stay valid during the call.
ErrorCode ObjLoader::parse(SDL_RWops* stream, const char* baseFolder)
{
    if (stream == nullptr || baseFolder == nullptr)
        return ERROR_CODE_INVALID_ARGUMENT;
    reset();

    ParseState state;
    state.m_baseFolder = baseFolder;
    ObjLexer lexer(stream);
    NamedGroup* head = nullptr; // newest first until the end

    const auto startGroup = [&](const std::string& name, Int32 material) -> ErrorCode {
        NamedGroup* group = BlockPool<NamedGroup>::New();
        if (group == nullptr)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate new mesh object");
        group->m_name = name;
        group->m_material = material;
        // Only the newest group grows, so each group owns one contiguous range of the shared
        // arrays, starting at their current ends.
        group->m_firstIndex = m_indices.size();
        group->m_firstVertex = m_vertices.size();
        group->m_next = head;
        head = group;
        ++m_groupCount;
        // Vertex numbers restart at 0 in each group. A triple kept from the previous group would
        // yield a number that means a different vertex here.
        state.m_vertexMap.clear();
        state.m_group = group;
        return ERROR_CODE_NONE;
    };

    // Groups are handed over in file order whatever the outcome, so reset() frees them all.
    const auto finish = [&](ErrorCode code) {
        // Only the newest group can be empty, since another one is started only after the current
        // group has indices. On an error it is kept and freed by reset() with the rest.
        if (code == ERROR_CODE_NONE && head != nullptr && head->m_indexCount == 0)
        {
            NamedGroup* empty = head;
            head = head->m_next;
            BlockPool<NamedGroup>::Delete(empty);
            --m_groupCount;
        }
        NamedGroup* ordered = nullptr;
        while (head != nullptr)
        {
            NamedGroup* next = head->m_next;
            head->m_next = ordered;
            ordered = head;
            head = next;
        }
        m_groups = ordered;
        return code;
    };

    for (ObjToken token = lexer.next(); token != OBJ_TOKEN_END; token = lexer.next())
    {
        switch (token)
        {
        case OBJ_TOKEN_MTLLIB:
            // The library is read on the spot, so a "usemtl" finds only materials from libraries
            // named above it.
            parseMaterialLibrary(state, lexer.m_argument);
            break;
        case OBJ_TOKEN_GROUP:
            // A group that has no faces yet is renamed instead of being left empty: "o House"
            // followed by "g Walls" gives one group called "Walls".
            if (state.m_group == nullptr || state.m_group->m_indexCount != 0)
            {
                if (const ErrorCode code = startGroup(lexer.m_argument, -1))
                    return finish(code);
            }
            else
                state.m_group->m_name = lexer.m_argument;
            state.m_groupName = lexer.m_argument;
            state.m_splitCount = 0;
            break;
        case OBJ_TOKEN_USEMTL:
        {
            const auto found = state.m_materialIndices.find(HashName(lexer.m_argument));
            if (found == state.m_materialIndices.end())
            {
                FW_WARN("Unrecognized material `%s' was found", lexer.m_argument);
                break;
            }
            if (state.m_group == nullptr)
            {
                FW_WARN("No mesh was declared, cannot assign material `%s'", lexer.m_argument);
                break;
            }
            const Int32 material = static_cast<Int32>(found->second);
            // Each mesh has a single material, so a new one after faces starts another group, even
            // if it is the same material again. A group that has no material yet takes it as a
            // whole, including faces already read.
            if (state.m_group->m_material >= 0 && state.m_group->m_indexCount != 0)
            {
                // The name has at most 1023 characters; " (", ten digits, ")" and the terminator
                // add 14, making 1037 of the 1040 available.
                char name[kTextCapacity + 16];
                std::snprintf(name, sizeof(name), "%s (%u)", state.m_groupName.c_str(), ++state.m_splitCount);
                if (const ErrorCode code = startGroup(name, material))
                    return finish(code);
            }
            else
                state.m_group->m_material = material;
            break;
        }
        case OBJ_TOKEN_FACE:
        {
            if (state.m_group == nullptr)
            {
                state.m_groupName = "<untitled>";
                state.m_splitCount = 0;
                if (const ErrorCode code = startGroup(state.m_groupName, -1))
                    return finish(code);
            }
            static const glm::vec4 kDefaultTexCoords[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
            NamedGroup& group = *state.m_group;
            // A fan around corner 0: 0 1 2, then 2 3 0, 3 4 0 ... (each triangle after the first
            // starts at its new edge, which keeps a quad's two triangles as they always were).
            for (UInt32 triangle = 0; triangle < lexer.m_cornerCount - 2; ++triangle)
                for (UInt32 k = 0; k < 3; ++k)
                {
                    // The highest corner is reached in the last triangle, number m_cornerCount -
                    // 3, at k = 1, which gives m_cornerCount - 1.
                    const UInt32 corner = triangle == 0 ? k : k == 2 ? 0 : triangle + 1 + k;
                    const IndexTriple triple{lexer.m_face[FACE_ROW_POSITION][corner],
                                             lexer.m_face[FACE_ROW_NORMAL][corner],
                                             lexer.m_face[FACE_ROW_TEXCOORD][corner]};
                    // A reused vertex keeps the texture coordinate of its first use. In a quad
                    // without any, corners 0, 1 and 2 get the three defaults, and the second
                    // triangle 2 3 0 adds only corner 3, at k = 1, with (1, 0).
                    const auto found = state.m_vertexMap.find(triple);
                    if (found != state.m_vertexMap.end())
                    {
                        m_indices.pushBack(found->second);
                        ++group.m_indexCount;
                        continue;
                    }
                    // Only new triples need this test, since those in the map have passed it. Bad
                    // positions end the parse, whereas bad normals and texture coordinates fall
                    // back to defaults.
                    if (triple.m_position >= state.m_positions.size())
                        return finish(FW_FAIL(ERROR_CODE_INVALID_DATA, "An invalid position index was found"));
                    Vertex vertex;
                    // The fourth number of the file is not used: w is 1 for every vertex.
                    vertex.m_position = glm::vec4(glm::vec3(state.m_positions[triple.m_position]), 1.0f);
                    vertex.m_normal = triple.m_normal < state.m_normals.size() ? state.m_normals[triple.m_normal]
                                                                               : glm::vec4(0, 1, 0, 0);
                    vertex.m_texCoord = triple.m_texCoord < state.m_texCoords.size()
                                            ? state.m_texCoords[triple.m_texCoord]
                                            : kDefaultTexCoords[k];
                    const glm::vec3 position(vertex.m_position);
                    // The first vertex sets both bounds, so no artificial starting value can leak
                    // into the box. Reused vertices are already inside it.
                    group.m_boundsMin = group.m_vertexCount == 0 ? position : glm::min(group.m_boundsMin, position);
                    group.m_boundsMax = group.m_vertexCount == 0 ? position : glm::max(group.m_boundsMax, position);
                    m_vertices.pushBack(vertex);
                    // The count before the increment is the new vertex's local number, so it is
                    // stored and pushed first and raised afterwards.
                    state.m_vertexMap.emplace(triple, group.m_vertexCount);
                    m_indices.pushBack(group.m_vertexCount);
                    ++group.m_vertexCount;
                    ++group.m_indexCount;
                }
            break;
        }
        case OBJ_TOKEN_POSITION:
            state.m_positions.pushBack(glm::vec4(lexer.m_vector[0], lexer.m_vector[1], lexer.m_vector[2], lexer.m_vector[3]));
            // Keeps the count equal to the array's size, so a relative index in the next face
            // refers to the elements read up to that line.
            ++lexer.m_counts[FACE_ROW_POSITION];
            break;
        case OBJ_TOKEN_NORMAL:
            state.m_normals.pushBack(glm::vec4(lexer.m_vector[0], lexer.m_vector[1], lexer.m_vector[2], lexer.m_vector[3]));
            ++lexer.m_counts[FACE_ROW_NORMAL];
            break;
        case OBJ_TOKEN_TEXCOORD:
            state.m_texCoords.pushBack(glm::vec4(lexer.m_vector[0], lexer.m_vector[1], lexer.m_vector[2], lexer.m_vector[3]));
            ++lexer.m_counts[FACE_ROW_TEXCOORD];
            break;
        case OBJ_TOKEN_END:
            break;
        }
    }
    // A reading that ended early on a malformed line also arrives here and returns success with
    // the groups collected so far.
    return finish(ERROR_CODE_NONE);
}
} // namespace Framework::Internal
