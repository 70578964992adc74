# zlib 1.2.13 for the WebAssembly tree, from Debian's source package
# (tools/fetch-zlib.sh fetches and checks it once), as zlib_dep: what the core
# links in every tree.
if(NOT ZIDAV_ZLIB_SOURCE)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../tools/fetch-zlib.sh
    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tools/fetch-zlib.sh could not fetch zlib's source")
  endif()
  set(ZIDAV_ZLIB_SOURCE ${fetched} CACHE PATH "zlib 1.2.13's source, as tools/fetch-zlib.sh unpacks it")
endif()

# zlib as its own build compiles it, without the gz* file functions.
add_library(zlib_wasm STATIC)
foreach(f adler32 crc32 deflate inffast inflate inftrees trees zutil)
  target_sources(zlib_wasm PRIVATE ${ZIDAV_ZLIB_SOURCE}/${f}.c)
endforeach()
target_include_directories(zlib_wasm SYSTEM PUBLIC ${ZIDAV_ZLIB_SOURCE})
target_compile_definitions(zlib_wasm PRIVATE HAVE_UNISTD_H HAVE_STDARG_H)
add_library(zlib_dep INTERFACE)
target_link_libraries(zlib_dep INTERFACE zlib_wasm)
