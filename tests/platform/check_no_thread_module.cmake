cmake_minimum_required(VERSION 3.20)
# The module links none of winpthreads' thread module: the run time's once,
# key and mutex calls are routed to platform/runtime_threads_win32.cpp
# (-Wl,--wrap), and nothing else of the module calls a thread function. Were
# the thread module linked, each thread that called into the module would get
# winpthreads' record (an event, a duplicate handle, a TLS index), which
# outlives FreeLibrary. The names come from the archive itself, so a new
# winpthreads is checked by its own list.
# Run with -DNM=... -DARCHIVE=.../libwinpthread.a -DFILE=ZIDav.dll
execute_process(COMMAND ${NM} -g --defined-only ${ARCHIVE} OUTPUT_VARIABLE archive RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${ARCHIVE} failed")
endif()
# nm lists each member as "member.o:" and then its symbols.
string(REGEX REPLACE "\r?\n" ";" lines "${archive}")
set(member "")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.*\\.o):$")
    set(member ${CMAKE_MATCH_1})
  elseif(member MATCHES "(^|[-_])thread\\.o$" AND line MATCHES "^[0-9a-fA-F]+ [A-Z] (.+)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${ARCHIVE} has no thread module with symbols: nothing to check against")
endif()

execute_process(COMMAND ${NM} --defined-only ${FILE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${FILE} failed")
endif()
string(REGEX REPLACE "\r?\n" ";" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(FIND names "${CMAKE_MATCH_1}" at)
    if(NOT at EQUAL -1)
      list(APPEND found ${CMAKE_MATCH_1})
    endif()
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(SEND_ERROR "${FILE} links winpthreads' thread module:\n  ${found}")
else()
  message(STATUS "${FILE}: none of the ${count} symbols of winpthreads' thread module")
endif()
