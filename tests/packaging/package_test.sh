#!/usr/bin/env bash
# Usage: package_test.sh BUILD_DIR CPACK LIBDIR VERSION
# Builds the Debian packages from BUILD_DIR, unpacks them into a private root (never the
# machine's own) and checks the system they make as a fresh machine would see it: the files
# where the packages say, the service naming the packaged broker, the folders of the tmpfiles
# entries with their owners, modes and ACL, a settings write and read by root on an empty store,
# a debug log line from an ordinary user, and the broker started as its unit says serving an
# ordinary user. Exit 77 (skipped) when the machine cannot give what a check needs.
set -euo pipefail
build=$1 cpack=$2 libdir=$3 version=$4
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || skip "needs root: the packages' folders are root's, and a child drops to another uid"
for tool in dpkg-deb dpkg-shlibdeps file setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (make package-deps)"
done
[ -x "$cpack" ] || skip "cpack is not installed"

work=$(mktemp -d)
broker_pid=
cleanup() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The ordinary user must reach the private root.
chmod 0755 "$work"
root=$work/root
user=(setpriv --reuid=4242 --regid=4242 --clear-groups)
version_deb=$version-1
key='SOFTWARE\Taloma Corporation\Quelba'

echo "== packages"
# The packages go to packages/ below the current folder, the staging below -B.
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=$work/packages
for package in libqelutils1 libqelutils-dev qelutils; do
  deb=$debs/${package}_${version_deb}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $deb"
  dpkg -x "$deb" "$root"
  # Every file, link and folder the package lists is there, of its kind.
  while read -r mode path; do
    path=${path#./}
    [ -n "$path" ] || continue
    case $mode in
      d*) [ -d "$root/$path" ] && [ ! -L "$root/$path" ] || fail "$package: folder $path" ;;
      l*) [ -L "$root/$path" ] || fail "$package: link $path" ;;
      -*) [ -f "$root/$path" ] && [ ! -L "$root/$path" ] || fail "$package: file $path" ;;
    esac
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | awk '{print $1, $6}')
  mkdir -p "$work/control"
  dpkg-deb -e "$deb" "$work/control/$package"
  for script in postinst prerm postrm; do
    if [ -f "$work/control/$package/$script" ]; then
      sh -n "$work/control/$package/$script" || fail "$package: $script is not valid sh"
    fi
  done
done

# Where each piece belongs, package by package.
owner() {
  local listing
  listing=$(dpkg-deb -c "$debs/${1}_${version_deb}_$(dpkg --print-architecture).deb")
  grep -qE " \./$2( -> .*)?\$" <<<"$listing"
}
expect=(
  "libqelutils1 usr/$libdir/libqelutils.so.1"
  "libqelutils1 usr/share/doc/libqelutils1/copyright"
  "libqelutils1 usr/share/doc/libqelutils1/changelog.Debian.gz"
  "libqelutils-dev usr/$libdir/libqelutils.so"
  "libqelutils-dev usr/include/qelutils/text.h"
  "libqelutils-dev usr/$libdir/cmake/QelUtils/QelUtilsConfig.cmake"
  "libqelutils-dev usr/$libdir/pkgconfig/qelutils.pc"
  "libqelutils-dev usr/share/doc/libqelutils-dev/examples/error_text.cpp"
  "qelutils usr/bin/qel"
  "qelutils usr/sbin/qel-broker"
  "qelutils usr/lib/systemd/system/qel-broker.service"
  "qelutils usr/lib/systemd/system/qel-broker.socket"
  "qelutils usr/lib/tmpfiles.d/qelutils.conf"
  "qelutils etc/qel-broker.conf"
  "qelutils usr/share/man/man1/qel.1.gz"
  "qelutils usr/share/man/man8/qel-broker.8.gz"
  "qelutils usr/share/bash-completion/completions/qel"
)
for item in "${expect[@]}"; do
  owner $item || fail "not in its package: $item"
done
grep -qx 'prefix=/usr' "$root/usr/$libdir/pkgconfig/qelutils.pc" || fail "qelutils.pc: $(head -n 1 "$root/usr/$libdir/pkgconfig/qelutils.pc")"

# The control files: the library's loader cache by trigger alone, the broker's configuration a
# conffile, the dependencies the programs need, the group and the folders made on install.
ctl=$work/control
grep -qx 'activate-noawait ldconfig' "$ctl/libqelutils1/triggers" || fail "libqelutils1: no ldconfig trigger"
[ ! -e "$ctl/libqelutils1/postinst" ] && [ ! -e "$ctl/libqelutils1/postrm" ] ||
  fail "libqelutils1 has maintainer scripts beside its trigger"
grep -q '^libqelutils 1 libqelutils1 ' "$ctl/libqelutils1/shlibs" || fail "libqelutils1: shlibs"
grep -qx '/etc/qel-broker.conf' "$ctl/qelutils/conffiles" || fail "qelutils: conffiles"
depends=$(grep '^Depends:' "$ctl/qelutils/control")
for needed in "libqelutils1 (= $version_deb)" adduser libc6 libstdc++6; do
  grep -qF "$needed" <<<"$depends" || fail "qelutils does not depend on $needed: $depends"
done
grep -qF "libqelutils1 (= $version_deb)" "$ctl/libqelutils-dev/control" || fail "libqelutils-dev: Depends"
grep -q 'addgroup --system .*qelutils' "$ctl/qelutils/postinst" || fail "postinst: no writers' group"
grep -q 'systemd-tmpfiles --create qelutils.conf' "$ctl/qelutils/postinst" || fail "postinst: no tmpfiles"

echo "== units"
service=$root/usr/lib/systemd/system/qel-broker.service
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
[ "$exec_start" = "/usr/sbin/qel-broker --config /etc/qel-broker.conf" ] ||
  fail "ExecStart names '$exec_start'"
grep -qx 'ListenSequentialPacket=/run/qel-broker/broker.sock' "$root/usr/lib/systemd/system/qel-broker.socket" ||
  fail "the socket unit's address"
if command -v systemd-analyze >/dev/null; then
  # As installed, with the two paths moved into the private root, so the command is checked too.
  mkdir "$work/units"
  cp "$root/usr/lib/systemd/system/qel-broker.socket" "$work/units/"
  sed "s|^ExecStart=/usr/sbin/qel-broker --config /etc/|ExecStart=$root/usr/sbin/qel-broker --config $root/etc/|" \
    "$service" >"$work/units/qel-broker.service"
  if ! out=$(systemd-analyze verify --man=no "$work/units/qel-broker.socket" \
    "$work/units/qel-broker.service" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
else
  echo "skipped: systemd-analyze verify (systemd-analyze is not installed)"
fi

echo "== folders"
appdata=$root/var/lib
shared="$appdata/Taloma Corporation/Quelba"
if command -v systemd-tmpfiles >/dev/null; then
  systemd-tmpfiles --create --root="$root" qelutils.conf || fail "systemd-tmpfiles --create"
  while read -r mode folder; do
    [ -d "$root$folder" ] || fail "tmpfiles made no $folder"
    got=$(stat -c '%a %U %G' "$root$folder")
    [ "$got" = "$mode root root" ] || fail "$folder is '$got', not '$mode root root'"
  done <<'FOLDERS'
1777 /run/qelutils
1777 /run/qelutils/locks
755 /var/lib/qelutils
755 /var/lib/qelutils/registry
755 /var/lib/Taloma Corporation
777 /var/lib/Taloma Corporation/Quelba
FOLDERS
  # The default ACL: what any user makes in the shared folder stays writable by every user,
  # whatever that user's umask.
  "${user[@]}" sh -c 'umask 077 && : >"$1/acl-probe"' sh "$shared"
  [ "$(stat -c %a "$shared/acl-probe")" = 666 ] ||
    fail "a file made with umask 077 in the shared folder is $(stat -c %a "$shared/acl-probe")"
  rm -f "$shared/acl-probe"
  [ -z "$(ls -A "$root/var/lib/qelutils/registry")" ] || fail "the registry store is not empty"
else
  # What tmpfiles would make, so the checks below still run.
  echo "skipped: the tmpfiles entries (systemd-tmpfiles is not installed)"
  mkdir -p -m 0755 "$root/var/lib/qelutils/registry" "$appdata/Taloma Corporation"
  mkdir -p -m 1777 "$root/run/qelutils"
  mkdir -m 0777 "$shared"
  chmod 0777 "$shared"
fi

# The packaged programs find the packaged library by their RUNPATH; nothing of the machine's
# own folders is used.
export QEL_REGISTRY_ROOT=$root/var/lib/qelutils/registry QEL_OBJECT_DIR=$root/run/qelutils \
  QEL_COMMON_APPDATA=$appdata QEL_BROKER_SOCKET=$work/no-broker.sock
unset LD_LIBRARY_PATH QEL_GROUP_LEVEL QEL_BROKER_UID
qel=$root/usr/bin/qel
out=$("$qel" --version --json) || fail "qel --version --json"
grep -qF "\"file\": \"$root/usr/bin/../$libdir/libqelutils.so.1\"" <<<"$out" ||
  fail "the packaged qel does not run with the packaged library: $out"
out=$("$root/usr/sbin/qel-broker" --version) || fail "qel-broker --version"
[ "$out" = "qel-broker $version" ] || fail "qel-broker --version: $out"

echo "== settings by root on an empty store"
"$qel" reg set "$key" TraceLevel 2 --dword || fail "qel reg set"
[ "$("$qel" reg get "$key" TraceLevel)" = 2 ] || fail "qel reg get: $("$qel" reg get "$key" TraceLevel 2>&1)"

echo "== a debug log line from an ordinary user"
log=$shared/qellog.txt
rm -f "$log"
status=0
pid=$("${user[@]}" sh -c 'echo $$; exec "$0" hexdump "$1" 2>/dev/null' "$qel" "$work/missing") || status=$?
[ "$status" = 1 ] || fail "qel hexdump of a missing file as uid 4242 exited $status"
line=$(grep -F "] $(printf '%08x' "$pid"):" "$log" 2>/dev/null) || fail "no log line of uid 4242's qel (pid $pid)"
grep -qF "$work/missing" <<<"$line" || fail "the log line does not name the file: $line"

echo "== the broker as its unit starts it"
if command -v systemd-socket-activate >/dev/null; then
  # The socket unit's socket (a sequential-packet socket, mode 0666) on a private path, and the
  # service's command line with the packaged configuration.
  mkdir -m 0755 "$work/run"
  export QEL_BROKER_SOCKET=$work/run/broker.sock
  read -r -a command <<<"$exec_start"
  [ "${command[0]}" = /usr/sbin/qel-broker ] && [ "${command[2]}" = /etc/qel-broker.conf ] ||
    fail "ExecStart is not the broker with its configuration: $exec_start"
  # The writers' group as the package makes it, seen by the broker alone: a copy of the
  # machine's /etc/group with the group added, bound over it in a mount namespace of the
  # broker's own, so the machine's own groups are never touched.
  writers_gid=$(getent group qelutils | cut -d: -f3) || writers_gid=
  launcher=()
  if unshare --mount true 2>/dev/null; then
    cp /etc/group "$work/group"
    if [ -z "$writers_gid" ]; then
      writers_gid=4243
      while getent group "$writers_gid" >/dev/null; do writers_gid=$((writers_gid + 1)); done
      echo "qelutils:x:$writers_gid:" >>"$work/group"
    fi
    launcher=(unshare --mount bash -c 'mount --bind "$0" /etc/group && exec "$@"' "$work/group")
  fi
  "${launcher[@]}" systemd-socket-activate --seqpacket -l "$QEL_BROKER_SOCKET" -E QEL_REGISTRY_ROOT \
    -E QEL_OBJECT_DIR -E QEL_COMMON_APPDATA -- "$root${command[0]}" "${command[1]}" \
    "$root${command[2]}" >"$work/broker.log" 2>&1 &
  broker_pid=$!
  for _ in $(seq 100); do [ -S "$QEL_BROKER_SOCKET" ] && break; sleep 0.05; done
  [ -S "$QEL_BROKER_SOCKET" ] || fail "no socket: $(cat "$work/broker.log")"
  chmod 0666 "$QEL_BROKER_SOCKET"
  out=$("$qel" broker status --json) || fail "broker status as root: $out $(cat "$work/broker.log")"
  grep -q '"reachable": true' <<<"$out" || fail "broker status as root: $out"
  grep -qF "root: $shared " <<<"$out" || fail "the broker's policy: $out"
  # An ordinary user writes below the settings key through the broker, and is refused the key
  # itself, which only root (and, once the broker knows it, the writers' group) may write.
  "${user[@]}" "$qel" reg set "$key\\Player" Volume 7 --dword ||
    fail "uid 4242's write through the broker: $(cat "$work/broker.log")"
  [ "$("$qel" reg get "$key\\Player" Volume)" = 7 ] || fail "uid 4242's value is not in the store"
  if "${user[@]}" "$qel" reg set "$key" TraceLevel 3 --dword 2>/dev/null; then
    fail "uid 4242 wrote the settings key"
  fi
  [ "$("$qel" reg get "$key" TraceLevel)" = 2 ] || fail "the settings changed"
  grep -q "refused .* for uid 4242" "$work/broker.log" || fail "no refusal logged: $(cat "$work/broker.log")"
  # A member of the writers' group writes the settings key through the broker.
  if [ -n "$writers_gid" ]; then
    logged=$(wc -c <"$work/broker.log")
    member=(setpriv --reuid=4242 --regid=4242 --groups="$writers_gid")
    if "${member[@]}" "$qel" reg set "$key" TraceLevel 3 --dword 2>"$work/member.err"; then
      [ "$("$qel" reg get "$key" TraceLevel)" = 3 ] || fail "the member's write is not in the store"
    elif tail -c +$((logged + 1)) "$work/broker.log" | grep -q 'needs group level 4'; then
      echo "skipped: a member of the writers' group (this broker lets only root write the settings)"
    else
      fail "a member of the writers' group was refused: $(cat "$work/member.err" "$work/broker.log")"
    fi
  else
    echo "skipped: a member of the writers' group (no group qelutils, no private mount namespace)"
  fi
  kill "$broker_pid"
  wait "$broker_pid" || true
  broker_pid=
else
  echo "skipped: the broker under socket activation (systemd-socket-activate is not installed)"
fi
echo "ok"
