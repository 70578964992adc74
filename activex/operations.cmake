# The control's four operations and their platform seam, free of COM (both trees).
if(WIN32)
  set(zidav_text_seam text_seam_win32.cpp)
else()
  set(zidav_text_seam text_seam_posix.cpp)  # iconv comes with glibc
endif()
add_library(zidav_operations STATIC gzip_operations.cpp ${zidav_text_seam})
target_include_directories(zidav_operations PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zidav_operations PUBLIC zidav_core)
zidav_warnings(zidav_operations)
if(WIN32)
  target_link_libraries(ZIDav PRIVATE zidav_operations)
endif()
