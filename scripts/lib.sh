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
