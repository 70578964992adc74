cmake_minimum_required(VERSION 3.20)
# The code that the NPAPI entries run (the face, the core, the platform seams)
# uses no function-local static with a once-guard and, under mingw, no
# emulated thread_local: the run-time support of both takes storage on first
# use without checking it, so a first allocation failure would crash there
# instead of being answered. Run with -DNM=... -DFILES=a;b;...
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${NM} ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${file} failed")
  endif()
  string(REGEX MATCHALL "[^\r\n]*(__cxa_guard_acquire|__emutls_get_address)[^\r\n]*" found "${symbols}")
  if(found)
    message(SEND_ERROR "${file} needs a once-guard or emulated TLS:\n${found}")
  else()
    message(STATUS "${file}: no once-guard, no emulated TLS")
  endif()
endforeach()
