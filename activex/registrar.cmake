# The registry-script interpreter: portable in both trees, and on Windows its
# backend over the real registry, linked into the module.
add_library(zidav_registrar STATIC registrar.cpp registrar.h)
target_include_directories(zidav_registrar PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
zidav_warnings(zidav_registrar)
if(WIN32)
  target_sources(zidav_registrar PRIVATE registrar_win32.cpp registrar_win32.h)
  target_link_libraries(zidav_registrar PUBLIC advapi32)
  target_link_libraries(ZIDav PRIVATE zidav_registrar)
endif()
