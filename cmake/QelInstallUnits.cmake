# Run at install time (from install(CODE)): fills in the broker's service from the prefix being
# installed to and installs it with the broker's configuration. file(INSTALL) puts both below
# DESTDIR when one is given.
foreach(dir QEL_SBINDIR QEL_SYSCONFDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
# As GNUInstallDirs places etc: the system's /etc for the prefixes / and /usr, /etc/opt/... for
# /opt/..., else etc under the prefix.
if(QEL_SYSCONFDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/etc")
  if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
    set(QEL_SYSCONFDIR /etc)
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
    set(QEL_SYSCONFDIR "/etc${CMAKE_INSTALL_PREFIX}")
  endif()
endif()
string(REGEX REPLACE "/+" "/" QEL_SBINDIR "${QEL_SBINDIR}")
string(REGEX REPLACE "/+" "/" QEL_SYSCONFDIR "${QEL_SYSCONFDIR}")
# One word of ExecStart= as systemd reads it: specifiers and variables escaped, and quoted
# when it holds a space, a quote or a backslash.
function(qel_unit_word out path)
  string(REPLACE "%" "%%" word "${path}")
  string(REPLACE "$" "$$" word "${word}")
  if(word MATCHES "[ \t\"\\']")
    string(REPLACE "\\" "\\\\" word "${word}")
    string(REPLACE "\"" "\\\"" word "${word}")
    set(word "\"${word}\"")
  endif()
  set(${out} "${word}" PARENT_SCOPE)
endfunction()
qel_unit_word(QEL_BROKER_COMMAND "${QEL_SBINDIR}/qel-broker")
qel_unit_word(QEL_BROKER_CONFIG "${QEL_SYSCONFDIR}/qel-broker.conf")

configure_file("${QEL_UNIT_TEMPLATE}" "${QEL_UNIT_WORK}/qel-broker.service" @ONLY)
file(INSTALL "${QEL_UNIT_WORK}/qel-broker.service"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(REMOVE_RECURSE "${QEL_UNIT_WORK}")

if(EXISTS "$ENV{DESTDIR}${QEL_SYSCONFDIR}/qel-broker.conf")
  message(STATUS "Kept: $ENV{DESTDIR}${QEL_SYSCONFDIR}/qel-broker.conf")
else()
  file(INSTALL "${QEL_CONFIG_FILE}" DESTINATION "${QEL_SYSCONFDIR}")
endif()
