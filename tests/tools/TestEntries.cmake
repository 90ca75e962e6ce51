# Read by ctest (each test program's TEST_INCLUDE_FILES, see tests/CMakeLists.txt): makes the ctest
# entries of one test program, one entry per test source file, each running the program with only
# that file's tests (--gtest_filter), so that ctest runs the files of one program side by side. A
# file of many tests is split into parts of ZQ_ENTRY_PART_SIZE tests at most, and a file that
# starts JACK servers has an entry per test: those are the longest tests.
#
# The tests of each file come from the built program itself (its --gtest_list_tests, which names
# the file of every test), read again whenever the program is newer than the list kept beside it:
# a test file or a test added later has its entry with no edit here and no new configure.
#
# Each entry is its own process: its own private home, XDG and temporary folders (support/TestMain.cpp),
# its own X display (own-display), and in its JACK tests a JACK server of its own name. An entry of a
# file that starts JACK servers takes one "jack" slot of ctest's resources (the test command's
# resource spec file bounds them); the test servers of the whole machine are bounded again by the
# slots of support/JackTestSupport.cpp.
#
# Set by the including file: ZQ_ENTRY_PROGRAM (the test program), ZQ_ENTRY_AREA (its area folder),
# ZQ_ENTRY_SOURCE_DIR (tests/), ZQ_ENTRY_OWN_DISPLAY (tools/own-display), ZQ_ENTRY_ENVIRONMENT (a
# list), ZQ_ENTRY_TIMEOUT, ZQ_ENTRY_LIST (where the program's list of tests is kept); optionally
# ZQ_ENTRY_PART_SIZE.

# One entry for the whole program, as a fallback when its tests cannot be listed (not built yet, or
# it failed to start): the program then runs whole, or ctest tells that it is missing.
macro(zq_whole_program_entry why)
    message(WARNING "${ZQ_ENTRY_AREA}: ${why}; its tests run as one entry")
    add_test("${ZQ_ENTRY_AREA}" "${ZQ_ENTRY_OWN_DISPLAY}" "${ZQ_ENTRY_PROGRAM}" --gtest_brief=1)
    set_tests_properties("${ZQ_ENTRY_AREA}" PROPERTIES
        ENVIRONMENT "${ZQ_ENTRY_ENVIRONMENT};ZQ_TEST_ENTRY=${ZQ_ENTRY_AREA}"
        TIMEOUT 3600 LABELS "${ZQ_ENTRY_AREA}")
endmacro()

function(zq_add_entry name filter cost resources)
    add_test("${name}" "${ZQ_ENTRY_OWN_DISPLAY}" "${ZQ_ENTRY_PROGRAM}" --gtest_brief=1 "--gtest_filter=${filter}")
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${ZQ_ENTRY_ENVIRONMENT};ZQ_TEST_ENTRY=${name}"
                         TIMEOUT ${ZQ_ENTRY_TIMEOUT} LABELS "${ZQ_ENTRY_AREA}" COST ${cost})
    if(resources)
        set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS "${resources}")
    endif()
endfunction()

function(zq_add_test_entries)
    if(NOT ZQ_ENTRY_PART_SIZE)
        set(ZQ_ENTRY_PART_SIZE 5)
    endif()
    if(NOT EXISTS "${ZQ_ENTRY_PROGRAM}")
        zq_whole_program_entry("${ZQ_ENTRY_PROGRAM} is not built")
        return()
    endif()
    if("${ZQ_ENTRY_PROGRAM}" IS_NEWER_THAN "${ZQ_ENTRY_LIST}")
        # Written beside and renamed, so that two ctest runs at once never read half a list.
        string(RANDOM LENGTH 8 suffix)
        set(written "${ZQ_ENTRY_LIST}.${suffix}")
        execute_process(
            COMMAND "${ZQ_ENTRY_PROGRAM}" --gtest_list_tests "--gtest_output=json:${written}"
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 300)
        if(NOT status EQUAL 0 OR NOT EXISTS "${written}")
            file(REMOVE "${written}")
            zq_whole_program_entry("listing its tests failed (${status}): ${output}")
            return()
        endif()
        file(RENAME "${written}" "${ZQ_ENTRY_LIST}")
    endif()
    file(READ "${ZQ_ENTRY_LIST}" listing)
    string(JSON suites ERROR_VARIABLE error LENGTH "${listing}" testsuites)
    if(error)
        zq_whole_program_entry("its list of tests cannot be read: ${error}")
        return()
    endif()

    # The tests of each source file, by the file's path under tests/ (its area folder left out).
    set(files "")
    if(suites GREATER 0)
        math(EXPR last "${suites} - 1")
        foreach(s RANGE ${last})
            string(JSON suite GET "${listing}" testsuites ${s})
            string(JSON suiteName GET "${suite}" name)
            string(JSON count LENGTH "${suite}" testsuite)
            if(count EQUAL 0)
                continue()
            endif()
            math(EXPR lastTest "${count} - 1")
            foreach(t RANGE ${lastTest})
                string(JSON test GET "${suite}" testsuite ${t})
                string(JSON testName GET "${test}" name)
                # Tests that run only as children of other tests (another copy, a lock holder).
                if(suiteName MATCHES "(^|/)DISABLED_" OR testName MATCHES "^DISABLED_")
                    continue()
                endif()
                string(JSON path GET "${test}" file)
                string(REGEX REPLACE "^(.*/)?tests/" "" key "${path}")
                string(REGEX REPLACE "^${ZQ_ENTRY_AREA}/" "" key "${key}")
                string(REGEX REPLACE "\\.[^./]*$" "" key "${key}")
                string(MAKE_C_IDENTIFIER "${key}" variable)
                if(NOT DEFINED "tests_${variable}")
                    list(APPEND files "${key}")
                    set("path_${variable}" "${path}")
                endif()
                # A filter of full names: a suite whose tests stand in two files is split with them.
                list(APPEND "tests_${variable}" "${suiteName}.${testName}")
            endforeach()
        endforeach()
    endif()
    if(NOT files)
        zq_whole_program_entry("it lists no tests")
        return()
    endif()

    foreach(key IN LISTS files)
        string(MAKE_C_IDENTIFIER "${key}" variable)
        set(tests ${tests_${variable}})
        # A file that starts JACK servers: each test an entry of its own (each starts a server of its
        # own anyway, and they are the longest tests), holding one of ctest's "jack" slots.
        string(REGEX REPLACE "^(.*/)?tests/" "${ZQ_ENTRY_SOURCE_DIR}/" source "${path_${variable}}")
        set(jack "")
        if(EXISTS "${source}")
            file(STRINGS "${source}" jack REGEX "JackServerFixture|JackServerLock" LIMIT_COUNT 1)
        endif()
        if(jack)
            foreach(test IN LISTS tests)
                zq_add_entry("${ZQ_ENTRY_AREA}/${key}/${test}" "${test}" 1000 "jack:1")
            endforeach()
        else()
            # A file of many tests: parts of at most ZQ_ENTRY_PART_SIZE tests each, in the file's
            # order (a file of the application's tests starts the whole program in each test).
            # ctest starts the entries of the highest cost first: on a first run (no times kept
            # yet) the JACK tests, the longest, start first, then the largest parts.
            list(LENGTH tests count)
            math(EXPR parts "(${count} + ${ZQ_ENTRY_PART_SIZE} - 1) / ${ZQ_ENTRY_PART_SIZE}")
            foreach(part RANGE 1 ${parts})
                math(EXPR first "(${part} - 1) * ${count} / ${parts}")
                math(EXPR next "${part} * ${count} / ${parts}")
                math(EXPR length "${next} - ${first}")
                list(SUBLIST tests ${first} ${length} partTests)
                list(JOIN partTests ":" filter)
                set(name "${ZQ_ENTRY_AREA}/${key}")
                if(parts GREATER 1)
                    set(name "${name}/part${part}")
                endif()
                zq_add_entry("${name}" "${filter}" ${length} "")
            endforeach()
        endif()
    endforeach()
endfunction()

zq_add_test_entries()
