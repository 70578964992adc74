# Prints the product's identity (cmake/identity.cmake) as one line of JSON, for
# what is built without a CMake tree: python/setup.py and web/build.mjs ask
# for it when no tree's generated/identity.json is handed to them.
#   cmake [-DZIDAV_VERSION=1.2.0.0] -P cmake/identity-json.cmake
include(${CMAKE_CURRENT_LIST_DIR}/identity.cmake)
# message() writes to standard error; the JSON goes to standard output.
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${ZIDAV_IDENTITY_JSON}")
