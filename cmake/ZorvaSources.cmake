# Failure reports name their source file relative to the tree and without extension
# ("Framework/Rendering/Program"); each source gets that name as FW_SOURCE_FILE.
function(zorva_tag_sources)
    foreach(source IN LISTS ARGN)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
        string(REGEX REPLACE "\\.[^./]+$" "" relative "${relative}")
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS "FW_SOURCE_FILE=\"${relative}\"")
    endforeach()
endfunction()

set(ZORVA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
