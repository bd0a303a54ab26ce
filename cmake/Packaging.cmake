# What `cmake --install` puts where, and the packages CPack makes of it.
#
#   component "packer" (the default; the Debian package): the Linux
#   zelto-pack in bin/, the runtime it copies in share/zelto-pack/, the
#   man page and the guides.
#   component "windows" (only when asked for: --component windows): the
#   Windows zelto-pack.exe in share/zelto-pack/windows/ with its own copy
#   of the runtime beside it, where it looks first.
include(GNUInstallDirs)

set(ZELTO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/zelto-pack)
set(ZELTO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelto-pack)
# The guides, and every guide they link to: installed side by side, so
# that their links hold there.
set(ZELTO_GUIDES
    ${CMAKE_SOURCE_DIR}/docs/packer.md
    ${CMAKE_SOURCE_DIR}/docs/setup-script.md
    ${CMAKE_SOURCE_DIR}/docs/path-macros.md
    ${CMAKE_SOURCE_DIR}/docs/deployment.md
    ${CMAKE_SOURCE_DIR}/docs/ci.md
    ${CMAKE_SOURCE_DIR}/docs/security.md
    ${CMAKE_SOURCE_DIR}/docs/archive-format.md)
# README.md names the guides in docs/; the installed copy names them
# beside it.
file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
string(REGEX REPLACE "docs/([a-z-]+\\.md)" "\\1" readme "${readme}")
file(WRITE ${CMAKE_BINARY_DIR}/installed-guides/README.md.new "${readme}")
file(COPY_FILE ${CMAKE_BINARY_DIR}/installed-guides/README.md.new ${CMAKE_BINARY_DIR}/installed-guides/README.md
    ONLY_IF_DIFFERENT)
file(REMOVE ${CMAKE_BINARY_DIR}/installed-guides/README.md.new)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
list(APPEND ZELTO_GUIDES ${CMAKE_BINARY_DIR}/installed-guides/README.md)

# The Linux packer comes from the host tree (build/host), built into bin/.
install(PROGRAMS ${ZELTO_HOST_PACK} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT packer)
install(PROGRAMS $<TARGET_FILE:zelto-setup> DESTINATION ${ZELTO_DATA_DIR} COMPONENT packer)
install(FILES ${CMAKE_SOURCE_DIR}/docs/zelto-pack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT packer)
install(FILES ${ZELTO_GUIDES} DESTINATION ${ZELTO_DOC_DIR} COMPONENT packer)

install(PROGRAMS $<TARGET_FILE:zelto-pack> $<TARGET_FILE:zelto-setup>
    DESTINATION ${ZELTO_DATA_DIR}/windows COMPONENT windows EXCLUDE_FROM_ALL)

# The Debian package of the packer (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelto-pack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelto Installer")
set(CPACK_PACKAGE_CONTACT "Zelto Installer <packer@zelto.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes self-contained Windows setup.exe files from a project folder")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL packer)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME zelto-pack)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
# The cross build installs under /usr in the package, whatever the prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
