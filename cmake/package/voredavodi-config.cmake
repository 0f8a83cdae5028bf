# The CMake package of voredavodi, installed under lib/cmake/voredavodi/.
# find_package(voredavodi) gives
#
#   voredavodi_stamp(<target> [PROJECT <name>] [GROUP <n>]
#                    [RELEASE <type> <year> <month>] [SET <key>=<value>...])
#
# which stamps an executable or shared library with a version-information
# block at every build, and the cache entries VOREDAVODI_STAMP_EXECUTABLE
# and VOREDAVODI_EXECUTABLE, the installed stamper and tool. Both programs
# run on the build machine, so one installed package serves native and
# cross builds alike: the stamper writes portable C++ that the target's own
# compiler builds into the target.

if(CMAKE_VERSION VERSION_LESS 3.20)
  set(voredavodi_FOUND FALSE)
  set(voredavodi_NOT_FOUND_MESSAGE "voredavodi_stamp() needs CMake 3.20 or later")
  return()
endif()
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# The programs sit beside this file's package: <prefix>/bin on Linux,
# <prefix> itself in the Windows .zip. They are programs of the build
# machine, even when the build's root path points at a target system.
get_filename_component(_voredavodi_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(VOREDAVODI_STAMP_EXECUTABLE voredavodi-stamp
  PATHS "${_voredavodi_prefix}/bin" "${_voredavodi_prefix}"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "The voredavodi-stamp that voredavodi_stamp() runs at build time")
find_program(VOREDAVODI_EXECUTABLE voredavodi
  PATHS "${_voredavodi_prefix}/bin" "${_voredavodi_prefix}"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "The voredavodi that reads version-information blocks")
unset(_voredavodi_prefix)
set_property(GLOBAL PROPERTY _VOREDAVODI_STAMP_STEP "${CMAKE_CURRENT_LIST_DIR}/voredavodi-stamp-step.cmake")

if(NOT VOREDAVODI_STAMP_EXECUTABLE)
  set(voredavodi_FOUND FALSE)
  set(voredavodi_NOT_FOUND_MESSAGE
      "voredavodi-stamp is not installed beside ${CMAKE_CURRENT_LIST_FILE}")
  cmake_policy(POP)
  return()
endif()

# voredavodi_stamp(<target> [PROJECT <name>] [GROUP <n>]
#                  [RELEASE <type> <year> <month>] [SET <key>=<value>...])
#
# Compiles a version-information block into <target> (an executable, a
# shared library or a module), written anew at every build by
# voredavodi-stamp from:
#   - the git work tree that holds the target's sources (revision, the
#     last change and its date, local modifications, the repository), when
#     there is one; without one the block has no revision, and configuring
#     says so;
#   - the build's facts: user, host, and date and time (from
#     SOURCE_DATE_EPOCH in UTC when it is set, for reproducible builds);
#   - the tool chain (build_env: compiler, version, system and processor)
#     and debug_compilation (1 in the Debug configuration);
#   - project_name: PROJECT, else the target's name;
#   - version_group: GROUP, else 0;
#   - rel_type, rel_year, rel_month: RELEASE, for instance RELEASE R 2026 11;
#   - SET: any field by its raw-report key (voredavodi-stamp --help lists
#     them), given last, so it overrides all of the above.
# SOURCE_DATE_EPOCH is read from the build's environment; when the build
# has none, the value the environment held when the project was configured
# is used. The block is an array named voredavodi_block_<target>, kept
# by the compiler and the linker even with --gc-sections (with MinGW the
# target is linked with -Wl,-u,<symbol> for that). A call that cannot work
# stops the configure step with a message.
function(voredavodi_stamp target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROJECT;GROUP" "RELEASE;SET")
  set(usage "voredavodi_stamp(<target> [PROJECT <name>] [GROUP <n>] [RELEASE <type> <year> <month>] [SET <key>=<value>...])")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " extra)
    message(FATAL_ERROR "voredavodi_stamp: unexpected arguments: ${extra}\nusage: ${usage}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    list(JOIN arg_KEYWORDS_MISSING_VALUES ", " keywords)
    message(FATAL_ERROR "voredavodi_stamp: ${keywords} needs a value\nusage: ${usage}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "voredavodi_stamp: there is no target ${target}")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(imported OR aliased OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    message(FATAL_ERROR "voredavodi_stamp: ${target} is not an executable or a shared library built here; "
            "stamp the program or library that ships (a linker leaves out the members of a static library that nothing refers to)")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "CXX" IN_LIST languages)
    message(FATAL_ERROR "voredavodi_stamp: the block is compiled from C++ source: enable CXX in project() or enable_language()")
  endif()
  # The block's symbol is voredavodi_block_<id>: a C name without "__",
  # which C++ reserves.
  string(MAKE_C_IDENTIFIER "${target}" id)
  string(REGEX REPLACE "__+" "_" id "${id}")
  string(REGEX REPLACE "^_" "" id "${id}")
  set(stamp_target ${id}_voredavodi_stamp)
  if(TARGET ${stamp_target})
    message(FATAL_ERROR "voredavodi_stamp: ${target} is stamped already (or a target whose name gives the same C name, ${id})")
  endif()

  set(fields "")
  # project_name holds 31 characters; the stamper would fail only at build time.
  set(project "${target}")
  if(DEFINED arg_PROJECT)
    set(project "${arg_PROJECT}")
  endif()
  string(LENGTH "${project}" length)
  if(length EQUAL 0 OR length GREATER 31)
    message(FATAL_ERROR "voredavodi_stamp: the project name \"${project}\" must have 1 to 31 characters; give one with PROJECT")
  endif()
  list(APPEND fields --set "project_name=${project}")
  if(DEFINED arg_GROUP)
    if(NOT arg_GROUP MATCHES "^[0-9]+$")
      message(FATAL_ERROR "voredavodi_stamp: GROUP takes a number, not \"${arg_GROUP}\"")
    endif()
    list(APPEND fields --set "version_group=${arg_GROUP}")
  endif()
  if(DEFINED arg_RELEASE)
    list(LENGTH arg_RELEASE count)
    if(NOT count EQUAL 3)
      list(JOIN arg_RELEASE " " release)
      message(FATAL_ERROR "voredavodi_stamp: RELEASE takes a type, a year and a month (RELEASE R 2026 11), not \"${release}\"")
    endif()
    list(GET arg_RELEASE 0 rel_type)
    list(GET arg_RELEASE 1 rel_year)
    list(GET arg_RELEASE 2 rel_month)
    if(NOT rel_type MATCHES "^([!-~]|\\\\x[0-9A-Fa-f]+)$" OR NOT rel_year MATCHES "^[0-9]+$"
       OR NOT rel_month MATCHES "^[0-9]+$" OR rel_year GREATER 9999 OR rel_month GREATER 12)
      list(JOIN arg_RELEASE " " release)
      message(FATAL_ERROR "voredavodi_stamp: RELEASE takes a type (one character), a year (0 to 9999) and a month (0 to 12), not \"${release}\"")
    endif()
    list(APPEND fields --set "rel_type=${rel_type}" --set "rel_year=${rel_year}" --set "rel_month=${rel_month}")
  endif()
  foreach(pair IN LISTS arg_SET)
    if(NOT pair MATCHES "^[a-z_]+=")
      message(FATAL_ERROR "voredavodi_stamp: SET takes <key>=<value>, not \"${pair}\"")
    endif()
    list(APPEND fields --set "${pair}")
  endforeach()

  # The git work tree that holds the target's sources: a .git folder (or
  # file, in a worktree or submodule) in the source folder or above it.
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(from_git "")
  set(dir "${source_dir}")
  while(TRUE)
    if(EXISTS "${dir}/.git")
      set(from_git --from-git)
      break()
    endif()
    get_filename_component(parent "${dir}" DIRECTORY)
    if(parent STREQUAL dir)
      break()
    endif()
    set(dir "${parent}")
  endwhile()
  if(NOT from_git)
    message(WARNING "voredavodi_stamp: ${source_dir} is not in a git work tree: ${target} is stamped without a revision")
  endif()

  # The tool chain, without spaces: a raw report shows a space as "_".
  set(env "${CMAKE_CXX_COMPILER_ID}-${CMAKE_CXX_COMPILER_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
  string(REPLACE " " "-" env "${env}")

  set(symbol voredavodi_block_${id})
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(source "${binary_dir}/voredavodi/${id}_stamp.cpp")
  get_property(step GLOBAL PROPERTY _VOREDAVODI_STAMP_STEP)
  add_custom_target(${stamp_target}
    COMMAND "${CMAKE_COMMAND}" "-DSTAMPER=${VOREDAVODI_STAMP_EXECUTABLE}"
            "-DCONFIGURED_EPOCH=$ENV{SOURCE_DATE_EPOCH}" "-DOUTPUT_DIR=${binary_dir}/voredavodi"
            -P "${step}" --
            ${from_git} --build-facts --set "build_env=${env}"
            --set "debug_compilation=$<CONFIG:Debug>" ${fields}
            --emit-cpp "${source}" --symbol ${symbol}
    BYPRODUCTS "${source}"
    WORKING_DIRECTORY "${source_dir}"
    COMMENT "Stamping ${target}"
    VERBATIM)
  set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
    PROPERTIES GENERATED TRUE SKIP_UNITY_BUILD_INCLUSION TRUE SKIP_PRECOMPILE_HEADERS TRUE)
  target_sources(${target} PRIVATE "${source}")
  add_dependencies(${target} ${stamp_target})
  # The MinGW linker drops unreferenced data with --gc-sections whatever
  # its attributes say: name the block as a symbol it must keep (32-bit
  # Windows gives C symbols a leading "_").
  if(MINGW OR CYGWIN)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_link_options(${target} PRIVATE "-Wl,-u,_${symbol}")
    else()
      target_link_options(${target} PRIVATE "-Wl,-u,${symbol}")
    endif()
  endif()
endfunction()

cmake_policy(POP)
