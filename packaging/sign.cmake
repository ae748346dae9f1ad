# Signs FILE (a DLL or an MSI) in place with osslsigncode, SHA-256:
#
#   cmake -DOSSLSIGNCODE=... -DPKCS12=... -DPASSWORD_FILE=... -DFILE=...
#         [-DTIMESTAMP_URL=URL | -DTSA_CERTS=PEM -DTSA_KEY=PEM]
#         [-DVERIFY=ON [-DCAFILE=PEM]] -P sign.cmake
#
# The password is read from its file by osslsigncode, never put on a command
# line. The signature is time-stamped by the RFC 3161 server at TIMESTAMP_URL,
# or by osslsigncode itself as the time-stamping authority of TSA_CERTS and
# TSA_KEY. With VERIFY (release builds) the signed file must then carry a
# signature and a timestamp that verify (verify_signature.cmake, against
# CAFILE when given). A file that could not be signed or failed the check is
# removed, so the build stops and nothing is packaged from it.
include(${CMAKE_CURRENT_LIST_DIR}/verify_signature.cmake)

set(timestamp)
if(TIMESTAMP_URL)
  set(timestamp -ts ${TIMESTAMP_URL})
elseif(TSA_CERTS)
  set(timestamp -TSA-certs ${TSA_CERTS} -TSA-key ${TSA_KEY})
endif()
execute_process(
  COMMAND ${OSSLSIGNCODE} sign -pkcs12 ${PKCS12} -readpass ${PASSWORD_FILE} -h sha256
          -n "Vexlo Labs APO Endpoints" ${timestamp} -in ${FILE} -out ${FILE}.signed
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE ${FILE} ${FILE}.signed)
  message(FATAL_ERROR "osslsigncode could not sign ${FILE}: ${out}")
endif()
file(RENAME ${FILE}.signed ${FILE})

if(VERIFY)
  vexlo_verify_signature("${FILE}" "${CAFILE}" problem)
  if(problem)
    file(REMOVE ${FILE})
    message(FATAL_ERROR "Release build: ${problem}\n${FILE} is removed.")
  endif()
endif()
