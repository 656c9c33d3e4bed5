#!/bin/sh
# Runs kestrun's extension host with the system's Node.js (18 or newer).
#
#   runtime.sh RUNTIME-FOLDER [--progress] host.cjs [ARGUMENTS…]
#
# The host's own libraries (react, react-reconciler) come from node_modules beside host.cjs
# when the build put them there, else from the runtime folder, where they are fetched once
# from the npm registry. With --progress the setup stages are reported to the launcher as
# protocol lines, and only when something has to be fetched.
set -u

runtime=${1:?runtime folder}
shift
progress=0
if [ "${1:-}" = "--progress" ]; then
  progress=1
  shift
fi
host=${1:?host.cjs}
shift
hostdir=$(dirname "$host")

# A message the user sees: a done line for the launcher, or a line on standard error.
fail() {
  if [ "$progress" = 1 ]; then
    msg=$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')
    printf '{"event":"done","error":true,"message":"%s"}\n' "$msg"
  else
    printf 'kestrun: %s\n' "$1" >&2
  fi
  exit 1
}

stage() {
  if [ "$progress" = 1 ]; then printf '{"event":"setup","stage":"%s"}\n' "$1"; fi
}

node=$(command -v node || command -v nodejs) ||
  fail "Extensions need Node.js 18 or newer: install the nodejs package."
# host.cjs checks the version itself: one start of Node less on every command.

want=$(cat "$hostdir/package.json")
if [ -f "$hostdir/node_modules/react-reconciler/package.json" ]; then
  modules="$hostdir/node_modules"
else
  modules="$runtime/node_modules"
  if [ "$(cat "$runtime/host-package.json" 2>/dev/null)" != "$want" ] ||
    [ ! -f "$modules/react-reconciler/package.json" ]; then
    stage download
    command -v npm >/dev/null 2>&1 || fail "Extensions need npm to fetch their libraries once."
    mkdir -p "$runtime" || fail "Could not create $runtime."
    cp "$hostdir/package.json" "$runtime/package.json" || fail "Could not write $runtime."
    (cd "$runtime" && npm install --omit=dev --ignore-scripts --no-audit --no-fund \
      --no-package-lock --loglevel=error >&2) || fail "Could not fetch the extension host's libraries."
    stage unpack
    printf '%s' "$want" >"$runtime/host-package.json"
    stage ready
  fi
fi

KESTRUN_HOST_MODULES=$modules
export KESTRUN_HOST_MODULES
exec "$node" "$host" "$@"
