#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: wine-run.sh PREFIX PROGRAM [ARGS...]
#
# Wine's server and services inherit the standard streams of the first Wine process that starts
# them, and CTest waits for those pipes to close. So the prefix and a persistent server are set up
# once, under a lock, with every stream of the background processes on /dev/null.
set -eu
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES='winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d'
export HOME=${HOME:-/root}
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=$(command -v wineserver)

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot.exe -i </dev/null >/dev/null 2>&1 9>&- || true
    "$server" -w </dev/null >/dev/null 2>&1 9>&- || true
  fi
  "$server" -p60 </dev/null >/dev/null 2>&1 9>&- || true
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$prefix.lock"
exec "$wine" "$@"
