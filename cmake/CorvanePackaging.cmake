# What a player gets: on Windows `--target package` makes corvane-<version>-win64.zip (the static
# corvane.exe, README.txt, the licence and the notices of the runtime linked into it); elsewhere
# `cmake --install` puts the program, its desktop entry, icons and AppStream metadata under a prefix.
if(NOT TARGET corvane)
    return()
endif()
set(CORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CORVANE_APP_ID org.corvane.Corvane)

if(WIN32)
    # Text files for Notepad: CR LF line ends.
    function(corvane_windows_text out content)
        string(REPLACE "\r\n" "\n" content "${content}")
        string(REPLACE "\n" "\r\n" content "${content}")
        file(WRITE ${out} "${content}")
    endfunction()
    set(stage ${CMAKE_BINARY_DIR}/package-files)
    file(READ ${CORVANE_PACKAGING_DIR}/README.txt.in readme)
    string(CONFIGURE "${readme}" readme @ONLY)
    corvane_windows_text(${stage}/README.txt "${readme}")
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    corvane_windows_text(${stage}/LICENSE.txt "${licence}")

    # The runtime that -static puts into corvane.exe comes with the toolchain; its notices are taken
    # from the toolchain that built it, so that they match what is inside.
    set(CORVANE_MINGW_NOTICES /usr/share/doc/mingw-w64-x86-64-dev/copyright CACHE FILEPATH
        "Copyright and licence notices of the MinGW-w64 runtime and winpthreads linked into corvane.exe")
    file(READ ${CORVANE_PACKAGING_DIR}/windows/NOTICES.txt notices)
    if(EXISTS ${CORVANE_MINGW_NOTICES})
        file(READ ${CORVANE_MINGW_NOTICES} mingw)
        string(APPEND notices "\n${mingw}")
    else()
        message(WARNING "${CORVANE_MINGW_NOTICES} not found: the package would lack the runtime's notices")
    endif()
    corvane_windows_text(${stage}/NOTICES.txt "${notices}")

    install(TARGETS corvane RUNTIME DESTINATION .)
    install(FILES ${stage}/README.txt ${stage}/LICENSE.txt ${stage}/NOTICES.txt DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME corvane)
    set(CPACK_PACKAGE_VENDOR "The Corvane developers")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_FILE_NAME corvane-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_VERBATIM_VARIABLES ON)
    include(CPack)
else()
    include(GNUInstallDirs)
    install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CORVANE_PACKAGING_DIR}/linux/${CORVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    configure_file(${CORVANE_PACKAGING_DIR}/linux/${CORVANE_APP_ID}.metainfo.xml.in
        ${CMAKE_BINARY_DIR}/package-files/${CORVANE_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/package-files/${CORVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The drawing of the Windows program's icon (platform/win32/make_icon.py --png).
    foreach(size 48 128 256)
        install(FILES ${CORVANE_PACKAGING_DIR}/icons/corvane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${CORVANE_APP_ID}.png)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
