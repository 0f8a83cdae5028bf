# The build step of voredavodi_stamp(): runs the stamper with the arguments
# after "--". Run with cmake -P and these variables:
#   STAMPER           the voredavodi-stamp to run
#   CONFIGURED_EPOCH  SOURCE_DATE_EPOCH as it was when the project was
#                     configured (empty when it was not set)
#   OUTPUT_DIR        the folder of the stamper's output, made when missing
# SOURCE_DATE_EPOCH in the build's environment wins; without one the
# configured value makes the build reproducible all the same. A failing
# stamper fails the build step (its own message says why).

set(args "")
set(take FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(take)
    list(APPEND args "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(take TRUE)
  endif()
endforeach()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND NOT "${CONFIGURED_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CONFIGURED_EPOCH}")
endif()
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
execute_process(COMMAND "${STAMPER}" ${args} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "voredavodi-stamp failed (${status})")
endif()
