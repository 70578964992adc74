# String table: the project name.
target_sources(ZIDav PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/strings.rc)
