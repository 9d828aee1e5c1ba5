# When cross-compiling for Windows, run test programs through Wine so that
# add_test, gtest_discover_tests and ctest work unchanged.
if(NOT (CMAKE_CROSSCOMPILING AND WIN32) OR CMAKE_CROSSCOMPILING_EMULATOR)
    return()
endif()

find_program(CORVANE_WINE NAMES wine wine64 wine-stable PATHS /usr/lib/wine)
find_program(CORVANE_WINESERVER NAMES wineserver wineserver-stable PATHS /usr/lib/wine)
if(NOT CORVANE_WINE OR NOT CORVANE_WINESERVER)
    if(CORVANE_BUILD_TESTS)
        message(FATAL_ERROR "Wine is needed to run the Windows tests: install wine and wine64 "
            "(scripts/deps.sh does), or configure with -DCORVANE_BUILD_TESTS=OFF")
    endif()
    return()
endif()

set(CORVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix used to run Windows tests")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
