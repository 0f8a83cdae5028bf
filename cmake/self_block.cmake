# Writes the C++ source of the programs' own version-information block by
# running the stamper, so that the block's facts are found and written the
# way voredavodi-stamp finds and writes them for every other build: the
# repository's URL without credentials, the user, the host, and the date
# and time (from SOURCE_DATE_EPOCH in UTC when it is set, so that two builds
# of one tree give the same block, else the clock in local time).
# Run at build time with cmake -P and these variables:
#   STAMPER       a voredavodi-stamp that runs on the build machine
#   RELEASE_FILE  the release description (release.info): its fields are
#                 given with --set, so they count over the facts
#   SOURCE_DIR    the source tree, whose git work tree gives the repository
#   BUILD_ENV     the tool chain's name and version
#   BIG_ENDIAN    true when the programs run big-endian
#   OUTPUT        the source file to write (rewritten only when it changes)

cmake_minimum_required(VERSION 3.20)

set(args "")
file(STRINGS "${RELEASE_FILE}" release_lines)
foreach(line IN LISTS release_lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([a-z_]+)[ \t]+(.*[^ \t])[ \t]*$")
    message(FATAL_ERROR "${RELEASE_FILE}: cannot read the line '${line}'")
  endif()
  list(APPEND args --set "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
endforeach()

# The repository, from a git work tree with a commit; a tree without one
# (an unpacked source archive) gives none.
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --verify -q HEAD
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    list(PREPEND args --from-git)
  endif()
endif()
if(BIG_ENDIAN)
  list(APPEND args --big-endian)
endif()

get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${STAMPER}" --build-facts --set "build_env=${BUILD_ENV}"
                        --set project_name=voredavodi --set version_group=0 ${args}
                        --emit-cpp "${OUTPUT}" --symbol voredavodi_self_block
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the stamper could not write the self block (${rc})")
endif()
