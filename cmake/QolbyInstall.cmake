# Installation and the Debian package.
#
# `cmake --install` lays the program folder out as <prefix>/lib/qolby (the programs and every file
# they find beside them) and puts a relative link to each program into <prefix>/bin. The default
# prefix is /opt/qolby, so a plain install gives /opt/qolby/lib/qolby and /opt/qolby/bin; with the
# prefix /usr or /usr/local the program folder stays out of the shared folders all the same. The
# programs find their folder through the link, and a folder they cannot write makes them keep the
# user's files in the user's data folder.
#
# `cpack` (in the build folder) builds the Debian package of the same layout under /opt/qolby;
# its dependencies are found by dpkg-shlibdeps from the libraries the programs link.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/qolby CACHE PATH "Install prefix" FORCE)
endif()
set(QOLBY_INSTALL_PROGRAM_DIR lib/qolby CACHE STRING "Program folder under the install prefix")
set(QOLBY_INSTALL_BIN_DIR bin CACHE STRING "Folder of the program links under the install prefix")

# The programs of the suite; the media search tool joins once it is built.
set(qolby_installed_programs)
foreach(program qolby mevix durnel tvctool)
    if(TARGET ${program})
        list(APPEND qolby_installed_programs ${program})
    endif()
endforeach()
install(TARGETS ${qolby_installed_programs} RUNTIME DESTINATION ${QOLBY_INSTALL_PROGRAM_DIR})

# The files beside the programs, taken from the build's program folder by name (whatever the
# programs wrote there while run from the build folder stays behind).
install(FILES ${QOLBY_PROGRAM_DIR}/channel.tvc DESTINATION ${QOLBY_INSTALL_PROGRAM_DIR})
install(FILES ${QOLBY_PROGRAM_DIR}/endpoints.ini.sample DESTINATION ${QOLBY_INSTALL_PROGRAM_DIR} OPTIONAL)
install(FILES ${QOLBY_PROGRAM_DIR}/play2.bmp ${QOLBY_PROGRAM_DIR}/pause.bmp ${QOLBY_PROGRAM_DIR}/sound.bmp
              ${QOLBY_PROGRAM_DIR}/mute.bmp
        DESTINATION ${QOLBY_INSTALL_PROGRAM_DIR} OPTIONAL)
foreach(folder help skins ruffle)
    install(DIRECTORY ${QOLBY_PROGRAM_DIR}/${folder} DESTINATION ${QOLBY_INSTALL_PROGRAM_DIR} OPTIONAL
            PATTERN .installed EXCLUDE)
endforeach()

# Relative links, made in the build folder and installed as links: the prefix can move.
file(RELATIVE_PATH qolby_bin_to_program /${QOLBY_INSTALL_BIN_DIR} /${QOLBY_INSTALL_PROGRAM_DIR})
set(qolby_link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${qolby_link_dir})
foreach(program ${qolby_installed_programs})
    file(CREATE_LINK ${qolby_bin_to_program}/${program} ${qolby_link_dir}/${program} SYMBOLIC)
    install(FILES ${qolby_link_dir}/${program} DESTINATION ${QOLBY_INSTALL_BIN_DIR})
endforeach()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qolby)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qolby developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet TV and radio player with web and disk media search")
set(CPACK_PACKAGE_DESCRIPTION "The player qolby with its channel catalogue, the web media search tool mevix and the disk media finder durnel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/qolby)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qolby developers <qolby@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from the programs themselves; what they start or show but do not
# link is recommended (the platform plugins of Qt are loaded, not linked).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, fonts-wqy-microhei, xdg-utils")
# The programs go in without their debugging information (the version record stays).
set(CPACK_STRIP_FILES ON)
include(CPack)
