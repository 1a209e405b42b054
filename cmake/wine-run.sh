#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: wine-run.sh PREFIX PROGRAM [ARGS...]
#
# Wine's server and services inherit the standard streams of the first Wine process that starts
# them, and CTest waits for those pipes to close. So the prefix and a persistent server are set up
# once, under a lock, with every stream of the background processes on /dev/null. The server
# stays up for 60 s after its last program ends; `wineserver -k` with the same WINEPREFIX stops it
# at once.
set -eu
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No debugger, crash dialog, menu entries, .NET or Gecko installers.
export WINEDLLOVERRIDES='winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d'
# Wine maps Windows names to Unix ones through the locale's character set: without a UTF-8 locale
# (none set, as on minimal machines and in containers) a name such as "café.txt" cannot be made.
# C.UTF-8 is always there on Debian.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
# Wine keeps its own state under HOME; a CI job may not set it.
export HOME=${HOME:-$(dirname "$prefix")}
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
  # wineserver fails when a server for the prefix is up already; when it starts one, a first
  # program brings up Wine's services here, away from the caller's streams.
  if "$server" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec "$wine" "$@"
