#!/usr/bin/env bash
# packaging/zxsrvd.service and packaging/zxsrvd.sysusers, the files that run
# zxsrvd as a system service:
#  - the unit holds every setting below (the command, the signals, the
#    restart, the user and its directories, the hardening), and its stop
#    time-out is past the server's own stop (the grace for the requests under
#    way plus the closing time after it, both read from the sources);
#  - `systemd-analyze verify` (the package systemd) reads the unit
#    without a word (a misspelt key or a bad value is only a warning there,
#    so any output fails), `systemd-analyze security` rates its exposure at
#    2.0 or below, and systemd-sysusers makes the system user in a scratch
#    root;
#  - `cmake --install --component systemd` installs the unit and the user's
#    file below the prefix, the unit's ExecStart naming the prefix's zxsrvd,
#    and nothing else.
# Usage: service_unit_test.sh SOURCE_DIR BUILD_DIR CMAKE ZXSRVD BINDIR
set -euo pipefail
source_dir=$(realpath "$1") build=$(realpath "$2") cmake=$3 zxsrvd=$4 bindir=$5
unit=$source_dir/packaging/zxsrvd.service
sysusers=$source_dir/packaging/zxsrvd.sysusers
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zxsrvd-unit.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The unit's settings as "Section/Key=value" lines, comments and blank lines left out.
settings() {
  awk '/^[ \t]*([#;]|$)/ { next } /^\[/ { section = substr($0, 2, length($0) - 2); next } { print section "/" $0 }' "$1"
}
settings "$unit" >"$scratch/settings"

expected=(
  "Unit/After=network-online.target"
  "Unit/Wants=network-online.target"
  "Service/Type=simple"
  "Service/ExecStart=/usr/bin/zxsrvd --config /etc/zxsrvd/zxsrvd.conf"
  "Service/ExecReload=/bin/kill -HUP \$MAINPID"
  "Service/Restart=on-failure"
  "Service/KillSignal=SIGTERM"
  "Service/User=zxsrvd"
  "Service/Group=zxsrvd"
  "Service/StateDirectory=zxsrvd"
  "Service/ConfigurationDirectory=zxsrvd"
  "Service/NoNewPrivileges=yes"
  "Service/CapabilityBoundingSet="
  "Service/AmbientCapabilities="
  "Service/ProtectSystem=strict"
  "Service/ProtectHome=yes"
  "Service/PrivateTmp=yes"
  "Service/PrivateDevices=yes"
  "Service/ProtectKernelTunables=yes"
  "Service/ProtectKernelModules=yes"
  "Service/ProtectKernelLogs=yes"
  "Service/ProtectControlGroups=yes"
  "Service/RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"
  "Service/RestrictSUIDSGID=yes"
  "Service/SystemCallFilter=@system-service"
  "Install/WantedBy=multi-user.target"
)
for setting in "${expected[@]}"; do
  grep -qxF -- "$setting" "$scratch/settings" || fail "the unit does not have $setting"
done
# A key set twice would make systemd take the later one (or, for a list, add to it): only the filter is a list here.
duplicates=$(sed 's/=.*//' "$scratch/settings" | sort | uniq -d | grep -vx 'Service/SystemCallFilter' || true)
[ -z "$duplicates" ] || fail "the unit sets these more than once: $duplicates"
grep -q '^Service/\(DynamicUser\|PermissionsStartOnly\|User=root\)' "$scratch/settings" &&
  fail "the unit runs the server as root or as a dynamic user"

# The stop time-out against the server's own stop.
seconds_of() {
  sed -n "s/$1/\\1/p" "$2" | head -n 1
}
grace=$(seconds_of '.*options.graceSeconds = \([0-9]*\);.*' "$source_dir/server/zxsrvd_main.cpp")
closing=$(seconds_of '.*closingTime = std::chrono::seconds(\([0-9]*\)).*' "$source_dir/server/zxsrvd_signals.cpp")
timeout_stop=$(sed -n 's|^Service/TimeoutStopSec=\([0-9]*\)s\{0,1\}$|\1|p' "$scratch/settings")
if [ -z "$grace" ] || [ -z "$closing" ]; then
  fail "zxsrvd's grace (server/zxsrvd_main.cpp) or its closing time after it (server/zxsrvd_signals.cpp) cannot be read"
elif [ -z "$timeout_stop" ]; then
  fail "the unit has no TimeoutStopSec in seconds"
elif [ "$timeout_stop" -le $((grace + closing)) ]; then
  fail "TimeoutStopSec=$timeout_stop is not past the server's stop of up to $((grace + closing)) s"
fi

if command -v systemd-analyze >/dev/null; then
  # The command as the unit runs it must exist: the build's zxsrvd stands in for the installed one.
  sed "s|^ExecStart=/usr/bin/zxsrvd |ExecStart=$(realpath "$zxsrvd") |" "$unit" >"$scratch/zxsrvd.service"
  words=$(cd "$scratch" && systemd-analyze verify --man=no ./zxsrvd.service 2>&1) || fail "systemd-analyze verify failed"
  # Only what it says of this unit counts: units of the machine's own it loads on the way may draw
  # warnings of their own.
  ours=$(printf '%s\n' "$words" | grep -F 'zxsrvd' || true)
  [ -z "$ours" ] || fail "systemd-analyze verify: $ours"
  [ -z "$words" ] || echo "systemd-analyze verify, of other units: $words"
  (cd "$scratch" && systemd-analyze security --offline=yes --threshold=20 ./zxsrvd.service >"$scratch/security" 2>&1) ||
    fail "systemd-analyze security rates the unit above 2.0: $(grep -i 'overall' "$scratch/security")"
else
  fail "systemd-analyze is not installed (scripts/install-packages.sh installs the package systemd)"
fi
if command -v systemd-sysusers >/dev/null && [ "$(id -u)" = 0 ]; then
  mkdir -p "$scratch/root/etc"
  systemd-sysusers --root="$scratch/root" "$sysusers" >"$scratch/sysusers.log" 2>&1 ||
    fail "systemd-sysusers: $(cat "$scratch/sysusers.log")"
  user=$(grep '^zxsrvd:' "$scratch/root/etc/passwd" || true)
  IFS=: read -r _ _ uid _ _ home shell <<<"$user"
  if [ -z "$user" ]; then
    fail "systemd-sysusers made no user zxsrvd"
  else
    { [ "$uid" -ge 1 ] && [ "$uid" -lt 1000 ]; } || fail "zxsrvd is not a system user: $user"
    [ "$home" = /var/lib/zxsrvd ] || fail "zxsrvd's home is not its state directory: $user"
    [[ "$shell" == */nologin ]] || fail "zxsrvd can log in: $user"
  fi
fi

# The component installed below DESTDIR, for a prefix given when installing.
prefix=/opt/zxsrvd-unit
manifest=$build/install_manifest_systemd.txt
[ -e "$manifest" ] && cp -p "$manifest" "$scratch/earlier_manifest"
if DESTDIR="$scratch/staged" "$cmake" --install "$build" --component systemd --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  installed=$(cd "$scratch/staged" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
  [ "$installed" = ".$prefix/lib/systemd/system/zxsrvd.service .$prefix/lib/sysusers.d/zxsrvd.conf " ] ||
    fail "the component installed: $installed"
  staged_unit=$scratch/staged$prefix/lib/systemd/system/zxsrvd.service
  grep -qxF "ExecStart=$prefix/$bindir/zxsrvd --config /etc/zxsrvd/zxsrvd.conf" "$staged_unit" ||
    fail "the installed unit runs: $(grep '^ExecStart=' "$staged_unit")"
  diff <(grep -v '^ExecStart=' "$unit") <(grep -v '^ExecStart=' "$staged_unit") >/dev/null ||
    fail "the installed unit differs from packaging/zxsrvd.service beyond its ExecStart"
else
  fail "cmake --install --component systemd failed: $(cat "$scratch/install.log")"
fi
if [ -e "$scratch/earlier_manifest" ]; then cp -p "$scratch/earlier_manifest" "$manifest"; else rm -f "$manifest"; fi

[ "$status" = 0 ] && echo "the service unit and its user are complete and install below the prefix"
exit "$status"
