# `cmake --install` of the build into a fresh prefix: the packer, the
# runtime in the data folder, the man page and the guides land in their
# places, and the installed packer packs a project without --stub.
# Arguments: BUILD, VERSION, WORK.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

foreach(installed bin/zelto-pack share/zelto-pack/zelto-setup.exe share/man/man1/zelto-pack.1
        share/doc/zelto-pack/README.md share/doc/zelto-pack/packer.md share/doc/zelto-pack/ci.md)
    if(NOT EXISTS ${prefix}/${installed})
        file(GLOB_RECURSE present RELATIVE ${prefix} ${prefix}/*)
        message(FATAL_ERROR "no ${installed} in the prefix; it holds: ${present}")
    endif()
endforeach()
if(EXISTS ${prefix}/share/zelto-pack/windows)
    message(FATAL_ERROR "the Windows packer was installed without being asked for")
endif()

# The installed guides link to one another by name: each guide a link
# names lies beside the one that names it, and none names docs/ of the
# sources.
set(docs ${prefix}/share/doc/zelto-pack)
file(GLOB guides RELATIVE ${docs} ${docs}/*.md)
foreach(guide IN LISTS guides)
    file(READ ${docs}/${guide} text)
    # Square brackets would hold a CMake list together: the link's "](" is
    # marked "=>(", and the other brackets dropped.
    string(REPLACE "](" "=>(" text "${text}")
    string(REGEX REPLACE "[][]" "" text "${text}")
    string(REGEX MATCHALL "=>\\([^):#]+[)#]" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^=>\\(([^)#]+)[)#]$" "\\1" target "${link}")
        if(NOT EXISTS ${docs}/${target})
            message(FATAL_ERROR "the installed ${guide} links to ${target}, which is not installed beside it")
        endif()
    endforeach()
    string(REGEX MATCH "docs/[a-z-]+\\.md" source_path "${text}")
    if(source_path)
        message(FATAL_ERROR "the installed ${guide} names ${source_path} of the sources")
    endif()
endforeach()
# --help names the folder the guides were installed into.
file(REAL_PATH ${docs} docs_path)
execute_process(COMMAND ${prefix}/bin/zelto-pack --help OUTPUT_VARIABLE help)
string(FIND "${help}" "${docs_path}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "zelto-pack --help does not name ${docs_path}: ${help}")
endif()

execute_process(COMMAND ${prefix}/bin/zelto-pack --version OUTPUT_VARIABLE version)
if(NOT version STREQUAL "zelto-pack ${VERSION}\n")
    message(FATAL_ERROR "the installed packer says \"${version}\", the project is ${VERSION}")
endif()

file(WRITE ${WORK}/project/setup.dat "[Project Name]\r\nInstalled Packer\r\n[Install To]\r\n<Program Files>Installed Packer\\\r\n[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n")
file(WRITE ${WORK}/project/app.exe "application bytes")
execute_process(COMMAND ${prefix}/bin/zelto-pack -q -o ${WORK}/setup.exe ${WORK}/project
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed packer failed without --stub (${result}): ${errors}")
endif()
execute_process(COMMAND ${prefix}/bin/zelto-pack --list ${WORK}/setup.exe
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT listing MATCHES "project: Installed Packer")
    message(FATAL_ERROR "the setup the installed packer wrote does not list (${result}): ${errors}${listing}")
endif()
message(STATUS "the installed packer packs with the installed runtime")
file(REMOVE_RECURSE ${WORK})
