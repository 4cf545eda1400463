# The pieces the scripts share; sourced, never run:
#   . "$(dirname "$0")/lib.sh"

# Starts the stand-in service PROGRAM on a free loopback port (port 0: it
# names the one it got on its first line) with any further ARGS, its output
# into LOG. Sets service_pid, and service_port once the service has said it;
# returns 1 when it ends or says nothing within 10 s (LOG tells why).
#   start_devservice PROGRAM LOG [ARGS...]
start_devservice() {
  local program=$1 log=$2
  shift 2
  "$program" --listen 127.0.0.1:0 "$@" >"$log" 2>&1 &
  service_pid=$!
  service_port=""
  for _ in $(seq 100); do
    service_port=$(sed -n 's#^.* listening on http://127\.0\.0\.1:\([0-9][0-9]*\)/api/v1$#\1#p' "$log")
    [[ -n $service_port ]] && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# Stops PID as Ctrl+C would, and kills it only when it has not ended within
# 10 s; sets stop_status to its exit status. Nothing to do for an empty PID.
stop_gently() {
  local pid=$1
  # shellcheck disable=SC2034 # for the caller
  stop_status=0
  [[ -n $pid ]] || return 0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "process $pid did not stop on Ctrl+C; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # shellcheck disable=SC2034 # for the caller
  wait "$pid" 2>/dev/null || stop_status=$?
}

# The project's version as the build in BUILD_DIR was configured with it;
# nothing (and status 1) when BUILD_DIR has not been configured.
project_version() {
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  [[ -n $version ]] && echo "$version"
}

# Ends the Wine server of the current WINEPREFIX and waits until it has gone.
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# A logon, as far as Wine has one: the Wine server of the current WINEPREFIX
# ended and a lasting one started, and a wineboot that runs the machine's Run
# entries (with this shell's environment).
restart_wine() {
  stop_wine
  wineserver -p
  wine wineboot >/dev/null 2>&1
}

# The version of Debian package PACKAGE that is installed here; a message
# and status 1 when it is not.
installed_version() {
  local version
  version=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null) || version=""
  if [[ -z $version ]]; then
    echo "$1 is not installed (scripts/install-deps installs it)" >&2
    return 1
  fi
  echo "$version"
}

# Prints PREFIX, a folder of the shared cache under /var/cache/tallowmere,
# building it first unless it holds FILE. A prefix appears whole (renamed
# from its staging folder), so reading it needs neither the lock nor root.
# Only root writes the cache (what is linked into the programs must be no
# other user's): a user who is not root runs the calling script again
# through sudo, as scripts/install-deps installs packages. Under the lock
# NAME.lock, Debian's source package SOURCE at VERSION is fetched and
# unpacked, and `BUILD STAGING UPSTREAM` runs in its top folder: it fills
# STAGING (lib/ and include/ are there), which then becomes PREFIX.
#   cached_source_build PREFIX FILE NAME SOURCE VERSION BUILD
cached_source_build() {
  local prefix=$1 file=$2 name=$3 source=$4 version=$5 build=$6
  if [[ -f $prefix/$file ]]; then
    echo "$prefix"
    return 0
  fi
  [[ $(id -u) -eq 0 ]] || exec sudo "$(realpath "$0")"
  local cache_root
  cache_root=$(dirname "$prefix")
  mkdir -p "$cache_root"
  exec 9>"$cache_root/$name.lock"
  flock 9
  if [[ -f $prefix/$file ]]; then
    echo "$prefix"
    return 0
  fi

  cached_build_work=$(mktemp -d)
  trap 'rm -rf "$cached_build_work"' EXIT
  local upstream=${version#*:} tarball
  upstream=${upstream%-*}
  tarball=$("$(dirname "$(realpath "$0")")/fetch-debian-source" "$source" "$version" "$cached_build_work/src")
  tar -C "$cached_build_work/src" -xf "$tarball"
  cd "$cached_build_work/src/$source-$upstream" || return 1
  local staging=$prefix.partial
  rm -rf "$staging"
  mkdir -p "$staging/lib" "$staging/include"
  "$build" "$staging" "$upstream"
  mv "$staging" "$prefix"
  echo "$prefix"
}
