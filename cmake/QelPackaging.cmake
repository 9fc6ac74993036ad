# Installation: headers, the library, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS qelutils EXPORT QelUtilsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qelutils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QelUtils)
install(EXPORT QelUtilsTargets NAMESPACE QelUtils:: DESTINATION ${QEL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelUtilsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QelUtilsConfig.cmake INSTALL_DESTINATION ${QEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelUtilsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelUtilsConfig.cmake
  ${PROJECT_BINARY_DIR}/QelUtilsConfigVersion.cmake ${PROJECT_SOURCE_DIR}/cmake/QelResources.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QelEmbedResources.cmake DESTINATION ${QEL_CMAKE_DIR})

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
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/qelutils.pc.configured\" pc)
  string(REPLACE \" \" \"\\\\ \" qel_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  string(REPLACE \"@QEL_INSTALL_PREFIX@\" \"\${qel_pc_prefix}\" pc \"\${pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/qelutils.pc\" \"\${pc}\")")
install(FILES ${PROJECT_BINARY_DIR}/qelutils.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
