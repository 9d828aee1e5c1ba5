# Included from platform/program/CMakeLists.txt on systems other than Windows: the window layer on
# SDL2 and SDL2_ttf, and the program `corvane` on it.
file(GLOB CORVANE_WINDOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER CORVANE_WINDOW_SOURCES EXCLUDE REGEX "/main\\.cpp$")
# The POSIX folder services are the SDL layer's on the systems it serves.
list(APPEND CORVANE_WINDOW_SOURCES ${PROJECT_SOURCE_DIR}/platform/posix/paths.cpp
    ${PROJECT_SOURCE_DIR}/platform/posix/local_time.cpp)
add_library(corvane_platform_window STATIC ${CORVANE_WINDOW_SOURCES})
target_include_directories(corvane_platform_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(corvane_platform_window PUBLIC corvane_platform corvane_present PRIVATE corvane_warnings)
find_package(PkgConfig REQUIRED)
# Imported targets give their include folders as system folders, so SDL's headers raise no warnings.
# X11 for the real size of the window, which SDL's record may miss (no window manager).
pkg_check_modules(CORVANE_SDL2 REQUIRED IMPORTED_TARGET sdl2 SDL2_ttf x11)
target_link_libraries(corvane_platform_window PUBLIC PkgConfig::CORVANE_SDL2)

add_executable(corvane ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(corvane PRIVATE corvane_host corvane_platform_window corvane_warnings)
set_target_properties(corvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
