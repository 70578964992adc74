# Version information with the MIME type "application/vellum".
target_sources(ZIDav PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/version.rc)
