# What the module is made of: ZIDav.dll (ZIDav64.dll in a 64-bit tree), the
# one product of the Windows tree. The folders named here build the parts;
# this file alone puts them together.

add_library(ZIDav SHARED)
set_target_properties(ZIDav PROPERTIES PREFIX "" OUTPUT_NAME ${ZIDAV_DLL_BASE}
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_options(ZIDav PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
zidav_warnings(ZIDav)

# The static run time's thread services answered by the module itself, so
# that FreeLibrary gives back what each load took (activex/module/runtime_threads.cpp).
target_sources(ZIDav PRIVATE ${PROJECT_SOURCE_DIR}/activex/module/runtime_threads.cpp)
foreach(fn pthread_once pthread_key_create pthread_key_delete pthread_getspecific
        pthread_setspecific pthread_mutex_init pthread_mutex_lock pthread_mutex_trylock
        pthread_mutex_unlock pthread_mutex_destroy)
  target_link_options(ZIDav PRIVATE -Wl,--wrap=${fn})
endforeach()

# The libraries: the two faces, each over what it stands on, and the system's.
target_link_libraries(ZIDav PRIVATE
  # The NPAPI face (npapi/), an object library so that every export is pulled in.
  zidav_npapi
  # The ActiveX face (activex/): module object, class factory, exports and
  # registration; the merged proxy/stub; the control's COM shell; its four
  # operations; the registry-script interpreter over the real registry.
  zidav_module zidav_proxy zidav_module_lock zidav_module_path
  zidav_control
  zidav_operations
  zidav_registrar
  # What both faces stand on: the compression core and the platform seams.
  zidav_core
  zidav_platform
  rpcrt4 ole32 oleaut32 uuid)

# The resources, made in resources/: the version information, the type
# library (TYPELIB 1), the registry scripts (REGISTRY 101 and 106) and the
# string table.
target_sources(ZIDav PRIVATE
  ${CMAKE_BINARY_DIR}/generated/version.rc
  ${PROJECT_SOURCE_DIR}/resources/typelib.rc
  ${PROJECT_SOURCE_DIR}/resources/registry.rc
  ${PROJECT_SOURCE_DIR}/resources/strings.rc)
add_dependencies(ZIDav zidav_tlb)

# The exports of both faces with their ordinals, from resources/ZIDav.def.in.
target_sources(ZIDav PRIVATE ${CMAKE_BINARY_DIR}/ZIDav.def)
