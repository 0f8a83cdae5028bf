# Installs this build into a scratch prefix (or takes an installed one),
# builds the example project against the installed CMake package in a git
# work tree of its own, and reads the stamps of its programs back: the
# fields each voredavodi_stamp() call sets, the git facts,
# SOURCE_DATE_EPOCH from the configure step and from the build, and a new
# stamp at every build (a change, a commit).
# The example is built with -ffunction-sections -fdata-sections and
# --gc-sections, so a block that the linker may drop is dropped.
# Run with cmake -P and these variables:
#   BUILD_DIR     the build of voredavodi to install, or
#   PREFIX        where voredavodi is installed already (a package unpacked)
#   EXAMPLE_DIR   the example project's sources
#   WORK_DIR      a scratch folder of this test's own (emptied first)
#   TOOL          the voredavodi that reads the stamps back
#   GENERATOR     the CMake generator for the example
#   CONFIG        the example's build type (Debug or Release)
#   TOOLCHAIN     optional: a toolchain file (the mingw-w64 cross build)
#   WINDOWS_TOOL  optional: a voredavodi.exe that reads the stamps as well,
#   EMULATOR        under this emulator (wine)
#   GIT           git

cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}")
  endif()
endfunction()

function(git)
  run(${GIT} -C ${WORK_DIR}/src ${ARGN})
endfunction()

# Commits every change of the example's tree at the given time (UTC).
function(commit message time)
  set(ENV{GIT_AUTHOR_DATE} "${time} +0000")
  set(ENV{GIT_COMMITTER_DATE} "${time} +0000")
  git(add -A)
  git(-c user.name=Release -c user.email=release@example.com commit -q -m "${message}")
endfunction()

function(build)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
endfunction()

# Reads the raw report of a program of the example into raw_<key>
# variables of the caller, and checks those given as key value pairs.
function(expect program)
  set(file ${WORK_DIR}/build/${program}${suffix})
  execute_process(COMMAND ${TOOL} -r ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} -r ${file} gave status ${rc}:\n${report}${err}")
  endif()
  string(REPLACE "\n" ";" lines "${report}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([a-z_]+)\t(.*)$")
      set(raw_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      set(raw_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endif()
  endforeach()
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs key value)
    if(NOT "${raw_${key}}" STREQUAL "${value}")
      message(FATAL_ERROR "${program} (${step}): ${key} is \"${raw_${key}}\", expected \"${value}\"\n${report}")
    endif()
  endwhile()
endfunction()

# The software version string of a program, by the tool and by the
# Windows tool when there is one.
function(expect_version program version)
  set(file ${WORK_DIR}/build/${program}${suffix})
  execute_process(COMMAND ${TOOL} -s ${file} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${version}\n")
    message(FATAL_ERROR "${program} (${step}): voredavodi -s gave ${rc} and \"${out}\", expected \"${version}\"")
  endif()
  if(WINDOWS_TOOL AND EMULATOR)
    execute_process(COMMAND ${EMULATOR} ${WINDOWS_TOOL} -s ${file} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    string(REPLACE "\r" "" out "${out}")
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "${version}\n")
      message(FATAL_ERROR "${program} (${step}): voredavodi.exe -s gave ${rc} and \"${out}\", expected \"${version}\"")
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
unset(ENV{SOURCE_DATE_EPOCH})
if(NOT PREFIX)
  set(PREFIX ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
endif()

# The example in a repository of its own, so that every git fact is known.
file(COPY ${EXAMPLE_DIR}/ DESTINATION ${WORK_DIR}/src)
run(${GIT} init -q ${WORK_DIR}/src)
git(checkout -q -b main)
git(remote add origin https://git.example.com/fw/fwtool.git)
commit("The example" "2026-11-20T10:00:00")

# A cross build's package search is rooted in the target system: there the
# package is named by its folder.
set(configure ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${CONFIG} "-DCMAKE_CXX_FLAGS=-ffunction-sections -fdata-sections"
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--gc-sections)
set(suffix "")
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Dvoredavodi_DIR=${PREFIX}/lib/cmake/voredavodi)
  set(suffix .exe)
  set(system Windows)
else()
  list(APPEND configure -DCMAKE_PREFIX_PATH=${PREFIX})
  set(system ${CMAKE_HOST_SYSTEM_NAME})
endif()
set(debug 0)
set(d "")
if(CONFIG STREQUAL "Debug")
  set(debug 1)
  set(d D)
endif()

# SOURCE_DATE_EPOCH given when configuring only: 2026-11-18 11:06:40 UTC.
set(ENV{SOURCE_DATE_EPOCH} 1795000000)
run(${configure})
unset(ENV{SOURCE_DATE_EPOCH})

set(step "first build")
build()
expect(fwtool project_name fwtool version_group 0 rel_type R rel_year 2026 rel_month 11 rel_candidate 0
       revision 1 last_changed_rev 1 last_changed_year 2026 last_changed_month 11 last_changed_day 20
       local_modifications 0 repo_root https://git.example.com/fw/fwtool.git
       repo_url https://git.example.com/fw/fwtool.git/main
       build_year 2026 build_month 11 build_day 18 build_sec 40000 debug_compilation ${debug})
if(NOT raw_build_env MATCHES "^[A-Za-z]+-[0-9.]+-${system}-" OR raw_build_user STREQUAL "" OR raw_build_host STREQUAL "")
  message(FATAL_ERROR "fwtool: build facts missing: build_env ${raw_build_env}, build_user ${raw_build_user}, build_host ${raw_build_host}")
endif()
expect_version(fwtool R.2026.11.000000001${d})
expect(fwupdate project_name fw-update version_group 1 rel_type N rel_year 2026 rel_month 12 rel_candidate 2
       api_last_changed 7 revision 1 build_day 18 build_sec 40000)
expect_version(fwupdate N.2026.12.000000001${d})

# A changed tracked file, and SOURCE_DATE_EPOCH in the build's environment,
# which wins over the configured one: 2026-11-30 00:53:20 UTC.
set(step "build of a modified tree")
file(APPEND ${WORK_DIR}/src/main.cpp "// changed\n")
set(ENV{SOURCE_DATE_EPOCH} 1796000000)
build()
unset(ENV{SOURCE_DATE_EPOCH})
expect(fwtool revision 1 local_modifications 1 build_month 11 build_day 30 build_sec 3200)
expect_version(fwtool R.2026.11.000000001M${d})

# A commit, and a build with no SOURCE_DATE_EPOCH of its own.
set(step "build of the next commit")
commit("A change" "2026-11-25T08:00:00")
build()
expect(fwtool revision 2 last_changed_rev 2 last_changed_day 25 local_modifications 0 build_day 18 build_sec 40000)
expect_version(fwtool R.2026.11.000000002${d})
expect(fwupdate revision 2 local_modifications 0)
