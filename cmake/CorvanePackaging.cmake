# What a player gets: on Windows `--target package` makes corvane-<version>-win64.zip (the static
# corvane.exe, README.txt, the licence and the notices of the runtime linked into it); elsewhere
# `cmake --install` puts the program, its desktop entry, icons, AppStream metadata and README under a
# prefix, and `--target package` makes corvane_<version>_<arch>.deb of the same files under /usr.
if(NOT TARGET corvane)
    return()
endif()
set(CORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CORVANE_APP_ID org.corvane.Corvane)

# A release's installed program is stripped (the build tree keeps its symbols for profiling): the
# zip, the .deb and `cmake --install` all go through this.
function(corvane_install_stripped destination)
    if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_STRIP)
        install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:corvane>\"
            RESULT_VARIABLE corvane_strip_result)
        if(NOT corvane_strip_result EQUAL 0)
            message(FATAL_ERROR \"cannot strip the installed corvane\")
        endif()")
    endif()
endfunction()

if(WIN32)
    # Text files for Notepad: CR LF line ends.
    function(corvane_windows_text out content)
        string(REPLACE "\r\n" "\n" content "${content}")
        string(REPLACE "\n" "\r\n" content "${content}")
        file(WRITE ${out} "${content}")
    endfunction()
    set(stage ${CMAKE_BINARY_DIR}/package-files)
    # The title's underline as long as the title with its version.
    set(CORVANE_README_TITLE "Corvane ${PROJECT_VERSION}")
    string(LENGTH "${CORVANE_README_TITLE}" title_length)
    string(REPEAT "=" ${title_length} CORVANE_README_RULE)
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
    # A byte-order mark, so that older Notepads read the names in it as UTF-8.
    string(ASCII 239 187 191 utf8_bom)
    corvane_windows_text(${stage}/NOTICES.txt "${utf8_bom}${notices}")

    install(TARGETS corvane RUNTIME DESTINATION .)
    corvane_install_stripped(.)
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
    corvane_install_stripped(${CMAKE_INSTALL_BINDIR})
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
    # The same licence where Debian's tools look for it.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
    # The keys, the controls window, the settings file and gamepads, which --help points to.
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # The Debian package: `apt install ./corvane_<version>_<arch>.deb` brings what it needs.
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME corvane)
    set(CPACK_PACKAGE_VENDOR "The Corvane developers")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillon Pinball on a Game Boy Color emulator, each table whole")
    # Lines of up to 80 characters, as the control file's long description wants them.
    set(CPACK_PACKAGE_DESCRIPTION
        "Corvane plays one Game Boy Color pinball game, Quillon Pinball, and shows each\n"
        "table whole: on the handheld every table is two screens that the game scrolls\n"
        "between, Corvane puts both halves into one picture. The game is not included:\n"
        "it plays the ROM image dumped from your own cartridge.")
    string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # The address to fill in for a published package.
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Corvane developers <corvane@example.org>")
    set(CPACK_DEBIAN_PACKAGE_SECTION games)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The libraries from what the program links (dpkg-shlibdeps); the controls window's font and the
    # file choosers beside them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog, xfonts-base")
    set(CPACK_VERBATIM_VARIABLES ON)
    include(CPack)
endif()
