# Writes the C++ source of the tool's own version-information block.
# Run at build time with cmake -P and these variables:
#   RELEASE_FILE  the release description (release.info)
#   SOURCE_DIR    the source tree, asked for its repository
#   BUILD_ENV     the tool chain's name and version
#   OUTPUT        the source file to write (rewritten only when it changes)
# The build date and time come from SOURCE_DATE_EPOCH when it is set (in
# UTC, so that two builds of one tree give the same block), else from the
# clock (local time).

cmake_minimum_required(VERSION 3.20)

file(STRINGS "${RELEASE_FILE}" release_lines)
set(numeric_keys last_changed_rev last_changed_year last_changed_month last_changed_day
    local_modifications local_split local_mixed_rev rel_base_rev rel_year rel_month
    rel_servicepack api_last_changed tvx_driver_ver qln_abi_ver debug_compilation rel_candidate)
foreach(line IN LISTS release_lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([a-z_]+)[ \t]+(.*[^ \t])[ \t]*$")
    message(FATAL_ERROR "${RELEASE_FILE}: cannot read the line '${line}'")
  endif()
  set(key "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  if(key IN_LIST numeric_keys)
    if(NOT value MATCHES "^(0x[0-9A-Fa-f]+|[0-9]+)$")
      message(FATAL_ERROR "${RELEASE_FILE}: ${key} must be a decimal or 0x hexadecimal number, not '${value}'")
    endif()
  elseif(key STREQUAL "rel_type")
    if(NOT value MATCHES "^[!-~]$")
      message(FATAL_ERROR "${RELEASE_FILE}: rel_type must be one character, not '${value}'")
    endif()
  elseif(NOT key STREQUAL "revision")
    message(FATAL_ERROR "${RELEASE_FILE}: unknown key '${key}'")
  endif()
  set(r_${key} "${value}")
endforeach()
foreach(key revision rel_type ${numeric_keys})
  if(NOT DEFINED r_${key})
    message(FATAL_ERROR "${RELEASE_FILE}: ${key} is missing")
  endif()
endforeach()

# Turns a text into a C++ string literal of at most size - 1 characters.
# Bytes outside printable ASCII become '?'.
function(c_text out value size)
  math(EXPR max "${size} - 1")
  string(REGEX REPLACE "[^ -~]" "?" value "${value}")
  string(SUBSTRING "${value}" 0 ${max} value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(first_output out)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Build user and host.
set(user "$ENV{USER}")
if(user STREQUAL "")
  set(user "$ENV{USERNAME}")
endif()
if(user STREQUAL "")
  first_output(user id -un)
endif()
cmake_host_system_information(RESULT host QUERY HOSTNAME)

# A URL's user and password stay out of the block: everything of its
# authority (up to the first "/", "?" or "#") up to its last "@" goes. Any
# other text, such as an ssh address git@host:path, keeps its form.
function(strip_credentials out url)
  if(url MATCHES "^([A-Za-z][-A-Za-z0-9+.]*://)[^/?#]*@(.*)$")
    set(url "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
  set(${out} "${url}" PARENT_SCOPE)
endfunction()

# Repository: the root is the remote the tree was cloned from (or the tree
# itself), the URL adds the branch that was built.
set(repo_root "")
set(repo_url "")
find_program(GIT git)
if(GIT)
  first_output(repo_root "${GIT}" remote get-url origin)
  strip_credentials(repo_root "${repo_root}")
  if(repo_root STREQUAL "")
    first_output(top "${GIT}" rev-parse --show-toplevel)
    if(NOT top STREQUAL "")
      set(repo_root "file://${top}")
    endif()
  endif()
  first_output(branch "${GIT}" rev-parse --abbrev-ref HEAD)
  if(NOT repo_root STREQUAL "" AND NOT branch STREQUAL "")
    set(repo_url "${repo_root}/${branch}")
  endif()
endif()

# Date and time of the build.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(utc UTC)
else()
  set(utc "")
endif()
string(TIMESTAMP year "%Y" ${utc})
string(TIMESTAMP month "%m" ${utc})
string(TIMESTAMP day "%d" ${utc})
string(TIMESTAMP hour "%H" ${utc})
string(TIMESTAMP minute "%M" ${utc})
string(TIMESTAMP second "%S" ${utc})
math(EXPR build_sec "${hour} * 3600 + ${minute} * 60 + ${second}")
# Strip leading zeros so that the numbers are not read as octal.
math(EXPR month "${month} + 0")
math(EXPR day "${day} + 0")

# The tool's block must come back byte for byte from its raw report through
# voredavodi-stamp --from-raw. The report shows a space as "_" in these
# texts, and as "%20" in the URLs, which turns every "%20" back into a
# space: so the block holds neither a space in the one nor a "%20" in the
# other.
string(REPLACE " " "_" user "${user}")
string(REPLACE " " "_" host "${host}")
string(REPLACE " " "_" BUILD_ENV "${BUILD_ENV}")
string(REPLACE "%20" " " repo_root "${repo_root}")
string(REPLACE "%20" " " repo_url "${repo_url}")

string(HEX "${r_rel_type}" rel_type_hex)
c_text(revision "${r_revision}" 32)
c_text(repo_url "${repo_url}" 128)
c_text(repo_root "${repo_root}" 128)
c_text(user "${user}" 16)
c_text(host "${host}" 64)
c_text(build_env "${BUILD_ENV}" 128)

set(source "// Generated by the build from release.info and the build's facts. Do not edit.
#include \"block/block.h\"

// The one copy of the marker in the executable is the one in this block.
extern const VersionInfoBlock self_block = {
    .magic = BLOCK_MAGIC,
    .info_vers = 4,
    .marker = { 0x00, 0x40, 0x56, 0x45, 0x52, 0x53, 0x49, 0x4F, 0x4E, 0x2D, 0x49, 0x4E, 0x46, 0x4F, 0x40, 0x00 },
    .revision = ${revision},
    .last_changed_rev = ${r_last_changed_rev}u,
    .last_changed_year = ${r_last_changed_year}u,
    .last_changed_month = ${r_last_changed_month}u,
    .last_changed_day = ${r_last_changed_day}u,
    .local_modifications = ${r_local_modifications}u,
    .local_split = ${r_local_split}u,
    .local_mixed_rev = ${r_local_mixed_rev}u,
    .repo_url = ${repo_url},
    .repo_root = ${repo_root},
    .build_user = ${user},
    .build_host = ${host},
    .build_env = ${build_env},
    .build_year = ${year}u,
    .build_month = ${month}u,
    .build_day = ${day}u,
    .rel_type = 0x${rel_type_hex}u, /* '${r_rel_type}' */
    .rel_base_rev = ${r_rel_base_rev}u,
    .rel_year = ${r_rel_year}u,
    .rel_month = ${r_rel_month}u,
    .rel_servicepack = ${r_rel_servicepack}u,
    .api_last_changed = ${r_api_last_changed}u,
    .tvx_driver_ver = ${r_tvx_driver_ver}u,
    .qln_abi_ver = ${r_qln_abi_ver}u,
    .debug_compilation = ${r_debug_compilation}u,
    .build_sec = ${build_sec}u,
    .project_name = \"voredavodi\",
    .version_group = 0,
    .rel_candidate = ${r_rel_candidate}u,
};
")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
