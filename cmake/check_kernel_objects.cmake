# Fails when an object of a kernel file (decoder/kernels_*.cpp) defines a weak
# function. Such code, an inline or template function that other files use
# too, would be built here for this file's instructions, and the linker keeps
# one copy for every file: a processor without them would then fault outside
# the kernels.
#   cmake -DNM=nm "-DOBJECTS=a.o;b.o" -P check_kernel_objects.cmake
set(checked 0)
foreach(object IN LISTS OBJECTS)
  get_filename_component(name "${object}" NAME)
  if(NOT name MATCHES "^kernels_")
    continue()
  endif()
  execute_process(COMMAND "${NM}" -C --defined-only "${object}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [Ww] [^\n]*" shared "${symbols}")
  if(shared)
    string(REPLACE ";" "\n  " shared "${shared}")
    message(FATAL_ERROR "${name} defines code that other files may take:\n  ${shared}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no kernel objects among: ${OBJECTS}")
endif()
message(STATUS "${checked} kernel objects, none with code to share")
