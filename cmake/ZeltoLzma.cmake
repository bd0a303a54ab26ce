# The LZMA SDK, compiled in place from the sources Debian's lzma-dev
# installs: the decoder, for the runtime's archive reader and the packer's
# --list and --extract, and the encoder, for the packer. Third-party code,
# built without our warnings.
set(ZELTO_LZMA_SDK_DIR /usr/include/lzma CACHE PATH "LZMA SDK sources (LzmaDec.c, LzmaEnc.c and their headers)")
if(NOT EXISTS ${ZELTO_LZMA_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "LzmaDec.c not found in ${ZELTO_LZMA_SDK_DIR}; install lzma-dev (scripts/bootstrap does)")
endif()

# Built for speed, each function in its own section for the runtime's
# linker to drop. Its headers are searched after the system headers: the
# folder also holds liblzma's headers, whose names must not shadow anything.
add_library(zelto_lzmadec STATIC ${ZELTO_LZMA_SDK_DIR}/LzmaDec.c)
target_compile_options(zelto_lzmadec PRIVATE -O2 -w -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
    PUBLIC -idirafter ${ZELTO_LZMA_SDK_DIR})

# Single-threaded match finder: the packer compresses several items at once
# instead.
add_library(zelto_lzmaenc STATIC ${ZELTO_LZMA_SDK_DIR}/LzmaEnc.c ${ZELTO_LZMA_SDK_DIR}/LzFind.c)
target_compile_definitions(zelto_lzmaenc PUBLIC _7ZIP_ST)
target_compile_options(zelto_lzmaenc PRIVATE -w PUBLIC -idirafter ${ZELTO_LZMA_SDK_DIR})
