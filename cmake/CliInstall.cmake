# Installs sync-cli with its manual page and bash completion.
include(GNUInstallDirs)
install(TARGETS sync-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
include(${CMAKE_CURRENT_LIST_DIR}/Gzip.cmake)
# Manual pages are installed compressed, as Debian policy asks.
vyn_gzip_file(${CMAKE_SOURCE_DIR}/share/man/man1/sync-cli.1 ${CMAKE_BINARY_DIR}/share/sync-cli.1.gz sync_cli_man_page)
install(FILES ${CMAKE_BINARY_DIR}/share/sync-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/share/bash-completion/completions/sync-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
