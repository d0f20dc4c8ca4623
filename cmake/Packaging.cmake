# Install rules and the Debian package (cpack -G DEB from the build folder).
# Programs go to /usr/bin and the service's folders follow its Linux layout,
# so an installed service finds its files where it computes them.
# The install prefix (/usr by default) is settled in cmake/BuildSettings.cmake,
# since the programs record where they are installed.
include(GNUInstallDirs)

install(TARGETS sync-service sync-log-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# sync-cli, its manual page and completion: cmake/CliInstall.cmake.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/sync-service.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sysusers/sync-client.conf DESTINATION lib/sysusers.d)
# Manual pages of the service and the support tool (sync-cli's: CliInstall.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/Gzip.cmake)
foreach(page sync-service.8 sync-log-tool.1)
  string(REGEX REPLACE ".*\\." "" section ${page})
  string(REPLACE "." "_" page_target ${page})
  vyn_gzip_file(${CMAKE_SOURCE_DIR}/share/man/man${section}/${page} ${CMAKE_BINARY_DIR}/share/${page}.gz
                man_page_${page_target})
  install(FILES ${CMAKE_BINARY_DIR}/share/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
# The default settings folder; the service writes config.yaml into it.
install(DIRECTORY DESTINATION /etc/sync-client)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sync-client)
set(CPACK_PACKAGE_VENDOR "Sync client developers")
set(CPACK_PACKAGE_CONTACT "Sync client developers <support@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "machine-side sync client for cloud-kept automation projects")
set(CPACK_PACKAGE_DESCRIPTION "Background service that mirrors the selected projects' version files into a
local folder or an SMB share, checks projects out into sandboxes and back in
as new versions, and a command line that drives it over a local control port.")
if(VYN_RELEASE_VERSION)
  set(CPACK_PACKAGE_VERSION ${VYN_RELEASE_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.0.0)
endif()
# A native package carries its copyright and a compressed changelog.
include(${CMAKE_CURRENT_LIST_DIR}/Gzip.cmake)
string(TIMESTAMP VYN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
vyn_gzip_file(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz package_changelog)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The cloud is reached over TLS verified against the system's trust store,
# which a minimal system lacks; dpkg-shlibdeps adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# libsmbclient is loaded at run time, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsmbclient")
# postinst starts the service at once only when it has a log key: a built-in
# one, or the key file the administrator installs.
if(LOG_ENCRYPTION_PUBLIC_KEY_B64)
  set(VYN_HAS_BUILT_IN_LOG_KEY yes)
else()
  set(VYN_HAS_BUILT_IN_LOG_KEY no)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/postinst.in ${CMAKE_BINARY_DIR}/packaging/postinst @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
