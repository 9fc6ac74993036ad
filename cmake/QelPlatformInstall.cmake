# What the programs need on an installed system: the folders that systemd-tmpfiles makes, the
# broker's units and its configuration. tmpfiles.d and systemd/system live in lib/ under the
# prefix, never in a multiarch libdir.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.d/qelutils.conf DESTINATION lib/tmpfiles.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/qel-broker.socket
  DESTINATION lib/systemd/system)

# The service names the broker and its configuration under the prefix given at install time
# (`cmake --install --prefix`, `make install PREFIX=`, the packages' /usr), not the configured
# one, as qelutils.pc does. A configuration that is already there is kept: it is the
# administrator's.
install(CODE "
  set(QEL_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/systemd/qel-broker.service.in\")
  set(QEL_CONFIG_FILE \"${PROJECT_SOURCE_DIR}/packaging/qel-broker.conf\")
  string(MD5 QEL_UNIT_WORK \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(QEL_UNIT_WORK \"${PROJECT_BINARY_DIR}/install-work/\${QEL_UNIT_WORK}\")
  set(QEL_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  set(QEL_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/QelInstallUnits.cmake\")")
