# Checks that the self block's source is the same for two builds of one tree
# when SOURCE_DATE_EPOCH is set, and that the date comes from it.
# Run with -DSELF_BLOCK_SCRIPT=... -DSTAMPER=... -DRELEASE_FILE=... -DSOURCE_DIR=... -DWORK_DIR=...
set(ENV{SOURCE_DATE_EPOCH} 1605907987) # 2020-11-20 21:33:07 UTC
foreach(n 1 2)
  file(REMOVE ${WORK_DIR}/self_block_${n}.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSTAMPER=${STAMPER} -DRELEASE_FILE=${RELEASE_FILE}
                          -DSOURCE_DIR=${SOURCE_DIR} "-DBUILD_ENV=test env" -DBIG_ENDIAN=OFF
                          -DOUTPUT=${WORK_DIR}/self_block_${n}.cpp -P ${SELF_BLOCK_SCRIPT}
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

# The block's bytes, as the source lists them, and the little-endian words
# of the build date and time.
string(REGEX MATCHALL "0x[0-9a-f][0-9a-f]," bytes "${first}")
list(LENGTH bytes count)
if(NOT count EQUAL 640)
  message(FATAL_ERROR "the self block has ${count} bytes, not 640:\n${first}")
endif()
foreach(field_at_value "build_year;548;2020" "build_month;552;11" "build_day;556;20" "build_sec;596;77587")
  list(GET field_at_value 0 field)
  list(GET field_at_value 1 at)
  list(GET field_at_value 2 expected)
  set(sum "0")
  foreach(i 3 2 1 0)
    math(EXPR index "${at} + ${i}")
    list(GET bytes ${index} byte)
    string(REPLACE "," "" byte "${byte}")
    set(sum "(${sum}) * 256 + ${byte}")
  endforeach()
  math(EXPR value "${sum}")
  if(NOT value EQUAL expected)
    message(FATAL_ERROR "the self block's ${field} is ${value}, not ${expected}")
  endif()
endforeach()
