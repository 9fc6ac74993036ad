#!/usr/bin/env bash
# Usage: maintainer_scripts_test.sh DEBIAN_DIR
# Runs qelutils' maintainer scripts as dpkg calls them, with the system tools they use replaced
# by stand-ins that record their calls, and checks what each step asks of the system: the group,
# the folders, the socket's enablement, starting, restarting and stopping the broker. The steps
# on a machine that runs systemd have /run/systemd/system in a private mount namespace (root
# only; skipped visibly otherwise).
set -euo pipefail
debian=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in getent addgroup systemd-tmpfiles deb-systemd-helper deb-systemd-invoke systemctl; do
  cat >"$work/bin/$tool" <<'TOOL'
#!/bin/sh
echo "${0##*/} $*" >>"$QEL_CALLS"
case "${0##*/} $*" in
  "getent group qelutils") [ -n "${QEL_GROUP_EXISTS:-}" ] ;;
  "systemctl --quiet is-active qel-broker.service") [ -n "${QEL_BROKER_ACTIVE:-}" ] ;;
  *) exit 0 ;;
esac
TOOL
  chmod +x "$work/bin/$tool"
done

status=0
# run SCRIPT ARGS... ; the environment says which case; prints the calls made, one a line.
run() {
  : >"$work/calls"
  QEL_CALLS=$work/calls PATH=$work/bin:$PATH sh "$debian/qelutils.$1" "${@:2}" >/dev/null ||
    echo "exit status $?" >>"$work/calls"
  cat "$work/calls"
}
check() {
  local name=$1 expected=$2 got=$3
  if [ "$got" != "$expected" ]; then
    printf 'FAIL: %s\n--- expected\n%s\n--- got\n%s\n' "$name" "$expected" "$got"
    status=1
  fi
}

enable='deb-systemd-helper unmask qel-broker.socket
deb-systemd-helper --quiet was-enabled qel-broker.socket
deb-systemd-helper enable qel-broker.socket'
check "first install" "getent group qelutils
addgroup --system --quiet qelutils
systemd-tmpfiles --create qelutils.conf
$enable" "$(run postinst configure)"
check "group already there" "getent group qelutils
systemd-tmpfiles --create qelutils.conf
$enable" "$(QEL_GROUP_EXISTS=1 run postinst configure)"
check "prerm without systemd" "" "$(run prerm remove)"
check "postrm remove" "deb-systemd-helper mask qel-broker.socket" "$(run postrm remove)"
check "postrm purge" "deb-systemd-helper purge qel-broker.socket
deb-systemd-helper unmask qel-broker.socket" "$(run postrm purge)"

# The same steps where systemd runs.
if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
  export -f run
  export work debian
  systemd_run() {
    unshare --mount bash -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system &&
      run "$@"' bash "$@"
  }
  reload='systemctl --system daemon-reload'
  check "first install, systemd" "getent group qelutils
addgroup --system --quiet qelutils
systemd-tmpfiles --create qelutils.conf
$enable
$reload
deb-systemd-invoke start qel-broker.socket" "$(systemd_run postinst configure)"
  check "upgrade, broker running" "getent group qelutils
systemd-tmpfiles --create qelutils.conf
$enable
$reload
systemctl --quiet is-active qel-broker.service
deb-systemd-invoke restart qel-broker.socket qel-broker.service" \
    "$(QEL_GROUP_EXISTS=1 QEL_BROKER_ACTIVE=1 systemd_run postinst configure 1.0.0-1)"
  check "upgrade, broker not running" "getent group qelutils
systemd-tmpfiles --create qelutils.conf
$enable
$reload
systemctl --quiet is-active qel-broker.service
deb-systemd-invoke restart qel-broker.socket" \
    "$(QEL_GROUP_EXISTS=1 systemd_run postinst configure 1.0.0-1)"
  check "removal stops the broker" "deb-systemd-invoke stop qel-broker.socket qel-broker.service" \
    "$(systemd_run prerm remove)"
  check "an upgrade's prerm leaves it running" "" "$(systemd_run prerm upgrade 1.0.0-2)"
  check "postrm remove, systemd" "$reload
deb-systemd-helper mask qel-broker.socket" "$(systemd_run postrm remove)"
else
  echo "skipped: the steps where systemd runs (need root and a private mount namespace)"
fi
[ $status = 0 ] && echo ok
exit $status
