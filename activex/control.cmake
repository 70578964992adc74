# The hand-written COM shell of CYRDerUvi: the object, its connection point,
# its IDispatch from the registered type library.
if(WIN32)
  add_library(zidav_control STATIC
    ${CMAKE_CURRENT_LIST_DIR}/yrderuvi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection_point.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp)
  target_include_directories(zidav_control PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(zidav_control PUBLIC zidav_operations zidav_idl zidav_module_lock
    ole32 oleaut32 uuid)
  zidav_warnings(zidav_control)
  target_link_libraries(ZIDav PRIVATE zidav_control)
endif()
