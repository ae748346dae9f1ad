# Whether a file (a DLL or an MSI) carries an Authenticode signature and an
# RFC 3161 timestamp that both verify, as a release build requires:
#
#   cmake -DOSSLSIGNCODE=... -DFILE=... [-DCAFILE=PEM] -P verify_signature.cmake
#
# fails with the reason when not; the file is left as it is. CAFILE holds the
# roots the signing certificate's and the time-stamping authority's chains
# must end in; without it osslsigncode uses the system's bundle.
# sign.cmake includes this file for vexlo_verify_signature().

# Sets RESULT to "" when FILE's signature and timestamp verify, else to the
# reason.
function(vexlo_verify_signature file cafile result)
  set(trust)
  if(cafile)
    set(trust -CAfile ${cafile} -TSA-CAfile ${cafile})
  endif()
  execute_process(COMMAND ${OSSLSIGNCODE} verify ${trust} -in ${file}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT out MATCHES "Signature Index: ")
    set(problem "${file} is not signed")
  elseif(NOT out MATCHES "\nSignature verification: ok\n")
    set(problem "the signature of ${file} does not verify")
  elseif(out MATCHES "Timestamp is not available" OR
         NOT out MATCHES "Timestamp Server Signature verification: ")
    set(problem "the signature of ${file} carries no timestamp (without one it stops validating "
                "when the signing certificate expires)")
  elseif(NOT out MATCHES "Timestamp Server Signature verification: ok\n")
    set(problem "the timestamp of ${file} does not verify")
  elseif(NOT status EQUAL 0)
    set(problem "osslsigncode verify failed on ${file}")
  else()
    string(REGEX MATCH "Timestamp time: [^\n]*" time "${out}")
    message(STATUS "${file}: signed, ${time}")
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  string(JOIN "" problem ${problem})
  set(${result} "${problem}; osslsigncode verify said:\n${out}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vexlo_verify_signature("${FILE}" "${CAFILE}" problem)
  if(problem)
    message(FATAL_ERROR "${problem}")
  endif()
endif()
