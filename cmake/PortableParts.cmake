# The runtime's parts that compute on bytes alone, in standard C++ without
# Windows headers: the payload archive's trailer, directory and item streams
# (with the LZMA SDK's decoder), the setup script's lines and its path
# macros. The runtime's libraries compile them for Windows; these rules
# build the same files for the host: natively tested (tests/native) and,
# with clang, fuzzed (tests/fuzz).
set(ZELTO_PORTABLE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(ZELTO_PORTABLE_SOURCES
    ${ZELTO_PORTABLE_ROOT}/src/payload/archivereading.cpp
    ${ZELTO_PORTABLE_ROOT}/src/payload/lzmadecode.cpp
    ${ZELTO_PORTABLE_ROOT}/src/payload/itemstream.cpp
    ${ZELTO_PORTABLE_ROOT}/src/script/scripttext.cpp
    ${ZELTO_PORTABLE_ROOT}/src/script/macroexpansion.cpp)
set(ZELTO_PORTABLE_LZMA_SDK /usr/include/lzma CACHE PATH "LZMA SDK sources (LzmaDec.c and its headers)")
if(NOT EXISTS ${ZELTO_PORTABLE_LZMA_SDK}/LzmaDec.c)
    message(FATAL_ERROR "LzmaDec.c not found in ${ZELTO_PORTABLE_LZMA_SDK}; install lzma-dev (scripts/bootstrap does)")
endif()

# zelto_add_portable_library(<name> [OPTIONS <compile and link options>...])
# The options (sanitizers, say) go to the decoder's C as well.
function(zelto_add_portable_library name)
    cmake_parse_arguments(P "" "" "OPTIONS" ${ARGN})
    add_library(${name}_lzmadec STATIC ${ZELTO_PORTABLE_LZMA_SDK}/LzmaDec.c)
    target_compile_options(${name}_lzmadec PRIVATE -w ${P_OPTIONS})
    # Searched after the system headers: the folder also holds liblzma's
    # headers, whose names must not shadow anything.
    target_compile_options(${name}_lzmadec PUBLIC -idirafter ${ZELTO_PORTABLE_LZMA_SDK})
    add_library(${name} STATIC ${ZELTO_PORTABLE_SOURCES})
    target_include_directories(${name} PUBLIC ${ZELTO_PORTABLE_ROOT}/src ${ZELTO_PORTABLE_ROOT}/src/formats)
    target_compile_features(${name} PUBLIC cxx_std_17)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wshadow -Wno-unused-parameter -Werror ${P_OPTIONS})
    target_link_options(${name} PUBLIC ${P_OPTIONS})
    target_link_libraries(${name} PUBLIC ${name}_lzmadec)
endfunction()
