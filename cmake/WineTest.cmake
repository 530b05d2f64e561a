# The Wine test bed: every test runs in the build's own Wine prefix, which a CTest fixture creates
# (once), serves with a persistent wineserver and shuts down after the last test.

set(HS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix used by the tests")
# Test programs run under Wine through scripts/wine-run.sh, which starts a program again when its
# start failed inside Wine (exit code 1 before the program ran, Wine's own message); scripts that
# start Windows programs themselves use it too (HS_WINE_RUN).
set(HS_WINE_RUN "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")
set(CMAKE_CROSSCOMPILING_EMULATOR "${HS_WINE_RUN}")
set(HS_WINE_ENV
    "WINEPREFIX=${HS_WINEPREFIX}"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=\;winedbg.exe=d"
    "WINEARCH=win64")

add_test(NAME wine_prefix_start
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-testbed.sh start "${HS_WINEPREFIX}")
set_tests_properties(wine_prefix_start PROPERTIES
    FIXTURES_SETUP wineprefix
    ENVIRONMENT "${HS_WINE_ENV}"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:"
    TIMEOUT 300)
add_test(NAME wine_prefix_stop
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-testbed.sh stop "${HS_WINEPREFIX}")
set_tests_properties(wine_prefix_stop PROPERTIES
    FIXTURES_CLEANUP wineprefix
    ENVIRONMENT "${HS_WINE_ENV}"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:")

# hs_add_wine_test(NAME <name> COMMAND <target-or-program> [args...]
#                  [FIXTURES <fixture>...] [TIMEOUT <seconds>] [RUN_SERIAL] [CASES <n>])
# A COMMAND that names an executable target runs under wine (the cross-compiling emulator).
# CASES: a GoogleTest run that must run exactly n cases (a run of chosen cases, whose filter would
# otherwise pass with none when a case is renamed): see hs_require_cases.
function(hs_add_wine_test)
    cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT;CASES" "COMMAND;FIXTURES;ENVIRONMENT" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    set_tests_properties(${T_NAME} PROPERTIES
        FIXTURES_REQUIRED "wineprefix;${T_FIXTURES}"
        ENVIRONMENT "${HS_WINE_ENV};${T_ENVIRONMENT}"
        ENVIRONMENT_MODIFICATION "DISPLAY=unset:"
        TIMEOUT ${T_TIMEOUT})
    if(T_RUN_SERIAL)
        set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(DEFINED T_CASES)
        hs_require_cases(${T_NAME} ${T_CASES})
    endif()
endfunction()

# hs_require_cases(<test> <n>): the GoogleTest run passes only when it ran exactly n cases, all
# passed ("[  PASSED  ] n test(s)."), and nothing failed.
function(hs_require_cases test cases)
    if(NOT cases MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "hs_require_cases(${test}): a count of one or more cases is needed, not '${cases}'")
    endif()
    set_tests_properties(${test} PROPERTIES
        PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] ${cases} tests?\\."
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
        LABELS gtest)
endfunction()

# hs_add_gtest(<target> SOURCES <files...> LIBS <libs...> [TIMEOUT s] [FIXTURES f...] [CASES n])
# Builds a GoogleTest program and registers it as one CTest test run under Wine. A run must run at
# least one case; CASES n (for a run that an ENVIRONMENT filter cuts down) requires exactly n.
function(hs_add_gtest target)
    cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT;CASES" "SOURCES;LIBS;FIXTURES;ENVIRONMENT" ${ARGN})
    add_executable(${target} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} gmock gtest_main)
    set(extra)
    if(T_RUN_SERIAL)
        set(extra RUN_SERIAL)
    endif()
    hs_add_wine_test(NAME ${target} COMMAND ${target}
                     FIXTURES ${T_FIXTURES} TIMEOUT ${T_TIMEOUT} ENVIRONMENT ${T_ENVIRONMENT} ${extra})
    # A program that dies half-way can still end with exit code 0 under Wine: a run counts as
    # passed only when GoogleTest printed its final verdict.
    set_tests_properties(${target} PROPERTIES
        PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
        LABELS gtest)
    if(DEFINED T_CASES)
        hs_require_cases(${target} ${T_CASES})
    endif()
endfunction()
