# Compiler settings shared by every target of both trees.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

set(ZIDAV_WARNINGS -Wall -Wextra -Werror -Wshadow -Wno-missing-field-initializers)

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Self-contained binaries: only system DLLs are imported.
  add_link_options(-static -static-libgcc -static-libstdc++)
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "WASI")
  option(ZIDAV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
  if(ZIDAV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# One include root for the project's own sources: every include names its
# folder from the repository root ("core/base64.h", "platform/zidav_threads.h"),
# so that no system header can stand in for one and each dependency shows at
# its include line. The headers made at configure and build time have theirs,
# the tree's generated/ folder (cmake/identity.cmake).
include_directories(${CMAKE_CURRENT_LIST_DIR}/..)

# Applies the project's warnings to a target.
function(zidav_warnings target)
  target_compile_options(${target} PRIVATE ${ZIDAV_WARNINGS})
endfunction()
