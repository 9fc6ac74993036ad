# The Debian packages, built by CPack from this build tree (`make package`, or
# `cpack -G DEB` in the build folder):
#   libqelutils1     the runtime library (component lib)
#   libqelutils-dev  headers, the CMake package, qelutils.pc and the examples (component dev)
#   qelutils         qel and qel-broker with the units, the tmpfiles entries, the broker's
#                    configuration, the manual pages and the bash completion (component tools)
# The packages install to /usr; CPack stages each component below DESTDIR, so the install-time
# pieces (qelutils.pc, the service) name /usr, as they name any prefix.
set(QEL_DEBIAN_RELEASE 1)
set(QEL_DEBIAN_VERSION ${PROJECT_VERSION}-${QEL_DEBIAN_RELEASE})
set(QEL_DEBIAN_SOURCE ${PROJECT_SOURCE_DIR}/packaging/debian)
set(QEL_DEBIAN_WORK ${PROJECT_BINARY_DIR}/debian)

# The changelog's newest entry is the version the packages carry.
file(STRINGS ${QEL_DEBIAN_SOURCE}/changelog qel_changelog_head LIMIT_COUNT 1)
if(NOT qel_changelog_head MATCHES "^qelutils \\(${QEL_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog must start with an entry for "
    "${QEL_DEBIAN_VERSION}, not: ${qel_changelog_head}")
endif()

# Each package's documentation folder: the copyright and the changelog, compressed without a
# name or time stamp. Only the packages get them (EXCLUDE_FROM_ALL: a plain install leaves
# them out).
find_program(QEL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${QEL_DEBIAN_WORK}/changelog.Debian.gz
  COMMAND ${QEL_GZIP} -9n -c ${QEL_DEBIAN_SOURCE}/changelog > ${QEL_DEBIAN_WORK}/changelog.Debian.gz
  DEPENDS ${QEL_DEBIAN_SOURCE}/changelog VERBATIM)
add_custom_target(qel_debian_changelog ALL DEPENDS ${QEL_DEBIAN_WORK}/changelog.Debian.gz)

set(QEL_DEBIAN_COMPONENTS lib dev)
set(QEL_DEBIAN_lib_NAME libqelutils1)
set(QEL_DEBIAN_dev_NAME libqelutils-dev)
set(QEL_DEBIAN_tools_NAME qelutils)
if(QEL_TOOLS)
  list(APPEND QEL_DEBIAN_COMPONENTS tools)
endif()
foreach(component IN LISTS QEL_DEBIAN_COMPONENTS)
  set(name ${QEL_DEBIAN_${component}_NAME})
  install(FILES ${QEL_DEBIAN_SOURCE}/copyright ${QEL_DEBIAN_WORK}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${QEL_DEBIAN_SOURCE}/lintian-overrides RENAME ${name}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component}
    EXCLUDE_FROM_ALL)
  # The control files under the names dpkg gives them, from packaging/debian/<package>.<name>.
  set(extra)
  foreach(control postinst prerm postrm triggers conffiles)
    if(EXISTS ${QEL_DEBIAN_SOURCE}/${name}.${control})
      configure_file(${QEL_DEBIAN_SOURCE}/${name}.${control} ${QEL_DEBIAN_WORK}/${name}/${control}
        COPYONLY)
      list(APPEND extra ${QEL_DEBIAN_WORK}/${name}/${control})
    endif()
  endforeach()
  # The library's loader cache is refreshed by its ldconfig trigger. CPack would add maintainer
  # scripts that run ldconfig themselves unless the package names scripts of its own; naming
  # ones that are not there keeps them out (CPack adds only the control files that exist, and
  # warns once about each of these).
  if(EXISTS ${QEL_DEBIAN_SOURCE}/${name}.triggers)
    foreach(control postinst postrm)
      if(NOT EXISTS ${QEL_DEBIAN_SOURCE}/${name}.${control})
        list(APPEND extra ${QEL_DEBIAN_WORK}/${name}/ldconfig-runs-by-trigger/${control})
      endif()
    endforeach()
  endif()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${extra}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QEL_DEBIAN_dev_NAME}/examples COMPONENT dev
  EXCLUDE_FROM_ALL)
# The guide, and the API reference when `make docs` has built it (`make package` does).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QEL_DEBIAN_dev_NAME}/guide COMPONENT dev
  EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QEL_DEBIAN_dev_NAME}/reference COMPONENT dev
  EXCLUDE_FROM_ALL OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelutils)
set(CPACK_PACKAGE_VENDOR "QelUtils developers")
set(CPACK_PACKAGE_CONTACT "QelUtils developers <qelutils@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install-time code sees the real prefix, /usr, with the staging folder as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_COMPONENTS_ALL ${QEL_DEBIAN_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QEL_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' own library is found where it was built; its package is named by hand below,
# since this build's library belongs to no installed package that dpkg-shlibdeps could ask.
get_target_property(qel_library_dir qelutils LIBRARY_OUTPUT_DIRECTORY)
if(NOT qel_library_dir)
  get_target_property(qel_library_dir qelutils BINARY_DIR)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${qel_library_dir})

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_LIB_DESCRIPTION
  "audio header and shared infrastructure library of QelUtils
QelUtils reads and writes the audio headers of one family of audio
programs (EA3, OVP, wave-ov3, MPEG audio, BER, QELF, WMA) and gives those
programs their shared infrastructure: one exception type, a debug log and
trace shared by every process, locks and mappings across processes, and
settings.
.
This package holds the runtime library.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqelutils1 (= ${QEL_DEBIAN_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "audio header and shared infrastructure library of QelUtils (development)
QelUtils reads and writes the audio headers of one family of audio
programs and gives those programs their shared infrastructure.
.
This package holds the headers, the CMake package (find_package(QelUtils)),
the pkg-config file and example programs.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# adduser makes the writers' group in postinst.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libqelutils1 (= ${QEL_DEBIAN_VERSION}), adduser")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "command-line tool and handle broker of QelUtils
qel inspects audio headers and writes new ones, and shows the settings,
debug log, files and shared objects of the QelUtils library.
.
qel-broker is the privileged daemon that opens files, folders, mappings and
settings keys for unprivileged processes of the library; systemd starts it
on the first connection to its socket.")

include(CPack)
