# Runs in CTest: lists the program's suites (again only when the program is newer than the list)
# and adds one test per suite. See ZorvaTestSuites.cmake.
if(NOT EXISTS "${ZORVA_SUITES_PROGRAM}")
    add_test("${ZORVA_SUITES_TARGET}_NOT_BUILT" "${ZORVA_SUITES_TARGET}_NOT_BUILT")
    return()
endif()

if(NOT EXISTS "${ZORVA_SUITES_LIST_FILE}" OR "${ZORVA_SUITES_PROGRAM}" IS_NEWER_THAN "${ZORVA_SUITES_LIST_FILE}")
    # Listing an instrumented program's tests takes seconds on a loaded machine.
    execute_process(COMMAND "${ZORVA_SUITES_PROGRAM}" --gtest_list_tests
        WORKING_DIRECTORY "${ZORVA_SUITES_WORKING_DIRECTORY}"
        OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
    if(NOT result EQUAL 0)
        string(REPLACE "\n" "\n    " listing "${listing}")
        message(FATAL_ERROR "Listing the tests of ${ZORVA_SUITES_PROGRAM} failed (${result}):\n    ${listing}")
    endif()
    set(script "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        # Suite lines start in the first column and end with '.', a type parameter may follow.
        if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
            set(suite "${CMAKE_MATCH_1}")
            string(APPEND script
                "add_test([==[${suite}]==] [==[${ZORVA_SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
                "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${ZORVA_SUITES_LABELS}]==]"
                " TIMEOUT ${ZORVA_SUITES_TIMEOUT} WORKING_DIRECTORY [==[${ZORVA_SUITES_WORKING_DIRECTORY}]==])\n")
        endif()
    endforeach()
    file(WRITE "${ZORVA_SUITES_LIST_FILE}" "${script}")
endif()
include("${ZORVA_SUITES_LIST_FILE}")
