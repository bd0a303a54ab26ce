# The Windows build of the packer, run under Wine, extracts every item of
# a setup the Linux packer wrote, byte for byte, with a name beyond ASCII
# and folders two deep: the project's files, and the uninstaller as the
# Linux packer extracts it.
# Arguments: HOST_PACKER, WINDOWS_PACKER, STUB, WORK.
file(REMOVE_RECURSE ${WORK})
set(project ${WORK}/project)
set(accented "Übersicht €.txt")
# The script names it in Windows-1252, as the installer reads it.
string(ASCII 220 u_umlaut)
string(ASCII 128 euro)
file(WRITE ${project}/setup.dat
    "[Project Name]\r\nExtract Test\r\n[Install To]\r\n<Program Files>Extract Test\\\r\n"
    "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n"
    "[CopyFile]\r\nempty.txt\r\n<Destination>empty.txt\r\n"
    "[CopyFile]\r\ndocs\\deeper\\${u_umlaut}bersicht ${euro}.txt\r\n<Destination>notes.txt\r\n")
string(REPEAT "application bytes " 20000 content)
file(WRITE ${project}/app.exe "${content}")
file(WRITE ${project}/empty.txt "")
file(WRITE "${project}/docs/deeper/${accented}" "Notes\r\n")
execute_process(COMMAND ${HOST_PACKER} -q --stub ${STUB} -o ${WORK}/setup.exe ${project}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the Linux packer failed: ${errors}")
endif()

function(windows_path path out)
    string(REPLACE "/" "\\" converted "Z:${path}")
    set(${out} "${converted}" PARENT_SCOPE)
endfunction()
windows_path(${WORK}/setup.exe setup)
windows_path(${WORK}/out folder)
execute_process(COMMAND wine ${WINDOWS_PACKER} -q --extract ${setup} ${folder}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the Windows packer's --extract failed (${result}): ${errors}")
endif()

set(uninstaller setup.uninstall.exe)
execute_process(COMMAND ${HOST_PACKER} -q --extract ${WORK}/setup.exe ${WORK}/linux-out
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/linux-out/${uninstaller})
    message(FATAL_ERROR "the Linux packer's --extract gave no ${uninstaller} (${result}): ${errors}")
endif()

file(GLOB_RECURSE packed RELATIVE ${project} ${project}/*)
list(APPEND packed ${uninstaller})
file(GLOB_RECURSE extracted RELATIVE ${WORK}/out ${WORK}/out/*)
list(SORT packed)
list(SORT extracted)
if(NOT packed STREQUAL extracted)
    message(FATAL_ERROR "extracted [${extracted}], packed [${packed}]")
endif()
foreach(name IN LISTS packed)
    if(name STREQUAL uninstaller)
        set(original ${WORK}/linux-out/${name})
    else()
        set(original ${project}/${name})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${original}" "${WORK}/out/${name}"
        RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "${name} came out different; both are in ${WORK}")
    endif()
endforeach()
message(STATUS "the Windows packer extracted every item")
file(REMOVE_RECURSE ${WORK})
