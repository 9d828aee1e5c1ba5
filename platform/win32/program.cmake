# Included from platform/program/CMakeLists.txt on Windows: the Win32 window layer and corvane.exe.
enable_language(RC)

file(GLOB CORVANE_WINDOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
# files.cpp and threads.cpp belong to corvane_platform; main.cpp is the program's own.
list(FILTER CORVANE_WINDOW_SOURCES EXCLUDE REGEX "/(main|files|threads)\\.cpp$")
add_library(corvane_platform_window STATIC ${CORVANE_WINDOW_SOURCES})
target_include_directories(corvane_platform_window PUBLIC ${PROJECT_SOURCE_DIR})
# dwmapi, the D3DKMT functions, GetPointerType, XInput and hid are looked up at run time, so the
# program also starts on systems that lack them.
target_link_libraries(corvane_platform_window PUBLIC corvane_platform corvane_present user32 gdi32 winmm
    comdlg32 shell32 PRIVATE corvane_warnings)

add_executable(corvane WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/corvane.rc)
# wWinMain as the entry point.
target_compile_options(corvane PRIVATE -municode)
target_link_options(corvane PRIVATE -municode)
# windres finds the icon through the include path.
target_include_directories(corvane PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_LIST_DIR}>)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/corvane.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/corvane.ico)
target_link_libraries(corvane PRIVATE corvane_host corvane_platform_window corvane_warnings)
set_target_properties(corvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
