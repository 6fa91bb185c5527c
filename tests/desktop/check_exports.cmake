# Fails unless MODULE's dynamic symbol table defines exactly fill_info and fill_vtable.
execute_process(COMMAND nm -D --defined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE table COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${table}")
list(TRANSFORM names STRIP)
list(SORT names)
if(NOT names STREQUAL "fill_info;fill_vtable")
  message(FATAL_ERROR "${MODULE} exports ${names}, not only fill_info and fill_vtable")
endif()
message(STATUS "exports: ${names}")
