# The manual pages and the bash completion, written at build time by qel_docgen from the
# programs' own help (qel's command line, qel-broker's usage and its commented configuration),
# so they cannot drift from it. Pages are compressed as Debian keeps them (gzip -9n: no name,
# no time stamp).
find_program(QEL_GZIP gzip REQUIRED)
add_executable(qel_docgen ${PROJECT_SOURCE_DIR}/tools/qel/docgen/qel_docgen.cpp)
target_link_libraries(qel_docgen PRIVATE qel_cli qelutils qel_warnings)

set(QEL_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${QEL_DOC_DIR})
add_custom_command(OUTPUT ${QEL_DOC_DIR}/qel.1.gz
  COMMAND qel_docgen qel-man ${QEL_DOC_DIR}/qel.1
  COMMAND ${QEL_GZIP} -9nf ${QEL_DOC_DIR}/qel.1
  DEPENDS qel_docgen
  COMMENT "Writing the qel manual page" VERBATIM)
add_custom_command(OUTPUT ${QEL_DOC_DIR}/qel.bash
  COMMAND qel_docgen qel-bash-completion ${QEL_DOC_DIR}/qel.bash
  DEPENDS qel_docgen
  COMMENT "Writing the qel bash completion" VERBATIM)
set(QEL_DOCS ${QEL_DOC_DIR}/qel.1.gz ${QEL_DOC_DIR}/qel.bash)
install(FILES ${QEL_DOC_DIR}/qel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QEL_DOC_DIR}/qel.bash RENAME qel
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(TARGET qel-broker)
  add_custom_command(OUTPUT ${QEL_DOC_DIR}/qel-broker.8.gz
    COMMAND qel-broker --help > ${QEL_DOC_DIR}/qel-broker.usage
    COMMAND qel_docgen broker-man ${QEL_DOC_DIR}/qel-broker.usage
      ${PROJECT_SOURCE_DIR}/packaging/qel-broker.conf ${QEL_DOC_DIR}/qel-broker.8
    COMMAND ${QEL_GZIP} -9nf ${QEL_DOC_DIR}/qel-broker.8
    DEPENDS qel_docgen qel-broker ${PROJECT_SOURCE_DIR}/packaging/qel-broker.conf
    COMMENT "Writing the qel-broker manual page" VERBATIM)
  list(APPEND QEL_DOCS ${QEL_DOC_DIR}/qel-broker.8.gz)
  install(FILES ${QEL_DOC_DIR}/qel-broker.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
add_custom_target(qel_docs ALL DEPENDS ${QEL_DOCS})
