# Version information with the MIME type "application/vellum".
if(WIN32)
  target_sources(ZIDav PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/version.rc)
endif()
