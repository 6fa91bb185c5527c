# Reads the built module's tables with objdump and fails on any difference
# from what a viewer on a bare Windows needs: a 32-bit DLL named zidiz.spi (or
# a 64-bit one named zidiz.sph) in its export table, exporting exactly the
# eight entry points by their plain names, and importing from system DLLs only.
# Another DLL gives its own name, exports and imports.
# cmake -DOBJDUMP=... -DMODULE=zidiz.spi -DPOINTER_SIZE=4|8
#       [-DEXPECTED_NAME=... "-DEXPECTED_EXPORTS=a;b" "-DEXPECTED_IMPORTS=c;d"] -P check_module_tables.cmake

set(expected_exports
  GetArchiveInfo GetFile GetFileInfo GetPicture GetPictureInfo GetPluginInfo GetPreview IsSupported)
set(expected_imports KERNEL32.dll USER32.dll msvcrt.dll)
if(POINTER_SIZE EQUAL 8)
  set(expected_name zidiz.sph)
  set(expected_format "pei-x86-64")
  set(expected_magic "020b")  # PE32+
elseif(POINTER_SIZE EQUAL 4)
  set(expected_name zidiz.spi)
  set(expected_format "pei-i386")
  set(expected_magic "010b")  # PE32
else()
  message(FATAL_ERROR "POINTER_SIZE must be 4 or 8, not '${POINTER_SIZE}'")
endif()
foreach(part name exports imports)
  string(TOUPPER "EXPECTED_${part}" given)
  if(DEFINED ${given})
    set(expected_${part} "${${given}}")
  endif()
endforeach()
list(SORT expected_exports)
list(SORT expected_imports CASE INSENSITIVE)

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed (${result})")
endif()

set(problems "")
if(NOT dump MATCHES "file format ${expected_format}")
  string(APPEND problems "not a ${expected_format} file\n")
endif()
if(NOT dump MATCHES "Magic[ \t]+${expected_magic}")
  string(APPEND problems "its optional header's magic is not ${expected_magic}\n")
endif()
if(NOT dump MATCHES "Characteristics[^\n]*\n([^\n]*\n)*[ \t]+DLL\n")
  string(APPEND problems "not flagged as a DLL\n")
endif()

# The export directory: its module name and the name pointer table.
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]*)\n")
  string(APPEND problems "no export table\n")
else()
  set(module_name "${CMAKE_MATCH_1}")
  if(NOT module_name STREQUAL expected_name)
    string(APPEND problems "the export table names the module '${module_name}', not '${expected_name}'\n")
  endif()
endif()
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at GREATER_EQUAL 0)
  string(SUBSTRING "${dump}" ${at} -1 names)
  string(REGEX REPLACE "\n[ \t]*\n.*" "" names "${names}")  # up to the blank line after the table
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${names}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND exports "${name}")
  endforeach()
endif()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  string(APPEND problems "exports: ${exports}\n  expected exactly: ${expected_exports}\n")
endif()
if(dump MATCHES "Forwarder RVA")
  string(APPEND problems "an export is forwarded to another DLL\n")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  list(APPEND imports "${name}")
endforeach()
list(SORT imports CASE INSENSITIVE)
list(REMOVE_DUPLICATES imports)
if(NOT imports STREQUAL expected_imports)
  string(APPEND problems "imports from: ${imports}\n  expected exactly: ${expected_imports}\n")
endif()

if(problems)
  message(FATAL_ERROR "${MODULE}:\n${problems}")
endif()
message(STATUS "${MODULE}: exports ${exports}; imports from ${imports}")
