# The codec registered with regsvr32 as a user would, found by WIC, then
# unregistered with regsvr32 /u: WIC no longer finds it and HKLM\Software is
# as it was. Another program's values stand beforehand at the keys and values
# the codec writes, and stay: in three rounds, the file type's values alone;
# a value at every key on the codec's paths and every value it writes; and a
# registration that fails half-way.
# cmake -DWINE=wine -DTESTS=zidiz_wic_tests.exe -DCODEC=zidiz-wic.dll
#       -DPICTURE=file.trn -DWORK=dir -P check_registration.cmake

cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out
    WORKING_DIRECTORY "${WORK}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}): ${ARGN}\n${out}")
  endif()
endfunction()

function(run_tests filter)
  run("the ${filter} tests" ${WINE} "${TESTS}" "--codec=${CODEC}" "--registered=${PICTURE}" "--gtest_filter=${filter}")
endfunction()

# HKLM\Software as UTF-8 text, in WORK/NAME.txt.
function(export_registry name)
  run("reg export" ${WINE} reg export "HKLM\\Software" "${WORK}/${name}.reg" /y ${view})
  run("iconv" iconv -f UTF-16LE -t UTF-8 "${WORK}/${name}.reg" -o "${WORK}/${name}.txt")
endfunction()

function(expect_same_registry before after when)
  execute_process(COMMAND diff -u "${WORK}/${before}.txt" "${WORK}/${after}.txt" RESULT_VARIABLE differ
    OUTPUT_VARIABLE difference)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the registry differs ${when}:\n${difference}")
  endif()
endfunction()

# reg's view of the registry: under 64-bit wine, wine's reg.exe would
# otherwise see the 32-bit one, where the 64-bit codec writes nothing. A
# 32-bit prefix has only the one view and takes the option as well.
set(view /reg:64)
set(classes "HKLM\\Software\\Classes")
set(codec "${classes}\\CLSID\\{58D4E831-D21B-4D49-883A-E666BE948409}")
set(instance "${classes}\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\{58D4E831-D21B-4D49-883A-E666BE948409}")
set(thumbnails "${classes}\\SystemFileAssociations\\.trn\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}")
set(kinds "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap")
set(photo_viewer "HKLM\\Software\\Microsoft\\Windows Photo Viewer")

# Another program's values, as KEY|NAME|TYPE|DATA (NAME empty: the default
# value; KEY alone: an empty key); the data always differs from the codec's.
# An empty key of another program's on the codec's path stays too.
set(file_type_values
  "${codec}\\Formats"
  "${classes}\\.trn|Content Type|REG_SZ|application/x-otherviewer"
  "${classes}\\.trn|PerceivedType|REG_SZ|document"
  "${thumbnails}||REG_SZ|{11111111-2222-3333-4444-555555555555}"
  "${kinds}|.trn|REG_SZ|document")
set(photo_viewer_value "${photo_viewer}\\Capabilities\\FileAssociations|.trn|REG_SZ|OtherViewer.Picture")
set(codec_values
  "${codec}|FriendlyName|REG_SZ|Other Decoder"
  "${codec}|Author|REG_SZ|other"
  "${codec}|Vendor|REG_SZ|{11111111-2222-3333-4444-555555555555}"
  "${codec}|Version|REG_SZ|0.1"
  "${codec}|SpecVersion|REG_SZ|0.1"
  "${codec}|ContainerFormat|REG_SZ|{11111111-2222-3333-4444-555555555555}"
  "${codec}|FileExtensions|REG_SZ|.other"
  "${codec}|MimeTypes|REG_SZ|image/x-other"
  "${codec}|SupportAnimation|REG_DWORD|00000007"
  "${codec}|SupportChromaKey|REG_DWORD|00000007"
  "${codec}|SupportLossless|REG_DWORD|00000007"
  "${codec}|SupportMultiframe|REG_DWORD|00000007"
  "${codec}\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC904}||REG_SZ|other"
  "${codec}\\Patterns\\0|Position|REG_DWORD|00000007"
  "${codec}\\Patterns\\0|Length|REG_DWORD|00000007"
  "${codec}\\Patterns\\0|Pattern|REG_BINARY|4F5448"
  "${codec}\\Patterns\\0|Mask|REG_BINARY|0F0F0F"
  "${codec}\\Patterns\\0|EndOfStream|REG_DWORD|00000007"
  "${codec}\\InprocServer32||REG_SZ|C:\\other\\other.dll"
  "${codec}\\InprocServer32|ThreadingModel|REG_SZ|Apartment"
  "${instance}|CLSID|REG_SZ|{11111111-2222-3333-4444-555555555555}"
  "${instance}|FriendlyName|REG_SZ|Other Decoder")
# A value of its own at every key on the codec's paths, those between included.
set(keys_on_paths
  "${codec}" "${codec}\\Formats" "${codec}\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC904}" "${codec}\\Patterns"
  "${codec}\\Patterns\\0" "${codec}\\InprocServer32" "${instance}" "${classes}\\.trn"
  "${classes}\\SystemFileAssociations" "${classes}\\SystemFileAssociations\\.trn"
  "${classes}\\SystemFileAssociations\\.trn\\ShellEx" "${thumbnails}" "${kinds}" "${photo_viewer}"
  "${photo_viewer}\\Capabilities" "${photo_viewer}\\Capabilities\\FileAssociations")
set(values_at_keys "")
foreach(key IN LISTS keys_on_paths)
  list(APPEND values_at_keys "${key}|OtherProgram|REG_SZ|planted")
endforeach()

# reg's switch for the value NAME: /ve for the default one.
function(value_switch name out)
  if(name STREQUAL "")
    set(${out} /ve PARENT_SCOPE)
  else()
    set(${out} /v "${name}" PARENT_SCOPE)
  endif()
endfunction()

# All of them at once, through a file for reg import.
function(plant name)
  set(text "REGEDIT4\n")
  foreach(entry IN LISTS ARGN)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 key)
    string(REPLACE "HKLM\\" "HKEY_LOCAL_MACHINE\\" key "${key}")
    list(LENGTH fields length)
    if(length EQUAL 1)
      string(APPEND text "\n[${key}]\n")
      continue()
    endif()
    list(GET fields 1 value)
    list(GET fields 2 type)
    list(GET fields 3 data)
    if(value STREQUAL "")
      set(value "@")
    else()
      set(value "\"${value}\"")
    endif()
    if(type STREQUAL "REG_DWORD")
      set(data "dword:${data}")
    elseif(type STREQUAL "REG_BINARY")
      string(REGEX REPLACE "(..)" "\\1," data "${data}")
      string(REGEX REPLACE ",$" "" data "hex:${data}")
    else()
      string(REPLACE "\\" "\\\\" data "${data}")
      set(data "\"${data}\"")
    endif()
    string(APPEND text "\n[${key}]\n${value}=${data}\n")
  endforeach()
  file(WRITE "${WORK}/${name}.reg" "${text}")
  run("planting another program's values (${name}.reg)" ${WINE} reg import "${WORK}/${name}.reg" ${view})
endfunction()

# Each planted value as it stands, by reg query.
function(expect_planted)
  list(FILTER ARGN INCLUDE REGEX "[|]")
  foreach(entry IN LISTS ARGN)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 key)
    list(GET fields 1 name)
    list(GET fields 2 type)
    list(GET fields 3 data)
    if(type STREQUAL "REG_DWORD")
      math(EXPR data "0x${data}" OUTPUT_FORMAT HEXADECIMAL)
    endif()
    value_switch("${name}" which)
    execute_process(COMMAND ${WINE} reg query "${key}" ${which} ${view} OUTPUT_VARIABLE out ERROR_QUIET)
    string(FIND "${out}" "${data}" found)
    if(found LESS 0)
      message(FATAL_ERROR "the codec registered, ${entry} is gone:\n${out}")
    endif()
  endforeach()
endfunction()

# Back to a prefix without the codec or anything planted. In a fresh
# prefix only KindMap of these keys exists.
function(clear)
  execute_process(COMMAND ${WINE} regsvr32 /u /s "${CODEC}" OUTPUT_QUIET ERROR_QUIET)
  foreach(key "${codec}" "${instance}" "${classes}\\.trn" "${classes}\\SystemFileAssociations" "${photo_viewer}")
    execute_process(COMMAND ${WINE} reg delete "${key}" /f ${view} OUTPUT_QUIET ERROR_QUIET)
  endforeach()
  foreach(name .trn OtherProgram)
    execute_process(COMMAND ${WINE} reg delete "${kinds}" /v ${name} /f ${view} OUTPUT_QUIET ERROR_QUIET)
  endforeach()
endfunction()

# The file type's values another program set: kept while the codec is
# registered, and after. The codec's own keys are new, and go again.
clear()
plant(file-type ${file_type_values})
export_registry(before-file-type)
run("regsvr32" ${WINE} regsvr32 /s "${CODEC}")
expect_planted(${file_type_values})
run_tests(Registered.*)
run("regsvr32 /u" ${WINE} regsvr32 /u /s "${CODEC}")
run_tests(Unregistered.*)
export_registry(after-file-type)
expect_same_registry(before-file-type after-file-type "after regsvr32 and regsvr32 /u, the file type's values planted")

# Every key on the way and every value the codec writes already there.
clear()
plant(everywhere ${values_at_keys} ${file_type_values} ${photo_viewer_value} ${codec_values})
export_registry(before-everywhere)
run("regsvr32" ${WINE} regsvr32 /s "${CODEC}")
expect_planted(${file_type_values} ${photo_viewer_value} ${codec_values})
run("regsvr32 /u" ${WINE} regsvr32 /u /s "${CODEC}")
export_registry(after-everywhere)
expect_same_registry(before-everywhere after-everywhere "after regsvr32 and regsvr32 /u, values planted everywhere")

# A registration that fails at Windows Photo Viewer's key, the last one,
# after writing the rest; from the first round's registry.
clear()
plant(file-type ${file_type_values})
run_tests(FailedRegistration.*)
export_registry(after-failure)
expect_same_registry(before-file-type after-failure "after a failed registration")

clear()
message(STATUS "registered, found by WIC, unregistered, and failed half-way: HKLM\\Software as before, "
  "another program's values kept")
