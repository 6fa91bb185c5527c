# zidiz_def_exports(VAR "Name bytes"...): the EXPORTS lines of a module
# definition for entry points of the standard calling convention, each given
# with the bytes of arguments it takes. A 32-bit DLL decorates their names
# with them (@n), and mapping the plain name to the decorated one makes a
# wrong argument count fail to link; 64-bit names carry no decoration.
function(zidiz_def_exports var)
  set(lines "")
  foreach(entry IN LISTS ARGN)
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 bytes)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      string(APPEND lines "  ${name}\n")
    else()
      string(APPEND lines "  ${name} = ${name}@${bytes}\n")
    endif()
  endforeach()
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()
