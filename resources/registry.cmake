# REGISTRY 101 and 106, the scripts the module applies when it registers.
set(registry_rc ${CMAKE_CURRENT_SOURCE_DIR}/registry.rc)
set_source_files_properties(${registry_rc} TARGET_DIRECTORY ZIDav PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR}
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/registry/101.rgs;${CMAKE_CURRENT_SOURCE_DIR}/registry/106.rgs")
