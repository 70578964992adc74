# Version information with the MIME type (cmake/identity.cmake); the file names
# in it follow the module of this tree (ZIDav.dll or ZIDav64.dll).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/generated/version.rc @ONLY)
