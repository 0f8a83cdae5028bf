# Checks that the self block's source is the same for two builds of one tree
# when SOURCE_DATE_EPOCH is set, and that the date comes from it.
# Run with -DSELF_BLOCK_SCRIPT=... -DRELEASE_FILE=... -DSOURCE_DIR=... -DWORK_DIR=...
set(ENV{SOURCE_DATE_EPOCH} 1605907987) # 2020-11-20 21:33:07 UTC
foreach(n 1 2)
  execute_process(COMMAND ${CMAKE_COMMAND} -DRELEASE_FILE=${RELEASE_FILE} -DSOURCE_DIR=${SOURCE_DIR}
                          "-DBUILD_ENV=test env" -DOUTPUT=${WORK_DIR}/self_block_${n}.cpp
                          -P ${SELF_BLOCK_SCRIPT}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "writing the self block failed")
  endif()
endforeach()
file(READ ${WORK_DIR}/self_block_1.cpp first)
file(READ ${WORK_DIR}/self_block_2.cpp second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "two builds gave different self blocks")
endif()
foreach(expected ".build_year = 2020u," ".build_month = 11u," ".build_day = 20u," ".build_sec = 77587u,")
  string(FIND "${first}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the self block lacks '${expected}'")
  endif()
endforeach()
