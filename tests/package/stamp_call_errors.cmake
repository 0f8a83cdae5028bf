# A voredavodi_stamp() call that cannot work stops the configure step with
# a message that says why, instead of failing later in the build or
# stamping something else. Installs this build into a scratch prefix and
# configures one small project per case.
# Run with cmake -P and these variables:
#   BUILD_DIR  the build of voredavodi to install
#   WORK_DIR   a scratch folder of this test's own (emptied first)
#   GENERATOR  the CMake generator

cmake_minimum_required(VERSION 3.20)

# Each case: a name, the lines after find_package(), and a part of the
# message expected.
set(cases
  "release_without_month"
  "add_executable(app main.cpp)\nvoredavodi_stamp(app RELEASE R 2026)"
  "RELEASE takes a type, a year and a month"

  "release_month_13"
  "add_executable(app main.cpp)\nvoredavodi_stamp(app RELEASE R 2026 13)"
  "a year (0 to 9999) and a month (0 to 12), not \"R 2026 13\""

  "static_library"
  "add_library(lib STATIC main.cpp)\nvoredavodi_stamp(lib)"
  "lib is not an executable or a shared library built here"

  "no_such_target"
  "voredavodi_stamp(app)"
  "there is no target app"

  "project_name_too_long"
  "add_executable(app main.cpp)\nvoredavodi_stamp(app PROJECT fwtool-with-a-name-of-32-letters)"
  "must have 1 to 31 characters"

  "target_name_too_long"
  "add_executable(fwtool_with_a_name_of_32_letters main.cpp)\nvoredavodi_stamp(fwtool_with_a_name_of_32_letters)"
  "give one with PROJECT"

  "group_not_a_number"
  "add_executable(app main.cpp)\nvoredavodi_stamp(app GROUP one)"
  "GROUP takes a number, not \"one\""

  "set_without_value"
  "add_executable(app main.cpp)\nvoredavodi_stamp(app SET revision)"
  "SET takes <key>=<value>, not \"revision\""

  "unknown_keyword"
  "add_executable(app main.cpp)\nvoredavodi_stamp(app VERSION 3)"
  "unexpected arguments: VERSION 3"

  "stamped_twice"
  "add_executable(app main.cpp)\nvoredavodi_stamp(app)\nvoredavodi_stamp(app PROJECT other)"
  "app is stamped already"
)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing ${BUILD_DIR} failed")
endif()

set(failed "")
while(cases)
  list(POP_FRONT cases name lines expected)
  set(src ${WORK_DIR}/${name})
  file(WRITE ${src}/main.cpp "int main() { return 0; }\n")
  file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)\nproject(calls LANGUAGES CXX)\n"
       "find_package(voredavodi REQUIRED)\n${lines}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${src}/build -G ${GENERATOR}
                          -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # CMake wraps long messages: compare with the line breaks taken out.
  string(REGEX REPLACE "\n *" " " flat "${out}")
  string(FIND "${flat}" "${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    list(APPEND failed ${name})
    message("${name}: configure gave status ${rc}, expected a failure with \"${expected}\":\n${out}")
  endif()
endwhile()
if(failed)
  message(FATAL_ERROR "cases failed: ${failed}")
endif()
