# The interface definition: widl makes the C++ declarations, the IID
# definitions and the type library, which goes into the module as TYPELIB 1.
set(ZIDAV_WIDL_FLAGS ${ZIDAV_WIDL_TARGET_FLAGS} -I /usr/include/wine/wine/windows)
file(MAKE_DIRECTORY ${ZIDAV_GENERATED})

add_custom_command(
  OUTPUT ${ZIDAV_GENERATED}/ZIDav_h.h ${ZIDAV_GENERATED}/ZIDav_i.c ${ZIDAV_GENERATED}/ZIDav.tlb
  COMMAND ${ZIDAV_WIDL} ${ZIDAV_WIDL_FLAGS}
          -h -H ${ZIDAV_GENERATED}/ZIDav_h.h
          -u -U ${ZIDAV_GENERATED}/ZIDav_i.c
          -t -T ${ZIDAV_GENERATED}/ZIDav.tlb
          ${ZIDAV_IDL}
  DEPENDS ${ZIDAV_IDL}
  COMMENT "widl: ZIDav.idl"
  VERBATIM)

# IID, CLSID and LIBID definitions with the declarations beside them.
add_library(zidav_idl STATIC ${ZIDAV_GENERATED}/ZIDav_i.c ${ZIDAV_GENERATED}/ZIDav_h.h)
zidav_warnings(zidav_idl)

# The type library as a resource of the module.
add_custom_target(zidav_tlb DEPENDS ${ZIDAV_GENERATED}/ZIDav.tlb)
set(typelib_rc ${CMAKE_CURRENT_SOURCE_DIR}/typelib.rc)
set_source_files_properties(${typelib_rc} TARGET_DIRECTORY ZIDav PROPERTIES
  INCLUDE_DIRECTORIES ${ZIDAV_GENERATED}
  OBJECT_DEPENDS ${ZIDAV_GENERATED}/ZIDav.tlb)
