# Corrects the tables of an MSI that wixl built, where wixl cannot express the
# rows (packaging/README.md). cmake -DMSIBUILD=... -DPYTHON=... -DPE_TOOL=...
# -DMSI=FILE -DDLL=FILE (the VexloEndpoints.dll the package holds) -DTOOL=FILE (its
# vexlo-endpoints.exe) -P this.

# The version and language of a file's version resource: with them Windows
# Installer compares file versions, and replaces an older file on reinstall.
# The DLL and the host tool beside it both carry one.
function(version_resource file out_version out_language)
  execute_process(COMMAND ${PYTHON} ${PE_TOOL} version ${file}
                  OUTPUT_VARIABLE version_language OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version_language MATCHES "^([0-9.]+) ([0-9]+)$")
    message(FATAL_ERROR "no version resource in ${file}: ${version_language}")
  endif()
  set(${out_version} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${out_language} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
version_resource(${DLL} version language)
version_resource(${TOOL} tool_version tool_language)

set(queries
  # A versioned file has a short and a long name, its version and language,
  # and no hash (MsiFileHash is for unversioned files only).
  "UPDATE File SET FileName='VEXLOEND.DLL|VexloEndpoints.dll', Version='${version}', Language='${language}' WHERE File='VexloEndpoints.dll'"
  "DELETE FROM MsiFileHash WHERE File_='VexloEndpoints.dll'"
  "UPDATE File SET FileName='VEXLOEND.EXE|vexlo-endpoints.exe', Version='${tool_version}', Language='${tool_language}' WHERE File='vexlo_endpoints.exe'"
  "DELETE FROM MsiFileHash WHERE File_='vexlo_endpoints.exe'"
  "UPDATE Directory SET DefaultDir='VEXLOLAB|Vexlo Labs' WHERE Directory='ManufacturerFolder'"
  "UPDATE Directory SET DefaultDir='APOENDPT|APO Endpoints' WHERE Directory='INSTALLDIR'"
  # DLL from the Binary table (1), in the script (1024), no impersonation
  # (2048): rollback (256) and commit (512).
  "UPDATE CustomAction SET Type=3329 WHERE Action='VexloRollbackEndpoints'"
  "UPDATE CustomAction SET Type=3585 WHERE Action='VexloCommitEndpoints'")
set(args)
foreach(query IN LISTS queries)
  list(APPEND args -q "${query}")
endforeach()
execute_process(COMMAND ${MSIBUILD} ${MSI} ${args} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${MSI})
  message(FATAL_ERROR "msibuild could not correct the tables of ${MSI}")
endif()
