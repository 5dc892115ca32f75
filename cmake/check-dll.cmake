# Checks the Windows plug-in's import and export lists:
#
#   cmake -DDLL=libTenvik64.dll [-DOBJDUMP=x86_64-w64-mingw32-objdump] -P check-dll.cmake
#
# The DLL may import only Windows' own DLLs (KERNEL32.dll, msvcrt.dll: the C, C++, threads
# and OpenMP runtimes are linked in) and exports exactly the three entry points, undecorated.
if(NOT DLL)
  message(FATAL_ERROR "usage: cmake -DDLL=<file> [-DOBJDUMP=<objdump>] -P check-dll.cmake")
endif()
if(NOT OBJDUMP)
  set(OBJDUMP x86_64-w64-mingw32-objdump)
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${dump_error}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports CASE INSENSITIVE)

# The names of the export table: the lines "[   0] name" after "[Ordinal/Name Pointer] Table".
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" name_table)
if(name_table GREATER -1)
  string(SUBSTRING "${dump}" ${name_table} -1 tail)
  string(REGEX MATCHALL "\n[ \t]*\\[[ 0-9]+\\] [^\n]+" export_lines "${tail}")
  foreach(line IN LISTS export_lines)
    string(REGEX REPLACE "^\n[ \t]*\\[[ 0-9]+\\] " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND exports "${name}")
  endforeach()
endif()
list(SORT exports)
# Every entry of the export address table has a name (no exports by ordinal only).
string(REGEX MATCH "Export Address Table -- Ordinal Base [0-9]+\n([^\n]*\\[ *[0-9]+\\] [^\n]*\n)*"
  address_table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] \\+base" address_entries "${address_table}")
list(LENGTH address_entries address_count)

set(expected_imports "KERNEL32.dll;msvcrt.dll")
set(expected_exports "halcyraAPI;halcyraEntry;halcyraExit")
set(failed FALSE)
if(NOT imports STREQUAL expected_imports)
  message(SEND_ERROR "${DLL} imports ${imports}; expected only ${expected_imports}")
  set(failed TRUE)
endif()
if(NOT exports STREQUAL expected_exports)
  message(SEND_ERROR "${DLL} exports ${exports}; expected exactly ${expected_exports}")
  set(failed TRUE)
endif()
if(address_table AND NOT address_count EQUAL 3)
  message(SEND_ERROR "${DLL} has ${address_count} entries in its export address table; expected 3")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "${DLL}: import or export list is wrong")
endif()
message(STATUS "${DLL}: imports ${imports}; exports ${exports}")
