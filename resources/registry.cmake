# REGISTRY 101 and 106, the scripts the module applies when it registers
# (configured from registry/*.rgs.in by cmake/identity.cmake).
set(registry_rc ${CMAKE_CURRENT_SOURCE_DIR}/registry.rc)
set_source_files_properties(${registry_rc} TARGET_DIRECTORY ZIDav PROPERTIES
  INCLUDE_DIRECTORIES ${ZIDAV_GENERATED}
  OBJECT_DEPENDS "${ZIDAV_REGISTRY_SCRIPTS}/101.rgs;${ZIDAV_REGISTRY_SCRIPTS}/106.rgs")
