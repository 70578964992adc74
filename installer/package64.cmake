# ZIDav64.msi, the x64 package of the 64-bit tree: ZIDav.dll (the 32-bit
# tree's, ZIDAV_TWIN_DLL) in [ProgramFilesFolder]ZIDav\ and this tree's
# ZIDav64.dll in [ProgramFiles64Folder]ZIDav\, each in a component of its own
# bitness. Windows Installer writes a 32-bit component's registry rows into
# the 32-bit view, so each module's rows (regrows, as for ZIDav.msi) land
# where its regsvr32 would put them; the ProgIDs, which both views share, are
# in both components, and each component has its own browser key.
set(ZIDAV_TWIN_DLL ${PROJECT_SOURCE_DIR}/build/windows/ZIDav.dll
    CACHE FILEPATH "The 32-bit ZIDav.dll that the side-by-side test registers beside ZIDav64.dll")

set(stage ${CMAKE_CURRENT_BINARY_DIR}/stage)
set(staged32 ${stage}/ZIDav.dll)
set(staged64 ${stage}/ZIDav64.dll)
# Copies, signed under a temporary name (as for ZIDav.msi): the trees' own
# DLLs stay as the linker made them.
function(zidav_stage source out depends)
  set(sign_command "")
  if(ZIDAV_SIGN)
    set(sign_command COMMAND ${sign} ${out}.tmp)
  endif()
  get_filename_component(name ${out} NAME)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out}.tmp
    ${sign_command}
    COMMAND ${CMAKE_COMMAND} -E rename ${out}.tmp ${out}
    DEPENDS ${depends} ${sign}
    COMMENT "Staging ${name} for ZIDav64.msi"
    VERBATIM)
endfunction()
zidav_stage($<TARGET_FILE:ZIDav> ${staged64} ZIDav)
if(NOT EXISTS ${ZIDAV_TWIN_DLL})
  # Without the 32-bit module the package cannot be made; its test says so.
  message(WARNING "ZIDav64.msi needs the 32-bit module ${ZIDAV_TWIN_DLL}: build the 32-bit tree "
                  "(build/windows) first, then configure this tree again")
  set(ZIDAV_MSI64 "" CACHE INTERNAL "ZIDav64.msi")
  return()
endif()
zidav_stage(${ZIDAV_TWIN_DLL} ${staged32} ${ZIDAV_TWIN_DLL})

# Each module's COM rows, as its regsvr32 would write them (LIBFLAGS 8 as for
# ZIDav.msi); the type library's file under win32 or win64. Both modules
# share the type library's key, whose HELPDIR RegisterTypeLib writes only
# when it creates the key: as after registering ZIDav64.dll first, it names
# ZIDav64.dll's folder, and ZIDav.dll's rows leave it out.
set(rows_depends regrows_host ${ZIDAV_IDL} ${scripts})
set(rows32 ${CMAKE_CURRENT_BINARY_DIR}/com-rows32.idt)
set(rows64 ${CMAKE_CURRENT_BINARY_DIR}/com-rows64.idt)
set(force32 ${CMAKE_CURRENT_BINARY_DIR}/RemoveRegistry32.idt)
set(force64 ${CMAKE_CURRENT_BINARY_DIR}/RemoveRegistry64.idt)
add_custom_command(OUTPUT ${rows32} ${force32}
  COMMAND ${ZIDAV_REGROWS} --idl ${ZIDAV_IDL} --appid {${ZIDAV_APPID}}
          --component ZIDavDll --file-key ZIDavDll --no-helpdir
          --key-prefix "Software\\Classes\\" --lib-flags 8 --platform win32
          --remove-out ${force32} -o ${rows32} ${scripts}
  DEPENDS ${rows_depends}
  COMMENT "Computing ZIDav.dll's COM registration rows"
  VERBATIM)
add_custom_command(OUTPUT ${rows64} ${force64}
  COMMAND ${ZIDAV_REGROWS} --idl ${ZIDAV_IDL} --appid {${ZIDAV_APPID}}
          --component ZIDav64Dll --file-key ZIDav64Dll --folder-property ZIDAV64FOLDER
          --id-prefix ZIDav64Reg --key-prefix "Software\\Classes\\" --lib-flags 8
          --platform win64 --no-header --remove-out ${force64} -o ${rows64} ${scripts}
  DEPENDS ${rows_depends}
  COMMENT "Computing ZIDav64.dll's COM registration rows"
  VERBATIM)

configure_file(ZIDav64.wxs.in ${CMAKE_CURRENT_BINARY_DIR}/ZIDav64.wxs @ONLY)
set(browser32 ${CMAKE_CURRENT_BINARY_DIR}/browser-rows32.idt)
set(browser64 ${CMAKE_CURRENT_BINARY_DIR}/browser-rows64.idt)
set(BROWSER_ROW ZIDavPlugin)
set(BROWSER_FILE ZIDavDll)
configure_file(browser-rows.idt.in ${browser32} @ONLY)
set(BROWSER_ROW ZIDav64Plugin)
set(BROWSER_FILE ZIDav64Dll)
configure_file(browser-rows.idt.in ${browser64} @ONLY)

set(msi ${CMAKE_BINARY_DIR}/ZIDav64.msi)
set(new_msi ${CMAKE_CURRENT_BINARY_DIR}/new-package64.msi)
set(sign_msi_command "")
if(ZIDAV_SIGN)
  set(sign_msi_command COMMAND ${sign} ${new_msi})
endif()
set(actions ${CMAKE_CURRENT_SOURCE_DIR}/CustomAction64.idt ${CMAKE_CURRENT_SOURCE_DIR}/sequence64.txt)
# A per-machine package: every registry row under HKEY_LOCAL_MACHINE (root 2),
# whatever ALLUSERS holds.
add_custom_command(OUTPUT ${msi}
  COMMAND ${make_msi} ${new_msi} ${CMAKE_CURRENT_BINARY_DIR}/ZIDav64.wxs x64 2 ${actions}
          ${staged32} ${staged64} -- ${rows32} ${rows64} ${browser32} ${browser64}
          -- ${force32} ${force64}
  ${sign_msi_command}
  COMMAND ${CMAKE_COMMAND} -E rename ${new_msi} ${msi}
  DEPENDS ${staged32} ${staged64} ${rows32} ${rows64} ${force32} ${force64} ${browser32}
          ${browser64} ${actions} ${make_msi} ${CMAKE_CURRENT_BINARY_DIR}/ZIDav64.wxs
  COMMENT "Building ZIDav64.msi"
  VERBATIM)
add_custom_target(zidav_packages ALL DEPENDS ${msi})

# For tests/installer.
set(ZIDAV_STAGED_DLL32 ${staged32} CACHE INTERNAL "The 32-bit DLL that ZIDav64.msi carries")
set(ZIDAV_STAGED_DLL64 ${staged64} CACHE INTERNAL "The 64-bit DLL that ZIDav64.msi carries")
set(ZIDAV_MSI64 ${msi} CACHE INTERNAL "ZIDav64.msi")
