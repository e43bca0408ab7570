# cmake -DCLANGXX=... -DNM=... -DSOURCES=dir -DWORK=dir -DFLAGS=a|b|c -P check_freestanding.cmake
# Compiles every runtime source for the firmware and checks the symbols the objects need.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" flags "${FLAGS}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB sources "${SOURCES}/*.cpp")
set(defined)
set(needed)
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME_WE)
  set(object "${WORK}/${name}.obj")
  execute_process(
    COMMAND "${CLANGXX}" --target=x86_64-unknown-windows ${flags} -std=c++20 -I "${SOURCES}"
            -c "${source}" -o "${object}"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: firmware compile failed\n${errors}")
  endif()
  execute_process(COMMAND "${NM}" --undefined-only --format=just-symbols "${object}"
                  OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
  execute_process(COMMAND "${NM}" --defined-only --format=just-symbols "${object}"
                  OUTPUT_VARIABLE here)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: ${NM} failed")
  endif()
  string(REGEX REPLACE "\n$" "" undefined "${undefined}")
  string(REGEX REPLACE "\n$" "" here "${here}")
  string(REPLACE "\n" ";" undefined "${undefined}")
  string(REPLACE "\n" ";" here "${here}")
  list(APPEND defined ${here})
  list(APPEND needed ${undefined})
  # The bodies of the C routines must not call anything: not even each other's C names.
  if(name STREQUAL "crt_mem" AND undefined)
    message(FATAL_ERROR "crt_mem calls out (recursion through the C names?): ${undefined}")
  endif()
endforeach()
foreach(symbol IN LISTS needed)
  if(NOT symbol IN_LIST defined)
    message(FATAL_ERROR "the runtime needs '${symbol}', which nothing in it defines")
  endif()
endforeach()
list(LENGTH sources count)
message(STATUS "${count} runtime sources compile freestanding and are self-contained")
