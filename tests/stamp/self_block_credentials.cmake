# Checks that the build's self block records the repository's URL without
# its user and password, as --from-git does, and keeps an ssh address as it
# is: the self block is written for a work tree whose remote takes each URL
# of the table in turn.
# Run with -DSELF_BLOCK_SCRIPT=... -DSTAMPER=... -DRELEASE_FILE=... -DWORK_DIR=...
find_program(GIT git)
if(NOT GIT)
  message(STATUS "git is not installed: nothing to check")
  return()
endif()

# Each row: the URL of the remote, then the root that the block records.
set(urls
  "https://ci-token:SECRET@host/repo.git" "https://host/repo.git"
  "https://SECRET@host/repo.git" "https://host/repo.git"
  "http://user:p@ss-SECRET@host:8080/repo" "http://host:8080/repo"
  "ssh://git@host:2222/org/repo.git" "ssh://host:2222/org/repo.git"
  "git+ssh://me@host/x" "git+ssh://host/x"
  "https://u:SECRET@host?q=a@b" "https://host?q=a@b"
  "https://host/users/@me/repo" "https://host/users/@me/repo"
  "git@host:org/x.git" "git@host:org/x.git"
  "/srv/a@b/repo" "/srv/a@b/repo")

set(tree "${WORK_DIR}/self_block_credentials")
file(REMOVE_RECURSE "${tree}")
file(MAKE_DIRECTORY "${tree}")
foreach(step "init -q" "-c user.name=test -c user.email=test@example.invalid commit -q --allow-empty -m first"
             "remote add origin https://host/x")
  separate_arguments(step_args UNIX_COMMAND "${step}")
  execute_process(COMMAND "${GIT}" ${step_args} WORKING_DIRECTORY "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${step} failed")
  endif()
endforeach()

string(HEX "SECRET" secret_hex)
list(LENGTH urls length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET urls ${i} url)
  list(GET urls ${j} expected)
  execute_process(COMMAND "${GIT}" remote set-url origin "${url}" WORKING_DIRECTORY "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git remote set-url ${url} failed")
  endif()
  file(REMOVE "${tree}/self_block.cpp")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSTAMPER=${STAMPER} -DRELEASE_FILE=${RELEASE_FILE} -DSOURCE_DIR=${tree}
                          -DBUILD_ENV=env -DBIG_ENDIAN=OFF -DOUTPUT=${tree}/self_block.cpp -P ${SELF_BLOCK_SCRIPT}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "writing the self block failed for ${url}")
  endif()
  # The block's bytes as one hexadecimal text; repo_root is at offset 212.
  file(READ "${tree}/self_block.cpp" source)
  string(REGEX MATCHALL "0x[0-9a-f][0-9a-f]," bytes "${source}")
  string(REGEX REPLACE "0x([0-9a-f][0-9a-f]),;?" "\\1" block_hex "${bytes}")
  string(HEX "${expected}" expected_hex)
  string(LENGTH "${expected_hex}00" root_length)
  string(SUBSTRING "${block_hex}" 424 ${root_length} root_hex)
  if(NOT root_hex STREQUAL "${expected_hex}00")
    message(FATAL_ERROR "${url}: the self block does not record the root ${expected}:\n${source}")
  endif()
  string(FIND "${block_hex}" "${secret_hex}" at)
  if(NOT at LESS 0)
    message(FATAL_ERROR "${url}: the self block holds the credentials:\n${source}")
  endif()
endforeach()
file(REMOVE_RECURSE "${tree}")
