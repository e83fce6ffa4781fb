# Registers a GoogleTest program with CTest one test suite at a time: each suite runs as one
# process (--gtest_filter=<Suite>.*). Starting a test process costs more than most CPU tests do
# (the dynamic loader alone takes a sizeable fraction of a second, several times that under the
# sanitizers), so a process per test would spend most of the suite's time starting programs.
# The suites are listed when CTest runs (as gtest_discover_tests' PRE_TEST mode does), so a
# build never runs the program it just linked.
#   zorva_add_test_suites(<target> LABELS <label> [TIMEOUT <seconds>] [WORKING_DIRECTORY <dir>])
function(zorva_add_test_suites target)
    cmake_parse_arguments(arg "" "LABELS;TIMEOUT;WORKING_DIRECTORY" "" ${ARGN})
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 600)
    endif()
    if(NOT arg_WORKING_DIRECTORY)
        set(arg_WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    endif()
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(ZORVA_SUITES_PROGRAM \"$<TARGET_FILE:${target}>\")
set(ZORVA_SUITES_TARGET \"${target}\")
set(ZORVA_SUITES_LIST_FILE \"${list_file}\")
set(ZORVA_SUITES_LABELS \"${arg_LABELS}\")
set(ZORVA_SUITES_TIMEOUT \"${arg_TIMEOUT}\")
set(ZORVA_SUITES_WORKING_DIRECTORY \"${arg_WORKING_DIRECTORY}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/ZorvaTestSuitesList.cmake\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
