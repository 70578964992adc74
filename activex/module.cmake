# The COM module: module object, class factory, exports, self-registration,
# and the merged proxy/stub that widl generates from ZIDav.idl (Windows only).
if(WIN32)
  find_program(ZIDAV_WIDL NAMES i686-w64-mingw32-widl widl REQUIRED)
  set(proxy_idl ${CMAKE_SOURCE_DIR}/resources/ZIDav.idl)
  set(proxy_dir ${CMAKE_BINARY_DIR}/generated/proxy)
  set(proxy_widl_flags -m32 -I /usr/include/wine/wine/windows
      -L /usr/lib/i386-linux-gnu/wine/i386-windows)
  file(MAKE_DIRECTORY ${proxy_dir})

  # The proxy code includes the same declarations header as the rest of the
  # module (ZIDav_h.h); --dlldata-only takes the base name.
  add_custom_command(
    OUTPUT ${proxy_dir}/ZIDav_p.c
    COMMAND ${ZIDAV_WIDL} ${proxy_widl_flags} -p -P ${proxy_dir}/ZIDav_p.c -H ZIDav_h.h ${proxy_idl}
    DEPENDS ${proxy_idl}
    COMMENT "widl: proxy/stub of ZIDav.idl"
    VERBATIM)
  add_custom_command(
    OUTPUT ${proxy_dir}/dlldata.c
    COMMAND ${ZIDAV_WIDL} --dlldata-only -o ${proxy_dir}/dlldata.c ZIDav
    COMMENT "widl: dlldata"
    VERBATIM)

  # Generated code: the project's warnings are not applied to it.
  add_library(zidav_proxy OBJECT ${proxy_dir}/ZIDav_p.c ${proxy_dir}/dlldata.c)
  target_compile_definitions(zidav_proxy PRIVATE
    USE_COMPILER_EXCEPTIONS REGISTER_PROXY_DLL PROXY_DELEGATION ENTRY_PREFIX=Prx)
  target_compile_options(zidav_proxy PRIVATE
    -include ${CMAKE_CURRENT_SOURCE_DIR}/proxy_compat.h -w)
  target_link_libraries(zidav_proxy PRIVATE zidav_idl)

  add_library(zidav_module_path STATIC module_path.cpp)
  zidav_warnings(zidav_module_path)

  add_library(zidav_module OBJECT module.cpp class_factory.cpp registration.cpp)
  target_include_directories(zidav_module PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zidav_module PRIVATE zidav_idl zidav_module_lock zidav_module_path)
  foreach(dep zidav_control zidav_registrar)
    if(TARGET ${dep})
      target_link_libraries(zidav_module PRIVATE ${dep})
    endif()
  endforeach()
  zidav_warnings(zidav_module)

  target_link_libraries(ZIDav PRIVATE zidav_module zidav_proxy zidav_module_lock zidav_module_path
    rpcrt4 ole32 oleaut32 uuid)
  foreach(e "DllCanUnloadNow @5 PRIVATE" "DllGetClassObject @6 PRIVATE" "DllInstall @7 PRIVATE"
            "DllRegisterServer @8 PRIVATE" "DllUnregisterServer @9 PRIVATE")
    set_property(GLOBAL APPEND PROPERTY ZIDAV_EXPORTS "${e}")
  endforeach()
endif()
