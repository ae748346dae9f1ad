# A DLL of this project for Windows: its exports from NAME.def (x86, whose
# names are undecorated there) or NAME.x64.def in the calling folder, its
# version resource from version.rc.in there (the project's version filled
# in), and the file name NAME.dll.
function(vexlo_add_windows_dll name)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(def ${CMAKE_CURRENT_SOURCE_DIR}/${name}.def)
  else()
    set(def ${CMAKE_CURRENT_SOURCE_DIR}/${name}.x64.def)
  endif()
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc
                 @ONLY)
  add_library(${name} SHARED ${ARGN} ${CMAKE_CURRENT_BINARY_DIR}/version.rc ${def})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
endfunction()
