# Signs FILE (a DLL or an MSI) in place with osslsigncode, SHA-256.
# cmake -DOSSLSIGNCODE=... -DPKCS12=... -DPASSWORD_FILE=... -DFILE=... -P this.
# The password is read from its file by osslsigncode, never put on a command
# line.
execute_process(
  COMMAND ${OSSLSIGNCODE} sign -pkcs12 ${PKCS12} -readpass ${PASSWORD_FILE} -h sha256
          -n "Vexlo Labs APO Endpoints" -in ${FILE} -out ${FILE}.signed
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE ${FILE} ${FILE}.signed)
  message(FATAL_ERROR "osslsigncode could not sign ${FILE}: ${out}")
endif()
file(RENAME ${FILE}.signed ${FILE})
