/*
 * Turns a JSON-like text file into a tree of values and offers the lookup and editing of that
 * tree. A Lexer reads the stream in blocks and cuts it into tokens, whose texts go into the
 * archive's storage. Two mutually recursive parsers pull those tokens and hang members below the
 * root, and literals refer to the stored texts rather than owning copies. Parser, readers and
 * in-memory builders reach members through the same escaped and hashed Key, so a lookup matches
 * what was parsed. Rewinding the storage and emptying the root belong together, because the root's
 * literals point into that storage.
 */
#include "Framework/Archive.h"

#include "Framework/MediaPaths.h"

#include <cstring>

namespace Framework
{
namespace
{
constexpr UInt32 kReadBufferSize = 1024;
constexpr UInt32 kMaxPath = 2048;

// The end marker -1 is not blank, so loops that skip blanks stop at the end of input.
bool IsBlank(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Decides how far an unquoted word runs: '.', '-' and '_' end it, as does a byte above 127.
bool IsAsciiAlphanumeric(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

// The reader's state while parsing one file: a fixed read buffer refilled in blocks, the current
// token and its text in the archive storage.
struct Archive::Lexer
{
    ByteBuffer* m_storage;
    std::FILE* m_stream;
    UInt32 m_fileSize;
    Byte m_buffer[kReadBufferSize];
    // m_position never passes m_bufferCount; when they are equal the buffer is used up and the
    // next read has to refill. Both start at 0, so the first peek loads the first block.
    UInt32 m_position = 0;
    UInt32 m_bufferCount = 0;
    TokenType m_token = TOKEN_TYPE_NONE;
    // Set for keys and literals, invalid for punctuation. The slice is replaced by the next
    // readToken, so whoever needs the text later must take it before then.
    ByteSlice m_tokenText;
    UInt32 m_remaining; // bytes of the file not read into the buffer yet
    UInt32 m_depth = 0;

    Lexer(ByteBuffer* storage, std::FILE* stream, UInt32 fileSize)
        : m_storage(storage), m_stream(stream), m_fileSize(fileSize), m_remaining(fileSize)
    {
    }

    // Loads the next block over the old one, so bytes still needed must have been appended to the
    // token text first. Reading is bounded by the size measured at opening: a 2500-byte file comes
    // in as 1024, 1024 and 452 bytes.
    bool refill()
    {
        const UInt32 size = m_remaining < kReadBufferSize ? m_remaining : kReadBufferSize;
        const size_t count = size != 0 ? std::fread(m_buffer, 1, size, m_stream) : 0;
        m_position = 0;
        m_bufferCount = static_cast<UInt32>(count);
        m_remaining -= m_bufferCount;
        if (count == 0)
            m_remaining = 0; // a file that shrank under us ends here
        return count != 0;
    }

    // The next byte without consuming it, or -1 at the end of input.
    int peek()
    {
        if (m_position == m_bufferCount && !refill())
            return -1;
        return m_buffer[m_position];
    }

    int next()
    {
        const int c = peek();
        // Advances by one for a real byte and by nothing at the end, so repeated calls there keep
        // returning -1.
        m_position += c >= 0;
        return c;
    }

    // Appends bytes to the token text; the text's allocations are adjacent, so it stays one slice.
    bool append(const Byte* bytes, UInt32 count)
    {
        // Callers pass at least one byte. On failure the token text keeps what it had, and the
        // caller gives up on the token.
        const ByteSlice slice = m_storage->allocate(count);
        if (!slice.isValid())
            return false;
        std::memcpy(slice.data(), bytes, count);
        if (!m_tokenText.isValid())
            m_tokenText = slice;
        else
            m_tokenText.m_length += count;
        return true;
    }

    // Ends the text with a NUL so that it can be read as a C string. The NUL counts in the slice
    // length, and an empty quoted string still becomes a valid slice of length 1.
    bool finishText()
    {
        const Byte nul = 0;
        return append(&nul, 1);
    }

    // Reads a quoted string up to the unescaped closing quote (or the end of input).
    bool readQuoted(int quote)
    {
        // Copies whole runs between special bytes instead of single bytes. For "a\"b" it appends
        // a, then the escaped quote, then b. A run cut by the end of the buffer is appended before
        // the refill overwrites it, and the loop goes on with the next block.
        for (;;)
        {
            if (m_position == m_bufferCount && !refill())
                return true;
            const Byte* start = m_buffer + m_position;
            const Byte* end = m_buffer + m_bufferCount;
            const Byte* cursor = start;
            while (cursor != end && *cursor != quote && *cursor != '\\')
                ++cursor;
            if (cursor != start && !append(start, static_cast<UInt32>(cursor - start)))
                return false;
            m_position = static_cast<UInt32>(cursor - m_buffer);
            if (cursor == end)
                continue;
            // Steps over the quote or backslash that stopped the scan; neither goes into the text.
            ++m_position;
            if (*cursor == quote)
                return true;
            // A backslash makes the next byte part of the text, whatever it is.
            const int escaped = next();
            if (escaped < 0)
                return true;
            const Byte byte = static_cast<Byte>(escaped);
            if (!append(&byte, 1))
                return false;
        }
    }

    // The first byte is taken whatever it is, so -5 is one literal. Later bytes must be letters or
    // digits, so 1.5 splits into 1 and .5, and the parsers refuse the second literal; fractions
    // therefore need quotes.
    bool readBare(Byte first)
    {
        if (!append(&first, 1))
            return false;
        for (;;)
        {
            if (m_position == m_bufferCount && !refill())
                return true;
            const Byte* start = m_buffer + m_position;
            const Byte* end = m_buffer + m_bufferCount;
            const Byte* cursor = start;
            while (cursor != end && IsAsciiAlphanumeric(*cursor))
                ++cursor;
            if (cursor != start && !append(start, static_cast<UInt32>(cursor - start)))
                return false;
            m_position = static_cast<UInt32>(cursor - m_buffer);
            // The byte that ended the word stays unread, so the brace in 5} becomes the next
            // token.
            if (cursor != end)
                return true;
        }
    }

    TokenType readToken()
    {
        m_tokenText = ByteSlice{};
        int c = next();
        while (IsBlank(c))
            c = next();
        switch (c)
        {
        case -1: return m_token = TOKEN_TYPE_END;
        case '{': return m_token = TOKEN_TYPE_OBJECT_BEGIN;
        case '}': return m_token = TOKEN_TYPE_OBJECT_END;
        case '[': return m_token = TOKEN_TYPE_ARRAY_BEGIN;
        case ']': return m_token = TOKEN_TYPE_ARRAY_END;
        case ':': return m_token = TOKEN_TYPE_COLON;
        case ',': return m_token = TOKEN_TYPE_COMMA;
        case '"':
        case '\'':
        {
            // A failed allocation is reported as the end of input, which makes the running parser
            // stop with an error.
            if (!readQuoted(c) || !finishText())
                return m_token = TOKEN_TYPE_END;
            // Looks past blanks for a colon to tell a key from a string value, and leaves the
            // colon for the next call. So "a" : 1 gives a key, a colon and a literal. Unquoted
            // words skip this test, so they cannot serve as keys.
            int following = peek();
            while (IsBlank(following))
            {
                ++m_position;
                following = peek();
            }
            return m_token = following == ':' ? TOKEN_TYPE_KEY : TOKEN_TYPE_LITERAL;
        }
        default:
            if (!readBare(static_cast<Byte>(c)) || !finishText())
                return m_token = TOKEN_TYPE_END;
            return m_token = TOKEN_TYPE_LITERAL;
        }
    }
};

namespace
{
using Lexer = Archive::Lexer;
using Value = Archive::Value;

// Counts nesting for the duration of one ParseObject or ParseArray.
struct DepthScope
{
    // The destructor takes the level back on every return path, including errors. The root object
    // counts as level 1, so 256 levels are accepted and the 257th is refused.
    explicit DepthScope(Lexer& lexer) : m_lexer(lexer) { ++lexer.m_depth; }
    ~DepthScope() { --m_lexer.m_depth; }
    bool tooDeep() const { return m_lexer.m_depth > Archive::kMaxDepth; }
    Lexer& m_lexer;
};

ErrorCode SyntaxError(const char* what)
{
    return FW_FAIL(ERROR_CODE_INVALID_DATA, "Syntax error: %s in archive file", what);
}

ErrorCode NestingError()
{
    return FW_FAIL(ERROR_CODE_INVALID_DATA, "Syntax error: nesting deeper than %u levels in archive file",
                   Archive::kMaxDepth);
}

// The value shares the token's bytes in the archive storage; they stay meaningful until that
// storage is rewound.
void SetLiteral(Value& value, const ByteSlice& text)
{
    value.m_literal = text;
    value.m_kind = 1;
}

ErrorCode ParseArray(Value& array, Lexer& lexer);

// Entered on "{", returns on the matching "}" without consuming it. Commas between members are
// optional; a key waits for its value after its colon.
ErrorCode ParseObject(Value& object, Lexer& lexer)
{
    const DepthScope depth(lexer);
    if (depth.tooDeep())
        return NestingError();
    Archive::Key key;
    const Archive::Key* pendingKey = &key;
    // Set by the colon, not by the key, and cleared once a value has been stored. While it is set,
    // another key, colon or comma is an error.
    bool keyWaiting = false;
    for (lexer.readToken();; lexer.readToken())
    {
        switch (lexer.m_token)
        {
        case Archive::TOKEN_TYPE_KEY:
            if (keyWaiting)
                return SyntaxError("unexpected token `\"'");
            // Key copies the escaped text and its hash, so it outlives the token text, which the
            // colon that follows clears.
            key = Archive::Key(lexer.m_tokenText.data());
            break;
        case Archive::TOKEN_TYPE_COLON:
            if (keyWaiting)
                return SyntaxError("unexpected token `:'");
            keyWaiting = true;
            break;
        case Archive::TOKEN_TYPE_COMMA:
            if (keyWaiting)
                return SyntaxError("unexpected token `,'");
            break;
        case Archive::TOKEN_TYPE_OBJECT_BEGIN:
            if (!keyWaiting)
                return SyntaxError("unexpected token `{'");
            // The reference to the new member stays good during the recursion, because the nested
            // parser inserts into the child's own map and not into this one. A repeated key gets
            // its earlier value emptied first, so in {"a":1,"a":2} the value 2 remains.
            FW_TRY(ParseObject(object.createValueForKey(*pendingKey), lexer));
            keyWaiting = false;
            break;
        case Archive::TOKEN_TYPE_ARRAY_BEGIN:
            if (!keyWaiting)
                return SyntaxError("unexpected token `['");
            FW_TRY(ParseArray(object.createValueForKey(*pendingKey), lexer));
            keyWaiting = false;
            break;
        case Archive::TOKEN_TYPE_LITERAL:
            if (!keyWaiting)
                return SyntaxError("unexpected literal");
            SetLiteral(object.createValueForKey(*pendingKey), lexer.m_tokenText);
            keyWaiting = false;
            break;
        case Archive::TOKEN_TYPE_OBJECT_END: return ERROR_CODE_NONE;
        case Archive::TOKEN_TYPE_ARRAY_END: return SyntaxError("unexpected token `]'");
        case Archive::TOKEN_TYPE_END: return SyntaxError("unexpected end-of-file");
        case Archive::TOKEN_TYPE_NONE: break;
        }
    }
}

// Entered on "[", returns on the matching "]" without consuming it. Elements are keyed by their
// index and must be separated by commas; one trailing comma is accepted.
ErrorCode ParseArray(Value& array, Lexer& lexer)
{
    const DepthScope depth(lexer);
    if (depth.tooDeep())
        return NestingError();
    UInt32 index = 0;
    // Starts true so that a leading comma is refused, and so is the second comma in [1,,2]. The
    // closing bracket is accepted in either state, which allows both [] and [1,2,].
    bool valueExpected = true;
    for (lexer.readToken();; lexer.readToken())
    {
        switch (lexer.m_token)
        {
        case Archive::TOKEN_TYPE_OBJECT_BEGIN:
            if (!valueExpected)
                return SyntaxError("unexpected token `{'");
            FW_TRY(ParseObject(array.createValueForKey(index++), lexer));
            valueExpected = false;
            break;
        case Archive::TOKEN_TYPE_ARRAY_BEGIN:
            if (!valueExpected)
                return SyntaxError("unexpected token `['");
            FW_TRY(ParseArray(array.createValueForKey(index++), lexer));
            valueExpected = false;
            break;
        case Archive::TOKEN_TYPE_LITERAL:
            if (!valueExpected)
                return SyntaxError("unexpected literal");
            SetLiteral(array.createValueForKey(index++), lexer.m_tokenText);
            valueExpected = false;
            break;
        case Archive::TOKEN_TYPE_COMMA:
            if (valueExpected)
                return SyntaxError("unexpected token `,'");
            valueExpected = true;
            break;
        case Archive::TOKEN_TYPE_ARRAY_END: return ERROR_CODE_NONE;
        case Archive::TOKEN_TYPE_OBJECT_END: return SyntaxError("unexpected token `}'");
        case Archive::TOKEN_TYPE_COLON:
        // A quoted text before a colon arrives as a key, so ["a":1] fails here already at "a".
        case Archive::TOKEN_TYPE_KEY: return SyntaxError("unexpected token `:'");
        case Archive::TOKEN_TYPE_END: return SyntaxError("unexpected end-of-file");
        case Archive::TOKEN_TYPE_NONE: break;
        }
    }
}

// Needs an open stream, so it is created after the null check; it then closes the stream on every
// way out.
struct StreamCloser
{
    std::FILE* m_stream;
    ~StreamCloser() { std::fclose(m_stream); }
};
} // namespace

// The hash covers the escaped and cut name, so texts that agree in their first 63 escaped bytes
// make the same key. For example a"b is stored as four bytes: a, backslash, quote, b.
Archive::Key::Key(const char* text)
{
    // Escape, cut and hash in one pass.
    UInt64 hash = 0;
    UInt32 length = 0;
    for (; *text != '\0' && length < kMaxKeyLength; ++text)
    {
        if (*text == '"' || *text == '\\')
        {
            m_name[length++] = '\\';
            hash = HashNameStep(hash, '\\');
            // With 62 bytes used, the inserted backslash takes the last place; without this stop
            // the quote would fill the NUL's place and the NUL would land past the array.
            if (length == kMaxKeyLength)
                break;
        }
        m_name[length++] = *text;
        hash = HashNameStep(hash, *text);
    }
    m_name[length] = '\0';
    m_hash = hash;
}

Archive::Key::Key(UInt32 index)
{
    // Ten digits hold the largest index, 4294967295. They come out lowest first, so 120 is
    // collected as 0, 2, 1 and copied backwards. The loop runs at least once, which gives "0" for
    // zero. The hash is built as for text, so Key(120) equals Key("120").
    char digits[10];
    UInt32 count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    UInt64 hash = 0;
    for (UInt32 i = 0; i < count; ++i)
    {
        m_name[i] = digits[count - 1 - i];
        hash = HashNameStep(hash, m_name[i]);
    }
    m_name[count] = '\0';
    m_hash = hash;
}

Archive::Member::Member(const Key& key)
{
    // Copies up to and including the NUL, since the bytes after it in the key are undefined.
    std::memcpy(m_name, key.m_name, std::strlen(key.m_name) + 1);
}

Archive::Value& Archive::Value::operator=(Value&& other) noexcept
{
    // Without this test a self-move would clear the value's own members. The source loses its
    // members but keeps its literal and kind.
    if (this != &other)
    {
        m_literal = other.m_literal;
        m_kind = other.m_kind;
        m_members = std::move(other.m_members);
        other.m_members.clear();
    }
    return *this;
}

const char* Archive::Value::asString() const
{
    return m_literal.isValid() ? m_literal.data() : "null";
}

UInt32 Archive::Value::asUint() const
{
    // "ab12x3" gives 12, "-5" gives 0 and "4294967297" wraps to 1. A value without text reads as
    // "null", which has no digits and so gives 0.
    UInt32 value = 0;
    bool digitSeen = false;
    for (const char* c = asString(); *c != '\0'; ++c)
    {
        if (*c >= '0' && *c <= '9')
        {
            value = value * 10 + static_cast<UInt32>(*c - '0');
            digitSeen = true;
        }
        else if (digitSeen)
            break;
        else if (*c == '-')
            return 0;
    }
    return value;
}

const Archive::Value::Members& Archive::Value::members() const
{
    // One shared empty map lets literals return a reference that stays valid after the call.
    static const Members s_none;
    return m_kind == 1 ? s_none : m_members;
}

const Archive::Value* Archive::Value::findValueForKey(const Key& key) const
{
    // Matches by hash alone; the stored name is not compared. The result points into this value's
    // map, and null means there is no such member.
    const auto found = m_members.find(key.m_hash);
    return found != m_members.end() ? &found->second.m_value : nullptr;
}

Archive::Value& Archive::Value::createValueForKey(const Key& key)
{
    m_kind = 0;
    // Builds the member, name included, when the hash is new. Otherwise the existing member is
    // kept under its first name and emptied below, so nothing of the old value shows through.
    const auto [found, inserted] = m_members.try_emplace(key.m_hash, key);
    Member& member = found->second;
    if (!inserted)
    {
        member.m_value.m_literal = ByteSlice{};
        member.m_value.m_kind = 0;
        member.m_value.m_members.clear();
    }
    return member.m_value;
}

void Archive::reset()
{
    // Slices handed out before this call must no longer be used, as later allocations may write
    // over their bytes.
    m_storage.rewind();
    m_root.m_literal = ByteSlice{};
    m_root.m_kind = 0;
    m_root.m_members.clear();
}

ByteSlice Archive::addString(const char* text)
{
    // Counts the NUL, and is held in 64 bits so that the limit is checked before the length is
    // narrowed.
    const UInt64 length = std::strlen(text) + 1;
    if (length > MemoryBlock::kMaxSize)
        return ByteSlice{};
    const ByteSlice slice = m_storage.allocate(static_cast<UInt32>(length));
    if (slice.isValid())
        std::memcpy(slice.data(), text, length);
    return slice;
}

ErrorCode Archive::createFromJSONFile(const char* name)
{
    const char* folder = FindMediaFile(name);
    // A missing or unopenable file returns before the tree is touched, so the previous content
    // stays.
    if (folder == nullptr)
        return ERROR_CODE_FILE_NOT_FOUND;
    char path[kMaxPath];
    std::FILE* stream = JoinPath(path, sizeof(path), folder, name) ? std::fopen(path, "rb") : nullptr;
    if (stream == nullptr)
        return FW_FAIL(ERROR_CODE_CANNOT_ACQUIRE, "Unable to open file stream for `%s'", path[0] ? path : name);
    const StreamCloser closer{stream};
    return readFromStream(stream, path);
}

ErrorCode Archive::readFromStream(std::FILE* stream, const char* path)
{
    // Stays negative when seeking to the end fails, which the range check below then refuses.
    Int64 fileSize = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0)
        fileSize = ftello(stream);
    std::fseek(stream, 0, SEEK_SET);
    // Texts live in 31-bit storage, so a larger file could never be read whole.
    if (fileSize < 0 || fileSize > Int64(MemoryBlock::kMaxSize))
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Archive file `%s' is too large to read", path);

    Lexer lexer(&m_storage, stream, static_cast<UInt32>(fileSize));
    // Read before reset so that a file with a wrong root leaves the old tree in place. An opening
    // brace stores no text, so the rewind in reset loses nothing of the new file.
    lexer.readToken();
    // Applies to a size of zero bytes; a file holding just blanks has no root object and is
    // refused below.
    if (fileSize == 0)
    {
        reset();
        return ERROR_CODE_NONE;
    }
    if (lexer.m_token != TOKEN_TYPE_OBJECT_BEGIN)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Syntax error: the archive file doesn't have a valid root object");
    reset();
    // The old tree is gone by now, so after an error the root holds whatever was parsed up to that
    // point.
    FW_TRY(ParseObject(m_root, lexer));
    // Blanks may follow the root's closing brace, but another token is an error.
    if (lexer.readToken() != TOKEN_TYPE_END)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Syntax error: expected end of file in archive file");
    return ERROR_CODE_NONE;
}
} // namespace Framework
