#!/bin/sh
# The installed unit's ExecStart run by hand as systemd would run it, for a
# machine without systemd as PID 1 (a container): the unit's user and groups,
# its state and runtime folders, its environment, umask and capabilities,
# ProtectSystem=strict, ProtectHome and PrivateTmp in a mount namespace of its
# own, / as the working folder, standard input /dev/null, standard output and
# error into JOURNAL_FILE (whose device and inode are $JOURNAL_STREAM, as the
# journal's stream would be) and $NOTIFY_SOCKET set to NOTIFY_SOCKET.
# As root, after the package is installed; it returns when the server ends.
# It keeps the unit's CAP_SYS_TIME: against pbxsim, whose clock is the host's,
# the server sets the PC's clock to what it is already.
#   tests/e2e/run_as_unit.sh /dev/shm/vorn53.journal /run/vorn53.notify
# JOURNAL_FILE must lie outside / (on /dev/shm, say): / is made read-only
# underneath it.
set -eu
unit=/usr/lib/systemd/system/vorn53.service
journal=$1
notify=$2
get() { sed -n "s/^$1=//p" "$unit"; }
# "CAP_A CAP_B" as setpriv takes it: "+a,+b".
caps() { echo "$1" | tr 'A-Z ' 'a-z\n' | sed -n 's/^cap_/+/p' | paste -sd, -; }
user=$(get User)
group=$(get Group)
extra=$(get SupplementaryGroups)
exec_start=$(get ExecStart)
ambient=$(caps "$(get AmbientCapabilities)")
bounding=$(caps "$(get CapabilityBoundingSet)")
state=/var/lib/$(get StateDirectory)
state_mode=$(get StateDirectoryMode)
runtime=/run/$(get RuntimeDirectory)
envs=$(get Environment | tr '\n' ' ')
umask_=$(get UMask)
home=$(getent passwd "$user" | cut -d: -f6)
shell=$(getent passwd "$user" | cut -d: -f7)
# systemd makes the state and runtime folders the user's at every start and
# removes the runtime folder when the service ends.
install -d -o "$user" -g "$group" -m "${state_mode:-0755}" "$state"
install -d -o "$user" -g "$group" -m 0755 "$runtime"
trap 'rm -rf "$runtime"' EXIT
: > "$journal"
status=0
unshare -m sh -c '
  set -eu
  journal=$1 state=$2 runtime=$3 umask_=$4
  shift 4
  exec 0</dev/null 1>>"$journal" 2>&1
  umask "$umask_"
  mount --make-rprivate /
  mount -o remount,bind,ro /
  for d in "$state" "$runtime"; do mount --bind "$d" "$d"; mount -o remount,bind,rw "$d"; done
  for d in /tmp /var/tmp; do mount -t tmpfs -o mode=1777 tmpfs "$d"; done
  for d in /home /root /run/user; do if [ -d "$d" ]; then mount -t tmpfs -o ro,mode=000 tmpfs "$d"; fi; done
  cd /
  exec "$@"
' sh "$journal" "$state" "$runtime" "${umask_:-0022}" \
  setpriv --reuid="$user" --regid="$group" --groups="$extra" \
    --inh-caps="$ambient" --ambient-caps="$ambient" --bounding-set="-all,$bounding" --no-new-privs \
  sh -c 'stream=$(stat -L -c "%d:%i" /proc/self/fd/2); exec env -i "JOURNAL_STREAM=$stream" "$@"' sh \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    USER="$user" LOGNAME="$user" HOME="$home" SHELL="$shell" \
    NOTIFY_SOCKET="$notify" STATE_DIRECTORY="$state" RUNTIME_DIRECTORY="$runtime" \
    $envs $exec_start || status=$?
exit "$status"
