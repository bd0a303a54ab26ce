# Test programs run under Wine in the private prefixes that scripts/test
# creates. A test whose behaviour depends on 32- or 64-bit Windows runs in
# a 64-bit and a 32-bit prefix; its name says which. A second 64-bit
# prefix (64b) takes half of the 64-bit tests that must have a prefix to
# themselves, which would otherwise wait for one another.
set(ZELTO_WINE_PREFIXES 64 32 64b)
set(ZELTO_WINE_PREFIX_64 "${CMAKE_BINARY_DIR}/wine64" CACHE PATH "64-bit Wine prefix for tests")
set(ZELTO_WINE_PREFIX_32 "${CMAKE_BINARY_DIR}/wine32" CACHE PATH "32-bit Wine prefix for tests")
set(ZELTO_WINE_PREFIX_64b "${CMAKE_BINARY_DIR}/wine64b" CACHE PATH "Second 64-bit Wine prefix for tests")
# scripts/test makes and starts the prefixes this names.
list(JOIN ZELTO_WINE_PREFIXES " " prefixes)
file(WRITE ${CMAKE_BINARY_DIR}/wine-prefixes "${prefixes}\n")

# Quiet Wine, without the .NET and HTML engines' install prompts, the menu
# builder, or a debugger that would keep a crashed program waiting.
# Windows keeps file names in UTF-16; Wine maps them to Linux names in the
# charset of the locale, so Wine runs in C.UTF-8, where every name maps,
# whatever locale (or none, on a fresh machine) the caller has. Its
# Windows code page is then 1252, as on Western Windows.
set(ZELTO_WINE_ENV
    WINEDEBUG=-all
    LC_ALL=C.UTF-8
    "WINEDLLOVERRIDES=mscoree=;mshtml=;winemenubuilder.exe=;winedbg.exe=")

# Each prefix has a desktop, on a display of its own (scripts/test), with
# two slots: a test takes one, a test that must have the prefix to itself
# (it clicks, watches the foreground window or compares the whole
# machine) takes both. Tests of different prefixes run side by side.
set(desktops "")
foreach(prefix IN LISTS ZELTO_WINE_PREFIXES)
    list(APPEND desktops "    \"desktop${prefix}\": [{\"id\": \"wine${prefix}\", \"slots\": 2}]")
endforeach()
list(JOIN desktops ",\n" desktops)
file(WRITE ${CMAKE_BINARY_DIR}/desktops.json
    "{\n  \"version\": {\"major\": 1, \"minor\": 0},\n  \"local\": [{\n${desktops}\n  }]\n}\n")
set(ZELTO_ON_PREFIX_DISPLAY ${CMAKE_SOURCE_DIR}/tests/support/on-prefix-display)

# zelto_wine_test_desktop(<test> <prefix> [SERIAL]): the test uses the
# prefix's desktop; SERIAL keeps every other test of the prefix away.
function(zelto_wine_test_desktop test prefix)
    set(slots 1)
    if(ARGC GREATER 2 AND ARGV2 STREQUAL "SERIAL")
        set(slots 2)
    endif()
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "desktop${prefix}:${slots}")
endfunction()

# Every test's time limit is about twice its time in a whole run of
# scripts/test on the slowest machine the suite is meant to pass on: two
# cores, the 32-bit Wine loader under emulation (qemu 10), and one
# CPU-bound process beside the run (xz -9 in a loop); never under 30 s, so
# that a short test is not failed by one slow start of Wine. The comment at
# each test gives the two times its limit came from, "idle / busy": in a
# whole run on such a machine, and with the CPU-bound process beside it
# (measured on 2026-12-14).
# Where the kernel runs 32-bit programs itself, a whole run takes about a
# third of the time. A hang still fails within minutes. On a slower or
# more crowded machine, every limit is multiplied by this.
set(ZELTO_TIMEOUT_SCALE 1 CACHE STRING "Factor for the tests' time limits on a slow or busy machine")

# zelto_test_time_limit(<test> <seconds>): the limit of a test added
# without zelto_add_wine_test (host programs, CMake scripts that run Wine),
# scaled as the Wine tests' are.
function(zelto_test_time_limit test seconds)
    math(EXPR limit "${seconds} * ${ZELTO_TIMEOUT_SCALE}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
endfunction()

# zelto_add_wine_test(NAME <name> COMMAND <target> [args...] PREFIXES 64|64b [32] TIMEOUT s [s32] [SERIAL])
# TIMEOUT is the time limit (see above); with two prefixes, a second value
# is the second prefix's. SERIAL keeps the other tests of the prefix from
# running beside it.
function(zelto_add_wine_test)
    cmake_parse_arguments(T "SERIAL" "NAME" "COMMAND;PREFIXES;TIMEOUT" ${ARGN})
    if(NOT T_TIMEOUT)
        message(FATAL_ERROR "zelto_add_wine_test(${T_NAME}): give the TIMEOUT, about twice its normal time")
    endif()
    if(NOT T_PREFIXES)
        set(T_PREFIXES 64)
    endif()
    list(GET T_COMMAND 0 program)
    set(arguments ${T_COMMAND})
    list(REMOVE_AT arguments 0)
    set(serial "")
    if(T_SERIAL)
        set(serial SERIAL)
    endif()
    foreach(prefix IN LISTS T_PREFIXES)
        string(REGEX MATCH "^[0-9]+" bits ${prefix})
        list(FIND T_PREFIXES ${prefix} index)
        list(LENGTH T_TIMEOUT timeouts)
        if(index GREATER_EQUAL timeouts)
            set(index 0)
        endif()
        list(GET T_TIMEOUT ${index} timeout)
        math(EXPR timeout "${timeout} * ${ZELTO_TIMEOUT_SCALE}")
        set(test_name "${T_NAME}.win${bits}")
        add_test(NAME ${test_name} COMMAND ${ZELTO_ON_PREFIX_DISPLAY} $<TARGET_FILE:${program}> ${arguments})
        # The longest tests start first, also on a fresh clone, which has
        # no times of earlier runs: a test's limit is twice its time.
        set_tests_properties(${test_name} PROPERTIES
            TIMEOUT ${timeout}
            COST ${timeout}
            ENVIRONMENT "WINEPREFIX=${ZELTO_WINE_PREFIX_${prefix}};${ZELTO_WINE_ENV}"
            FIXTURES_REQUIRED zelto_platform_win${prefix})
        zelto_wine_test_desktop(${test_name} ${prefix} ${serial})
    endforeach()
endfunction()
