# Run with cmake -P: makes local every strong global symbol that OBJECT
# defines and the list EXPORTS (one name a line) does not name.  Weak
# definitions (inline functions and template instantiations, kept in COMDAT
# groups) stay as they are: a linker may drop this object's copy of such a
# group in favour of the program's own, so references to it must stay
# global.
#   -DNM=... -DOBJCOPY=... -DOBJECT=... -DEXPORTS=... -DLIST=<output list>
cmake_minimum_required(VERSION 3.16)

file(STRINGS "${EXPORTS}" exported REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
execute_process(COMMAND "${NM}" -g --defined-only "${OBJECT}"
  OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(localize "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.+)$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(type MATCHES "^[TDBRGSC]$" AND NOT name IN_LIST exported)
      string(APPEND localize "${name}\n")
    endif()
  endif()
endforeach()
file(WRITE "${LIST}" "${localize}")
execute_process(COMMAND "${OBJCOPY}" "--localize-symbols=${LIST}" "${OBJECT}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objcopy failed on ${OBJECT}")
endif()
