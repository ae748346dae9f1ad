# Runs the vexlo-endpoints program itself: exit statuses, standard input and
# output passing bytes unchanged, and messages on standard error.
#   cmake -DTOOL=... -DEMULATOR=a|b -DDATA=... -DDEMO=... -DWORK=... -P cli_test.cmake

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)

# run(NAME STATUS STDOUT_FILE STDERR_TEXT [INPUT file] ARGS...)
# STDOUT_FILE "" expects empty output; STDERR_TEXT "*" accepts any.
function(run name status expected_out expected_err)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "INPUT" "ARGS")
  set(input_args)
  if(arg_INPUT)
    set(input_args INPUT_FILE "${arg_INPUT}")
  endif()
  execute_process(
    COMMAND ${emulator} "${TOOL}" ${arg_ARGS}
    ${input_args}
    OUTPUT_FILE "${WORK}/${name}.out"
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
  set(ok TRUE)
  if(NOT rc STREQUAL status)
    message(SEND_ERROR "${name}: exit status ${rc}, expected ${status}; stderr: ${err}")
    set(ok FALSE)
  endif()
  if(expected_out STREQUAL "")
    file(SIZE "${WORK}/${name}.out" size)
    if(NOT size EQUAL 0)
      message(SEND_ERROR "${name}: expected no output")
      set(ok FALSE)
    endif()
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${name}.out"
                            "${expected_out}" RESULT_VARIABLE differ)
    if(differ)
      message(SEND_ERROR "${name}: output differs from ${expected_out} (see ${WORK}/${name}.out)")
      set(ok FALSE)
    endif()
  endif()
  if(NOT expected_err STREQUAL "*" AND NOT err STREQUAL expected_err)
    message(SEND_ERROR "${name}: stderr was [${err}], expected [${expected_err}]")
    set(ok FALSE)
  endif()
  if(ok)
    message(STATUS "${name}: ok")
  endif()
endfunction()

# What initialize tells on standard error on the demo machine.
set(demo_summary "initialize: 3 seeded, 0 already initialised, 1 skipped (IDT host), 0 not seeded\n")
run(endpoints_json 0 "${DATA}/demo-endpoints.json" "" ARGS endpoints --json)
run(initialize_default_diff 0 "${DATA}/demo-initialize.diff.reg" "${demo_summary}" ARGS initialize)
# Standard input and output carry the bytes unchanged (no CR/LF translation
# on Windows).
run(initialize_from_stdin 0 "${DATA}/demo-initialize.diff.reg" "${demo_summary}" INPUT "${DEMO}"
    ARGS --machine - initialize)
run(utf16_from_stdin 0 "${DATA}/utf16-crlf.saved.reg" "*" INPUT "${DATA}/utf16-crlf.reg"
    ARGS --machine - --save - --allow-partial cleanup)
run(user_without_root 1 ""
    "vexlo-endpoints: warning: the snapshot has no Software\\Vexlo Labs\\APO key: initialize has no defaults to seed from\ninitialize: 0 seeded, 0 already initialised, 0 skipped (IDT host), 1 not seeded\ninitialize: not seeded: {1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}: the pass stopped at the product root: last error 0x00000005 (5) ERROR_ACCESS_DENIED (this caller may not create the product root or give it its access list)\ninitialize failed: last error 0x00000005 (5) ERROR_ACCESS_DENIED\n"
    ARGS --user --machine "${DATA}/no-product-root.reg" --diff "${WORK}/user.diff" initialize)
if(NOT EXISTS "${WORK}/user.diff")
  message(SEND_ERROR "user_without_root: the diff of a failed pass was not written")
endif()
run(no_command 2 "" "*")
# check: status 1 with its reasons on standard output before initialise, 0
# and nothing on standard output after it.
run(check_before 1 "${DATA}/demo-check.txt" "*" ARGS check)
run(check_initialise 0 "" "${demo_summary}" ARGS --save "${WORK}/initialised.reg" initialize)
run(check_after 0 "" "check: ok: the machine is as initialize leaves it\n"
    ARGS --machine "${WORK}/initialised.reg" check)

# --help and --version print on standard output and exit 0.
foreach(option --help -h --version)
  execute_process(COMMAND ${emulator} "${TOOL}" ${option} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "0" OR NOT err STREQUAL "")
    message(SEND_ERROR "${option}: exit status ${rc}, stderr [${err}]")
  elseif(option STREQUAL "--version" AND NOT out STREQUAL "vexlo-endpoints ${VERSION}\n")
    message(SEND_ERROR "--version printed [${out}], expected vexlo-endpoints ${VERSION}")
  elseif(NOT option STREQUAL "--version" AND NOT out MATCHES "^usage: vexlo-endpoints .*--encoding")
    message(SEND_ERROR "${option} printed [${out}]")
  else()
    message(STATUS "${option}: ok")
  endif()
endforeach()

# A file the program writes is UTF-16LE with a byte-order mark and CRLF line
# ends, and nothing translates its line ends once more.
run(utf16_diff_file 0 "" "${demo_summary}" ARGS --diff "${WORK}/diff.reg" initialize)
file(READ "${WORK}/diff.reg" diff_hex HEX)
string(FIND "${diff_hex}" "0d000d00" doubled_cr)
string(FIND "${diff_hex}" "0d000a00" crlf)
if(NOT diff_hex MATCHES "^fffe5700" OR NOT doubled_cr EQUAL -1 OR crlf EQUAL -1)
  message(SEND_ERROR "utf16_diff_file: ${WORK}/diff.reg is not UTF-16LE with a BOM and CRLF")
endif()
run(malformed 2 "" "*" ARGS --machine "${DATA}/demo-endpoints.json" --save "${WORK}/m.reg" endpoints)
if(EXISTS "${WORK}/m.reg")
  message(SEND_ERROR "malformed: --save was written")
endif()
# A key nested far deeper than the registry allows is an input error like any
# other, not a crash of the program.
string(REPEAT "\\k" 50000 deep_path)
file(WRITE "${WORK}/deep.reg"
     "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE${deep_path}]\n")
run(deep_key 2 ""
    "${WORK}/deep.reg:3: key path is 50000 levels deep; the registry allows 512 below its root\n"
    ARGS --machine "${WORK}/deep.reg" --save "${WORK}/deep-saved.reg" endpoints)
if(EXISTS "${WORK}/deep-saved.reg")
  message(SEND_ERROR "deep_key: --save was written")
endif()

# Names outside ASCII, read from a REGEDIT4 file in its ANSI code page: the
# table goes to a file and to a pipe as UTF-8 (on Windows the console API
# serves consoles only).
run(regedit4_to_file 0 "${DATA}/regedit4-ansi.txt" "" ARGS --machine "${DATA}/regedit4-ansi.reg" endpoints)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VEXLO_WINE_DIRECT=1
          ${emulator} "${TOOL}" --machine "${DATA}/regedit4-ansi.reg" endpoints
  OUTPUT_VARIABLE piped ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ "${DATA}/regedit4-ansi.txt" expected)
if(NOT rc STREQUAL "0" OR NOT err STREQUAL "" OR NOT piped STREQUAL expected)
  message(SEND_ERROR "regedit4_to_pipe: status ${rc}, stderr [${err}], output [${piped}]")
else()
  message(STATUS "regedit4_to_pipe: ok")
endif()
