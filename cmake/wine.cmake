# Where wine is, the loader that runs the Windows build's programs on
# Linux: wine64 in wine's own folder or on the PATH, else wine. This is the
# one rule: the toolchain file and the tests include this file, and the
# scripts ask it through scripts/wine.sh.
#
# Included, it sets VV_WINE (a cache entry, VV_WINE-NOTFOUND when there is
# no wine). Run as a script (cmake -P cmake/wine.cmake), it prints the path,
# or nothing when there is no wine.
find_program(VV_WINE NAMES wine64 wine HINTS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH
             DOC "wine, which runs the Windows build's programs for the tests")
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND VV_WINE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${VV_WINE})
endif()
