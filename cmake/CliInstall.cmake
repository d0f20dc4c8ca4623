# Installs sync-cli with its manual page and bash completion.
include(GNUInstallDirs)
install(TARGETS sync-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/share/man/man1/sync-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/share/bash-completion/completions/sync-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
