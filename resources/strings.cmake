# String table: the project name.
if(WIN32)
  target_sources(ZIDav PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/strings.rc)
endif()
