# The Debian package (`cpack` in the build folder): the installed layout of the suite under
# /opt/qolby (see QolbyProgram.cmake). Its dependencies are found by dpkg-shlibdeps from the
# libraries the programs link; what they load, start or show without linking it is recommended
# (the platform plugins of Qt, the Chinese fonts, the opener of addresses and files).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qolby)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qolby developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet TV and radio player with web and disk media search")
set(CPACK_PACKAGE_DESCRIPTION
    "The player qolby with its channel catalogue, the web media search tool mevix and the disk media finder durnel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/qolby)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qolby developers <qolby@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-wqy-microhei, xdg-utils")
# The desktop's files under /usr/share and the programs' links in /usr/bin.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/QolbyPackageLayout.cmake)
set(CPACK_QOLBY_PROGRAM_DIR ${QOLBY_INSTALL_PROGRAM_DIR})
# The programs go in without their debugging information (the version record stays).
set(CPACK_STRIP_FILES ON)
include(CPack)
