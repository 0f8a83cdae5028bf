# Checks that the build's self block records the repository's URL without
# its user and password, as --from-git does, and keeps an ssh address as it
# is: the self block is written for a work tree whose remote takes each URL
# of the table in turn.
# Run with -DSELF_BLOCK_SCRIPT=... -DRELEASE_FILE=... -DWORK_DIR=...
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
execute_process(COMMAND "${GIT}" init -q WORKING_DIRECTORY "${tree}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git init failed")
endif()
execute_process(COMMAND "${GIT}" remote add origin "https://host/x" WORKING_DIRECTORY "${tree}")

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
  execute_process(COMMAND ${CMAKE_COMMAND} -DRELEASE_FILE=${RELEASE_FILE} -DSOURCE_DIR=${tree}
                          -DBUILD_ENV=env -DOUTPUT=${tree}/self_block.cpp -P ${SELF_BLOCK_SCRIPT}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "writing the self block failed for ${url}")
  endif()
  file(READ "${tree}/self_block.cpp" source)
  string(FIND "${source}" ".repo_root = \"${expected}\"," at)
  if(at LESS 0)
    message(FATAL_ERROR "${url}: the self block does not record the root ${expected}:\n${source}")
  endif()
  string(FIND "${source}" "SECRET" at)
  if(NOT at LESS 0)
    message(FATAL_ERROR "${url}: the self block holds the credentials:\n${source}")
  endif()
endforeach()
file(REMOVE_RECURSE "${tree}")
