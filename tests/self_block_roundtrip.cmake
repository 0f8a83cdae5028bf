# Checks that the self block of each built executable comes back byte for
# byte from its raw report through the stamper:
#   TOOL -r EXE | STAMPER --from-raw - --output block.bin
# and that EXE holds that block, with the marker only once.
# Run with -DTOOL=... -DSTAMPER=... -DCHECKER=... -DWORK_DIR=... and, for
# Windows builds, -DEMULATOR=<wine>.
foreach(exe IN ITEMS "${TOOL}" "${STAMPER}")
  get_filename_component(name "${exe}" NAME)
  set(raw "${WORK_DIR}/${name}.raw.txt")
  set(block "${WORK_DIR}/${name}.block.bin")
  file(REMOVE "${block}")
  execute_process(COMMAND ${EMULATOR} "${TOOL}" -r "${exe}"
                  OUTPUT_FILE "${raw}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} -r ${exe} ended with ${rc}")
  endif()
  execute_process(COMMAND ${EMULATOR} "${STAMPER}" --from-raw - --output "${block}"
                  INPUT_FILE "${raw}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(READ "${raw}" report)
    message(FATAL_ERROR "the stamper refused the raw report of ${exe}:\n${report}")
  endif()
  execute_process(COMMAND "${CHECKER}" "${exe}" "${block}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(READ "${raw}" report)
    message(FATAL_ERROR "the self block of ${exe} does not come back from its raw report:\n${report}")
  endif()
endforeach()
