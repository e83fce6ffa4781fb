# Binary tables compiled into the engine: the bytes of a file become a const array in a source
# generated under the build folder, with the file's notice as a string beside it.
#   zorva_embed_bytes(<target> <namespace> <symbol> <file> [NOTICE <text file>])
# defines `const unsigned char <symbol>[]`, `<symbol>Size` and, with a notice, `<symbol>Notice`.
function(zorva_embed_bytes target namespace symbol file)
    cmake_parse_arguments(EMBED "" "NOTICE" "" ${ARGN})
    file(READ ${file} hex HEX)
    file(SIZE ${file} size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # 32 values per line keeps the generated text readable (CMake's expressions lack {n}).
    string(REPEAT "0x..," 32 line)
    string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
    set(notice "")
    if(EMBED_NOTICE)
        file(READ ${EMBED_NOTICE} text)
        string(REPLACE "\\" "\\\\" text "${text}")
        string(REPLACE "\"" "\\\"" text "${text}")
        string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
        set(notice "extern const char ${symbol}Notice[] =\n    \"${text}\";\n")
    endif()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/Embedded/${symbol}.cpp)
    # Written through a copy so an unchanged table does not rebuild at every configure.
    file(WRITE ${output}.in
"// Generated from ${file}; do not edit.
#include <cstddef>
namespace ${namespace}
{
extern const unsigned char ${symbol}[${size}] = {\n    ${bytes}\n};
extern const std::size_t ${symbol}Size = ${size};
${notice}} // namespace ${namespace}
")
    configure_file(${output}.in ${output} COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file} ${EMBED_NOTICE})
    target_sources(${target} PRIVATE ${output})
endfunction()
