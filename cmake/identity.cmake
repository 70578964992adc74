# The product's identity, in one place. Every product file that names the
# product, its COM classes and interfaces, its plug-in or its version is
# configured from these values (the IDL, the registry scripts, the version
# resource, the plug-in's strings, the module's AppID, libzidav's header, the
# packages). What the Python package and the page library need, CMake writes
# for them as JSON: each tree's generated/identity.json (with the tree's own
# -DZIDAV_VERSION), or, without a tree, `cmake -P cmake/identity-json.cmake`.
# tests/identity/identity.sh checks that no other product file spells one.

# The one version number: four numbers, raised for every release. Windows
# Installer compares only the first three when it decides on an upgrade, and
# libzidav and the Python package carry the first three.
set(ZIDAV_VERSION "1.0.0.1" CACHE STRING
    "The product's version (four numbers; an upgrade raises one of the first three)")

# What the module and the packages call the product.
set(ZIDAV_PRODUCT_NAME "ZIDav")
set(ZIDAV_VENDOR "ZIDav")
set(ZIDAV_DESCRIPTION "ZIDav: gzip and base64 for page scripts (NPAPI plug-in and ActiveX control)")

# The NPAPI face: the names browsers show, the MIME type the module declares
# and the browser key that points at it.
set(ZIDAV_PLUGIN_NAME "LumenPlugin")
set(ZIDAV_PLUGIN_DESCRIPTION "LumenPlugin plugin.")
set(ZIDAV_MIME_TYPE "application/vellum")
set(ZIDAV_PLUGIN_KEY "@zidav/ZIDav")
# The version of the version resource's second (Chinese) block, which keeps
# its own number.
set(ZIDAV_SECOND_BLOCK_VERSION "5.5.3.0")

# The ActiveX face.
set(ZIDAV_CLSID "98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C")
set(ZIDAV_APPID "F54DBCF2-32A3-4D69-AC7E-A496A327A80B")
set(ZIDAV_LIBID "044A8667-08DD-4B96-8C69-D5C32C259868")
set(ZIDAV_COMPREG_CLSID "816E0BDE-AA22-4F1D-973D-5258DF1D0660")
set(ZIDAV_IID "175540EB-20AE-434A-B48E-EE6C51897A72")
set(ZIDAV_EVENTS_IID "BDE41C65-D8BA-42BE-B94C-195839FD9D40")
set(ZIDAV_PROGID_BASE "YRDerUvi")
set(ZIDAV_PROGID "YRDerUvi.1")
set(ZIDAV_CLASS_NAME "YRDerUvi Class")

# The packages: each MSI keeps its UpgradeCode for ever, so that a newer build
# finds and replaces the older one; ZIDav64.msi also replaces ZIDav.msi.
set(ZIDAV_UPGRADE_CODE "A1C3ABE2-97EE-4D0A-A778-4633E7C4EDC5")
set(ZIDAV_UPGRADE_CODE64 "6E0F2B8C-4D1A-4C57-9B3E-2F61D0A8C934")
# Programs and Features' help link (ARPHELPLINK); empty, the entry has none.
set(ZIDAV_HELP_LINK "" CACHE STRING "The help link of the packages' Programs and Features entry")

# The forms the files need.
if(NOT ZIDAV_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "ZIDAV_VERSION must be four numbers, as 1.0.0.1 (it is '${ZIDAV_VERSION}')")
endif()
set(ZIDAV_VERSION_MAJOR ${CMAKE_MATCH_1})
set(ZIDAV_VERSION_MINOR ${CMAKE_MATCH_2})
set(ZIDAV_VERSION_PATCH ${CMAKE_MATCH_3})
set(ZIDAV_VERSION_BUILD ${CMAKE_MATCH_4})
# Windows Installer's limits on ProductVersion (the version resource allows 65535 each).
if(ZIDAV_VERSION_MAJOR GREATER 255 OR ZIDAV_VERSION_MINOR GREATER 255 OR
   ZIDAV_VERSION_PATCH GREATER 65535 OR ZIDAV_VERSION_BUILD GREATER 65535)
  message(FATAL_ERROR "ZIDAV_VERSION ${ZIDAV_VERSION}: at most 255.255.65535.65535")
endif()
set(ZIDAV_VERSION_COMMAS "${ZIDAV_VERSION_MAJOR},${ZIDAV_VERSION_MINOR},${ZIDAV_VERSION_PATCH},${ZIDAV_VERSION_BUILD}")
set(ZIDAV_LIB_VERSION "${ZIDAV_VERSION_MAJOR}.${ZIDAV_VERSION_MINOR}.${ZIDAV_VERSION_PATCH}")

# Each package's product code follows its version: the same version built
# again is the same product (Windows Installer repairs it or refuses the
# other build), and a new version is a new product that replaces the old.
string(UUID ZIDAV_PRODUCT_CODE NAMESPACE ${ZIDAV_UPGRADE_CODE} NAME "ZIDav.msi ${ZIDAV_VERSION}"
       TYPE SHA1 UPPER)
string(UUID ZIDAV_PRODUCT_CODE64 NAMESPACE ${ZIDAV_UPGRADE_CODE64} NAME "ZIDav64.msi ${ZIDAV_VERSION}"
       TYPE SHA1 UPPER)

# The values as JSON, under their names here, for what is built without CMake
# (python/setup.py, web/build.mjs) and for the release.
set(ZIDAV_IDENTITY_JSON "{}")
foreach(name ZIDAV_VERSION ZIDAV_LIB_VERSION ZIDAV_VERSION_COMMAS ZIDAV_PRODUCT_NAME ZIDAV_VENDOR
        ZIDAV_DESCRIPTION ZIDAV_PLUGIN_NAME ZIDAV_PLUGIN_DESCRIPTION ZIDAV_MIME_TYPE ZIDAV_PLUGIN_KEY
        ZIDAV_SECOND_BLOCK_VERSION ZIDAV_CLSID ZIDAV_APPID ZIDAV_LIBID ZIDAV_COMPREG_CLSID ZIDAV_IID
        ZIDAV_EVENTS_IID ZIDAV_PROGID_BASE ZIDAV_PROGID ZIDAV_CLASS_NAME ZIDAV_UPGRADE_CODE
        ZIDAV_UPGRADE_CODE64 ZIDAV_HELP_LINK ZIDAV_PRODUCT_CODE ZIDAV_PRODUCT_CODE64)
  string(JSON ZIDAV_IDENTITY_JSON SET "${ZIDAV_IDENTITY_JSON}" ${name} "\"${${name}}\"")
endforeach()
# cmake -P cmake/identity-json.cmake stops here: it configures no files.
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# Windows Installer compares only the first three numbers: a build that differs
# from the last release (CHANGELOG.md's first version heading) in the fourth
# alone installs as a second entry beside it instead of replacing it.
set(zidav_changelog ${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md)
if(EXISTS ${zidav_changelog})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zidav_changelog})
  file(STRINGS ${zidav_changelog} zidav_released REGEX "^## [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" LIMIT_COUNT 1)
  if(zidav_released MATCHES "^## (([0-9]+\\.[0-9]+\\.[0-9]+)\\.[0-9]+)")
    set(zidav_released ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2 STREQUAL ZIDAV_LIB_VERSION AND NOT zidav_released STREQUAL ZIDAV_VERSION)
      message(WARNING "ZIDAV_VERSION ${ZIDAV_VERSION} differs from the last release, ${zidav_released} "
                      "(CHANGELOG.md), only in its fourth number: Windows Installer ignores that number, "
                      "so its MSI installs as a second entry beside ${zidav_released} instead of replacing "
                      "it. Raise one of the first three numbers.")
    endif()
  endif()
endif()

# The product files configured from these values, in every tree (the native
# registrar tests read the scripts too):
#   generated/ZIDav.idl               the interfaces and the type library
#   generated/registry/101.rgs, 106.rgs  the registry scripts (CR LF, as the
#                                     module's resources carry them)
#   generated/zidav_identity.h        the plug-in's strings and the AppID
#   generated/include/zidav/zidav_version.h  libzidav's version
#   generated/identity.json           the values for Python, npm and the release
# (the version resource and the packages are configured where they are built).
set(ZIDAV_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(ZIDAV_IDL ${ZIDAV_GENERATED}/ZIDav.idl)
set(ZIDAV_REGISTRY_SCRIPTS ${ZIDAV_GENERATED}/registry)
set(zidav_identity_sources ${CMAKE_CURRENT_LIST_DIR}/../resources)
configure_file(${zidav_identity_sources}/ZIDav.idl.in ${ZIDAV_IDL} @ONLY)
foreach(script 101 106)
  configure_file(${zidav_identity_sources}/registry/${script}.rgs.in
                 ${ZIDAV_REGISTRY_SCRIPTS}/${script}.rgs @ONLY NEWLINE_STYLE CRLF)
endforeach()
configure_file(${zidav_identity_sources}/identity.h.in
               ${ZIDAV_GENERATED}/zidav_identity.h @ONLY)
# Written through a copy, so that an unchanged identity leaves the file's time.
file(WRITE ${ZIDAV_GENERATED}/identity.json.new "${ZIDAV_IDENTITY_JSON}\n")
configure_file(${ZIDAV_GENERATED}/identity.json.new ${ZIDAV_GENERATED}/identity.json COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../include/zidav/zidav_version.h.in
               ${ZIDAV_GENERATED}/include/zidav/zidav_version.h @ONLY)
# The include root of generated headers (zidav_identity.h, widl's ZIDav_h.h,
# test fixtures); zidav_identity marks the targets that use the identity.
include_directories(${ZIDAV_GENERATED})
add_library(zidav_identity INTERFACE)
