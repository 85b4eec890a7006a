# The Debian package (scripts/package-linux): what `cmake --install` puts in
# /usr, with the package's AppStream data, copyright and changelog, made by
# CPack with its dependencies from dpkg-shlibdeps.
set(LAUNCHER_HOMEPAGE_URL "https://launcher.example.com/" CACHE STRING
    "The launcher's web page, named by the package and its AppStream data (which shows screenshots/main-screen.png below it)")
set(LAUNCHER_MAINTAINER "Zentarvik Launcher <launcher@example.com>" CACHE STRING "The package's maintainer")
set(LAUNCHER_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the package's version")

set(debian_files ${CMAKE_BINARY_DIR}/debian-files)
# Honours SOURCE_DATE_EPOCH, so that a rebuild makes the same package.
string(TIMESTAMP LAUNCHER_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debian_version ${PROJECT_VERSION}-${LAUNCHER_DEBIAN_REVISION})
configure_file(packaging/linux/com.zentarvik.launcher.metainfo.xml.in
               ${debian_files}/com.zentarvik.launcher.metainfo.xml @ONLY)
configure_file(packaging/linux/copyright ${debian_files}/copyright @ONLY)
file(WRITE ${debian_files}/changelog.Debian
     "zentarvik-launcher (${debian_version}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${LAUNCHER_MAINTAINER}  ${changelog_date}\n")
execute_process(COMMAND gzip -9nf ${debian_files}/changelog.Debian)

install(FILES ${debian_files}/com.zentarvik.launcher.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${debian_files}/copyright ${debian_files}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentarvik-launcher)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentarvik-launcher)
set(CPACK_PACKAGE_VENDOR Zentarvik)
set(CPACK_PACKAGE_CONTACT ${LAUNCHER_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the Zentarvik game client")
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps the Zentarvik game client identical to what the game's server publishes,\n repairs it on request and starts it, in a small window.\n Includes launcher-cli, the same work from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME zentarvik-launcher)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LAUNCHER_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME ZentarvikLauncher_${debian_version}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LAUNCHER_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
