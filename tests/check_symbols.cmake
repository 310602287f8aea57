# Compares the library's exported (dynamic, defined) symbols with the list
# of the public interface. Fails on any extra symbol (a leaked helper or
# standard-library instantiation) and on any missing one.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line ${lines})
  # "<address> <type> <name>"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
list(SORT expected)

set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
if(extra OR missing)
  string(REPLACE ";" "\n  " extra_s "${extra}")
  string(REPLACE ";" "\n  " missing_s "${missing}")
  message(FATAL_ERROR "exported symbols differ from the public interface\n"
                      "exported but not public:\n  ${extra_s}\n"
                      "public but not exported:\n  ${missing_s}\n"
                      "(demangle with c++filt)")
endif()
list(LENGTH actual n)
message(STATUS "${n} exported symbols, all public")
