# Installation: headers, the library, a CMake package and a pkg-config file. Components: `lib`
# (the runtime library), `dev` (what building against it needs) and `tools` (the programs with
# their units and pages); each becomes one Debian package (QelDebian.cmake).
include(CMakePackageConfigHelpers)

install(TARGETS qelutils EXPORT QelUtilsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qelutils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)

set(QEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QelUtils)
install(EXPORT QelUtilsTargets NAMESPACE QelUtils:: DESTINATION ${QEL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelUtilsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QelUtilsConfig.cmake INSTALL_DESTINATION ${QEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelUtilsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelUtilsConfig.cmake
  ${PROJECT_BINARY_DIR}/QelUtilsConfigVersion.cmake ${PROJECT_SOURCE_DIR}/cmake/QelResources.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QelEmbedResources.cmake DESTINATION ${QEL_CMAKE_DIR} COMPONENT dev)

# The prefix is the one given at install time (`cmake --install --prefix`), not at configure time;
# library and include folders are written relative to it unless they are absolute. Spaces in
# paths are escaped with a backslash, as pkg-config reads them.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  string(REPLACE " " "\\ " QEL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(QEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  string(REPLACE " " "\\ " QEL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(QEL_PC_PREFIX "@QEL_INSTALL_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qelutils.pc.in ${PROJECT_BINARY_DIR}/qelutils.pc.configured @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QEL_PC_DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(QEL_PC_DESTINATION "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
# Written at install time into a folder of its own for each destination, so installs that run
# at once (a package build beside `cmake --install`) never take each other's file.
install(CODE "
  string(MD5 qel_pc_work \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(qel_pc_work \"${PROJECT_BINARY_DIR}/install-work/\${qel_pc_work}\")
  file(READ \"${PROJECT_BINARY_DIR}/qelutils.pc.configured\" pc)
  string(REPLACE \" \" \"\\\\ \" qel_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  string(REPLACE \"@QEL_INSTALL_PREFIX@\" \"\${qel_pc_prefix}\" pc \"\${pc}\")
  file(WRITE \"\${qel_pc_work}/qelutils.pc\" \"\${pc}\")
  file(INSTALL \"\${qel_pc_work}/qelutils.pc\"
    DESTINATION \"${QEL_PC_DESTINATION}\")
  file(REMOVE_RECURSE \"\${qel_pc_work}\")" COMPONENT dev)

include(QelDebian)
