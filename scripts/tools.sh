# Sourced by scripts/run-checks and scripts/test-all: finds the tools a leg needs and installs the
# Debian packages of those that are missing (the list and the probes are in scripts/packages).
#
#   tools_ensure WHO WHY LEG...   installs what the legs lack, or stops with one line that names
#                                 the command to run; says nothing when nothing is missing
#
# Installing goes through apt-get, as root or through `sudo -n`; APIC_NO_INSTALL=1 turns it off.

tools_list=$(dirname "${BASH_SOURCE[0]}")/packages

# Prints "package legs probes" for each package of the list that one of the legs needs.
tools_rows() {
  local wanted=" $* "
  local package legs probes why leg
  while read -r package legs probes why; do
    case "$package" in '' | '#'*) continue ;; esac
    for leg in ${legs//,/ }; do
      if [[ "$wanted" == *" $leg "* ]]; then
        echo "$package $legs $probes"
        break
      fi
    done
  done <"$tools_list"
}

# Whether VERSION is at least MINIMUM, both dotted numbers.
tools_version_at_least() {
  [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n 1)" = "$2" ]
}

# Whether one probe of scripts/packages holds.
tools_probe_one() {
  local probe=$1
  case "$probe" in
    cmd:*'>='*)
      local name=${probe#cmd:}
      local minimum=${name#*>=}
      name=${name%%>=*}
      command -v "$name" >/dev/null 2>&1 || return 1
      local version
      version=$("$name" --version 2>/dev/null | grep -oE '[0-9]+(\.[0-9]+)+' | head -n 1)
      [ -n "$version" ] && tools_version_at_least "$version" "$minimum" ;;
    cmd:/*) [ -x "${probe#cmd:}" ] ;;
    cmd:*) command -v "${probe#cmd:}" >/dev/null 2>&1 ;;
    file:*) [ -e "${probe#file:}" ] ;;
    py:*)
      local python
      for python in python3 /usr/bin/python3; do
        command -v "$python" >/dev/null 2>&1 &&
          "$python" -c "import ${probe#py:}" >/dev/null 2>&1 && return 0
      done
      return 1 ;;
    *) echo "scripts/packages: unknown probe '$probe'" >&2; return 2 ;;
  esac
}

# Whether PROBES holds: alternatives split by `|`, each an `&`-joined list that must all hold.
tools_probe() {
  local alternative probe
  local IFS='|'
  for alternative in $1; do
    local held=true
    IFS='&'
    for probe in $alternative; do
      tools_probe_one "$probe" || { held=false; break; }
    done
    IFS='|'
    "$held" && return 0
  done
  return 1
}

# Prints the packages that the legs need and that are not there, on one line.
tools_missing() {
  local package legs probes missing=()
  while read -r package legs probes; do
    tools_probe "$probes" || missing+=("$package")
  done < <(tools_rows "$@")
  echo "${missing[*]}"
}

# Prints the legs among LEG... that need one of PACKAGES (a space-separated string), in words:
# "the linux leg", "the linux and windows legs".
tools_needing_legs() {
  local packages=" $1 "
  shift
  local needing=() package legs probes leg
  for leg in "$@"; do
    while read -r package legs probes; do
      if [[ "$packages" == *" $package "* ]]; then
        needing+=("$leg")
        break
      fi
    done < <(tools_rows "$leg")
  done
  if [ ${#needing[@]} -eq 1 ]; then
    echo "the ${needing[0]} leg"
  else
    local most="${needing[*]:0:${#needing[@]}-1}"
    echo "the ${most// /, } and ${needing[-1]} legs"
  fi
}

# Installs the packages that the legs lack, saying so in one line; or stops the script with one
# line that names what is missing and the command that installs it. WHY says what they are needed
# for; empty, it names the legs.
tools_ensure() {
  local who=$1 why=$2
  shift 2
  local missing
  missing=$(tools_missing "$@")
  [ -n "$missing" ] || return 0
  [ -n "$why" ] || why="needed by $(tools_needing_legs "$missing" "$@")"

  local sudo=() refusal=""
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo -n); fi
  if [ "${APIC_NO_INSTALL:-}" = 1 ]; then
    refusal="installing is turned off (APIC_NO_INSTALL=1)"
  elif ! command -v apt-get >/dev/null 2>&1; then
    refusal="there is no apt-get here to install them with (the names are Debian's)"
  elif [ ${#sudo[@]} -gt 0 ] && ! command -v sudo >/dev/null 2>&1; then
    refusal="only root may install them, and there is no sudo"
  elif [ ${#sudo[@]} -gt 0 ] && ! sudo -n true >/dev/null 2>&1; then
    refusal="only root may install them, and sudo asks for a password"
  fi
  local command="apt-get install $missing"
  [ ${#sudo[@]} -eq 0 ] || command="sudo $command"
  if [ -n "$refusal" ]; then
    echo "$who: $missing not installed ($why), and $refusal; install them with: $command" >&2
    exit 1
  fi

  echo "$who: installing $missing: $why"
  # shellcheck disable=SC2086 # the list is words
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 ||
    ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >&2; then
    echo "$who: installing $missing failed (apt-get says why above); install them with:" \
      "$command" >&2
    exit 1
  fi
  missing=$(tools_missing "$@")
  if [ -n "$missing" ]; then
    echo "$who: $missing installed, but still not found as scripts/packages looks for them" \
      "(an older tool first on PATH?)" >&2
    exit 1
  fi
}
