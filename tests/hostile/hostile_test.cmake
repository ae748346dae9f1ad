# Runs vexlo-endpoints on the snapshots hostile_inputs writes.
#   cmake -DGENERATOR=... -DTOOL=... -DEMULATOR=a|b -DWORK=... -DPART=malformed|large
#         [-DRUN=endpoints|initialize|cleanup] -P hostile_test.cmake
#
# malformed: every file is rejected with status 2, one line "FILE:LINE: reason"
#   on standard error, and no --save or --diff file; alone and after a good
#   snapshot.
# large: 10,000 endpoints and 200-level key trees load; RUN (endpoints
#   --json, initialize or cleanup) runs and reports what the snapshot implies.

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

execute_process(COMMAND ${emulator} "${GENERATOR}" ${PART} "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "hostile_inputs ${PART} failed: ${rc}")
endif()

# The number of times a literal text occurs in a file.
function(count_in file text out)
  file(READ "${file}" content)
  string(REPLACE "${text}" "\n" marked "${content}")
  string(LENGTH "${content}" before)
  string(LENGTH "${marked}" after)
  string(LENGTH "${text}" length)
  math(EXPR n "(${before} - ${after}) / (${length} - 1)")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

if(PART STREQUAL "malformed")
  file(WRITE "${WORK}/good.reg" "Windows Registry Editor Version 5.00\n\n[HKLM\\SOFTWARE\\Good]\n\"a\"=dword:1\n")
  file(STRINGS "${WORK}/cases.txt" cases)
  set(count 0)
  foreach(line IN LISTS cases)
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 file)
    list(GET fields 2 expected_line)
    list(GET fields 3 reason)
    foreach(order alone after_good)
      set(label "${name} (${order})")
      set(input "${WORK}/${file}")
      set(machines --machine "${input}")
      if(order STREQUAL "after_good")
        set(machines --machine "${WORK}/good.reg" --machine "${input}")
      endif()
      set(save "${WORK}/${name}.${order}.saved.reg")
      set(diff "${WORK}/${name}.${order}.diff.reg")
      execute_process(
        COMMAND ${emulator} "${TOOL}" ${machines} --save "${save}" --diff "${diff}" initialize
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        RESULT_VARIABLE status)
      if(NOT status STREQUAL "2")
        message(SEND_ERROR "${label}: exit status ${status}, expected 2; stderr: ${err}")
      endif()
      string(REPLACE "\r\n" "\n" err "${err}")
      string(FIND "${err}" "${input}:${expected_line}: " at)
      string(FIND "${err}" "${reason}" has_reason)
      string(REGEX MATCHALL "\n" newlines "${err}")
      list(LENGTH newlines lines)
      if(NOT at EQUAL 0 OR has_reason EQUAL -1 OR NOT lines EQUAL 1)
        message(SEND_ERROR "${label}: expected one line \"${input}:${expected_line}: "
                           "...${reason}...\" on stderr, got [${err}]")
      endif()
      if(NOT out STREQUAL "")
        message(SEND_ERROR "${label}: wrote to standard output")
      endif()
      if(EXISTS "${save}" OR EXISTS "${diff}")
        message(SEND_ERROR "${label}: an output file was written")
      endif()
      math(EXPR count "${count} + 1")
    endforeach()
  endforeach()
  file(GLOB leftovers "${WORK}/*.vexlo-tmp*")
  if(leftovers)
    message(SEND_ERROR "temporary files left: ${leftovers}")
  endif()
  if(count LESS 18)
    message(SEND_ERROR "only ${count} runs: the case table was not read")
  endif()
  message(STATUS "${count} runs on malformed snapshots")
elseif(PART STREQUAL "large")
  file(STRINGS "${WORK}/large.txt" facts)
  foreach(fact IN LISTS facts)
    string(REPLACE "=" ";" kv "${fact}")
    list(GET kv 0 k)
    list(GET kv 1 v)
    set(expected_${k} ${v})
  endforeach()
  set(large "${WORK}/large.reg")
  set(output "${WORK}/${RUN}.out")
  if(RUN STREQUAL "endpoints")
    set(args --json endpoints)
  elseif(RUN STREQUAL "initialize" OR RUN STREQUAL "cleanup")
    # UTF-8, which the counts below read.
    set(args --encoding utf-8 --diff "${output}" ${RUN})
  else()
    message(FATAL_ERROR "unknown RUN ${RUN}")
  endif()
  execute_process(COMMAND ${emulator} "${TOOL}" --machine "${large}" ${args}
                  OUTPUT_FILE "${WORK}/${RUN}.stdout" ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${RUN}: exit status ${status}; stderr: ${err}")
  endif()

  if(RUN STREQUAL "endpoints")
    count_in("${WORK}/endpoints.stdout" "{\"key\": " keys)
    count_in("${WORK}/endpoints.stdout" "\"listed\": true" listed)
    if(NOT keys EQUAL expected_endpoints OR NOT listed EQUAL expected_listed)
      message(SEND_ERROR "endpoints --json: ${keys} endpoints, ${listed} listed; expected "
                         "${expected_endpoints} and ${expected_listed}")
    endif()
    message(STATUS "endpoints --json: ${keys} endpoints, ${listed} listed")
  elseif(RUN STREQUAL "initialize")
    # Every listed endpoint gets its marker; the gone ones keep theirs.
    count_in("${output}" "\"VexloEndpointIsInitialized\"=dword:01040101" markers)
    count_in("${output}" "[-" deleted)
    if(NOT markers EQUAL expected_listed OR NOT deleted EQUAL 0)
      message(SEND_ERROR "initialize: ${markers} endpoints marked, ${deleted} keys deleted; "
                         "expected ${expected_listed} and 0")
    endif()
    message(STATUS "initialize: ${markers} endpoints seeded")
  else()
    # Only the gone endpoints' keys go, the deep one among them, each as one
    # deletion of its topmost key.
    count_in("${output}" "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\{FFFFFFFF-" gone)
    count_in("${output}" "[-" deleted)
    if(NOT gone EQUAL expected_gone OR NOT deleted EQUAL expected_gone)
      message(SEND_ERROR "cleanup: ${gone} gone endpoint keys deleted, ${deleted} deletions; "
                         "expected ${expected_gone}")
    endif()
    message(STATUS "cleanup: ${gone} gone endpoint keys deleted")
  endif()
else()
  message(FATAL_ERROR "unknown PART ${PART}")
endif()
