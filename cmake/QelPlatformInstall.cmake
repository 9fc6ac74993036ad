# What the platform layer needs on an installed system: the object folder, made at boot by
# systemd-tmpfiles (a plain path: tmpfiles.d lives in lib/, never in a multiarch libdir).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.d/qelutils.conf DESTINATION lib/tmpfiles.d)
