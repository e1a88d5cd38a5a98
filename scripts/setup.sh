#!/bin/sh
# Installs the Debian packages the build, the tests and the README's examples
# need (socat talks to the simulator's control socket; dpkg-dev lets cpack
# work out the Debian package's dependencies; libsystemd-dev lets the server
# tell systemd it is ready; nlohmann-json3-dev writes the tools' JSON lines;
# scdoc builds the manual pages; lintian checks the Debian package and
# systemd-analyze, from systemd, its units; xvfb and openbox, an X server and
# a small window manager, show the windows on a real display once; tshark
# reads the captures of the PBX link in their tests; noninteractive, its
# question about capturing as a plain user keeps its answer, no;
# qt6-websockets-dev is the gateway's WebSocket server, and its tests speak
# WebSocket with python3-websockets, check the JSON Schema with
# python3-jsonschema, make a TLS certificate with openssl and load the
# example page in chromium; libmicrohttpd-dev is the status page's HTTP
# server, and python3-prometheus-client parses its metrics in the tests).
# Idempotent: packages already present are skipped, and nothing runs when all
# are there. Further packages may be named as arguments (setup-fuzz.sh does).
set -eu

PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev \
googletest libgtest-dev libgmock-dev libbenchmark-dev python3 xvfb xauth openbox fonts-dejavu-core \
socat dpkg-dev libmspack-dev mscompress desktop-file-utils libsystemd-dev nlohmann-json3-dev \
scdoc lintian systemd tshark qt6-websockets-dev python3-websockets python3-jsonschema openssl chromium \
libmicrohttpd-dev python3-prometheus-client $*"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "setup: run as root (or install sudo) to install:$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
