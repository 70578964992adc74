# Writes zidav.pc from zidav.pc.in for a library installed in LIBDIR and
# headers in INCLUDEDIR (each relative to PREFIX, or absolute). The file
# finds its prefix from where it lies, however many parts LIBDIR has
# (lib, lib64, lib/x86_64-linux-gnu). Included by core/CMakeLists.txt, or run
# on its own to check a layout:
#   cmake -DTEMPLATE=core/zidav.pc.in -DOUT=zidav.pc -DPREFIX=/usr \
#     -DLIBDIR=lib/x86_64-linux-gnu -DINCLUDEDIR=include -DVERSION=1.0.0 -P core/zidav_pc.cmake
function(zidav_write_pc template out prefix libdir includedir version)
  foreach(dir libdir includedir)
    if(IS_ABSOLUTE "${${dir}}")
      set(full_${dir} "${${dir}}")
    else()
      set(full_${dir} "${prefix}/${${dir}}")
    endif()
  endforeach()
  file(RELATIVE_PATH up "${full_libdir}/pkgconfig" "${prefix}")
  file(RELATIVE_PATH lib_part "${prefix}" "${full_libdir}")
  file(RELATIVE_PATH include_part "${prefix}" "${full_includedir}")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(ZIDAV_PC_PREFIX "\${pcfiledir}/${up}")
  set(ZIDAV_PC_LIBDIR "\${prefix}/${lib_part}")
  set(ZIDAV_PC_INCLUDEDIR "\${prefix}/${include_part}")
  set(ZIDAV_LIB_VERSION "${version}")
  configure_file("${template}" "${out}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  zidav_write_pc("${TEMPLATE}" "${OUT}" "${PREFIX}" "${LIBDIR}" "${INCLUDEDIR}" "${VERSION}")
endif()
