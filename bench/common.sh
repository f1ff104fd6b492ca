# shellcheck shell=bash disable=SC2034,SC2154
# Shared by bench/run and bench/profile: tools, CPU sets, and starting and
# stopping the service and the ceiling server. Sourced, never run; the caller
# sets `here`, `root`, `out` (a folder for this run) and `use_taskset` first.

port=8080
results=${results:-$out/results.txt}

# record LINE: one raw line for bench/report.py.
record() { echo "$*" >>"$results"; }
log() { printf '[bench %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 2; }

# ---- tools -----------------------------------------------------------------

install_tools() {
    # Installing nginx must not start the system's own nginx: a policy that
    # forbids starting services is put in place for the install when none is.
    local policy=/usr/sbin/policy-rc.d added=0
    if ! command -v nginx >/dev/null && [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && added=1
    fi
    local extra=()
    # The reference server's build needs these (its README names them).
    [ ! -d "$reference_src" ] || extra=(g++ pkg-config libcpp-httplib-dev nlohmann-json3-dev)
    bash "$root/scripts/install-deps" wrk nginx curl procps iproute2 util-linux "${extra[@]}"
    if [ "$added" = 1 ]; then rm -f "$policy"; fi
    # perf only counts the database opens; the run goes on without it.
    if ! command -v perf >/dev/null; then
        bash "$root/scripts/install-deps" linux-perf >/dev/null 2>&1 || true
    fi
}

# Builds the service unless TASK_SERVICE names an executable already.
find_service() {
    [ -z "${TASK_SERVICE:-}" ] || return 0
    local build_dir=${BENCH_BUILD_DIR:-build}
    log "building into $build_dir"
    (cd "$root" && bash scripts/build "$build_dir" >/dev/null) || die "the build failed"
    case $build_dir in /*) TASK_SERVICE=$build_dir/task-service ;; *) TASK_SERVICE=$root/$build_dir/task-service ;; esac
    [ -x "$TASK_SERVICE" ] || die "no executable at $TASK_SERVICE"
}

# The reference server: the yardstick for the database routes, a plain C++
# service built from the shared folder beside the repository. Sets
# reference_bin, or leaves it empty (and says so) when that folder is absent.
reference_src=$root/../shared/reference
reference_bin=
find_reference() {
    if [ ! -d "$reference_src" ]; then
        log "no reference server: $reference_src is absent; its figures are skipped"
        return 0
    fi
    reference_bin=$out/reference-server
    log "building the reference server into $reference_bin"
    sh "$reference_src/build.sh" "$reference_bin" >"$out/reference-build.log" 2>&1 ||
        die "the reference server did not build: $(tail -5 "$out/reference-build.log")"
}

# ---- CPU sets --------------------------------------------------------------

# Sets server_cpus, client_cpus, the on_server and on_client prefixes and
# wrk_threads; needs python3, so it runs after install_tools.
setup_cpus() {
    read -r -a cpus <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
    ncpu=${#cpus[@]}
    join() { local IFS=,; echo "$*"; }
    if [ "$use_taskset" = 1 ] && [ "$ncpu" -ge 4 ]; then
        # The load generators get the larger half: wrk spends more CPU to send
        # and parse a minimal request than nginx spends to answer it, so with
        # fewer CPUs than the server wrk, not the server, sets the ceiling (on 15
        # CPUs, 5 for wrk held nginx to about 310k requests/s, 8 let it pass 600k).
        nclient=$(( ncpu - ncpu / 2 ))
        server_cpus=$(join "${cpus[@]:0:ncpu-nclient}")
        client_cpus=$(join "${cpus[@]:ncpu-nclient}")
        on_server=(taskset -c "$server_cpus")
        on_client=(taskset -c "$client_cpus")
    else
        use_taskset=0
        nclient=$ncpu
        server_cpus=$(join "${cpus[@]}")
        client_cpus=$server_cpus
        on_server=()
        on_client=()
    fi
    wrk_threads=$nclient
}

# ---- the service -------------------------------------------------------------

svc_pid=
svc_dir=
nginx_pid=

port_taken() { [ -n "$(ss -Hltn "sport = :$1")" ]; }

# listening PORT PID: whether PID is the process that listens on PORT.
listening() { ss -Hltnp "sport = :$1" | grep -q "pid=$2,"; }

# start_service ROWS [EXECUTABLE]: starts the service (or another build of it)
# in a fresh working folder whose database has ROWS activities; sets svc_pid
# and svc_dir.
step=0
start_service() {
    local rows=$1 exe=${2:-$TASK_SERVICE} waited=0
    step=$((step + 1))
    svc_dir=$out/service-$step
    mkdir -p "$svc_dir/database"
    python3 "$here/fixture.py" "$svc_dir/database/data.db" "$rows"
    while :; do
        while port_taken $port; do
            [ $waited -ge 300 ] && die "port $port stayed taken for 5 minutes"
            [ $waited = 0 ] && log "port $port is taken by another process; waiting"
            sleep 1
            waited=$((waited + 1))
        done
        (cd "$svc_dir" && exec env WEFT_MODE=release "${on_server[@]}" "$exe" \
            >"$svc_dir/stdout" 2>"$svc_dir/stderr") &
        svc_pid=$!
        for _ in $(seq 100); do
            listening $port $svc_pid && return 0
            kill -0 $svc_pid 2>/dev/null || break
            sleep 0.05
        done
        if kill -0 $svc_pid 2>/dev/null; then
            kill $svc_pid; wait $svc_pid 2>/dev/null || true
            die "the service runs but does not listen on $port"
        fi
        local rc=0
        wait $svc_pid 2>/dev/null || rc=$?
        svc_pid=
        # The service leaves with status 0, and in release mode without a
        # word, when its bind fails: another process took the port between
        # the check and the bind (and may have left it again already).
        [ $rc = 0 ] || die "the service did not start (exit status $rc): $(cat "$svc_dir/stderr")"
        [ $waited -ge 300 ] && die "the service could not bind port $port for 5 minutes"
        log "port $port was taken at start; retrying"
        sleep 1
        waited=$((waited + 1))
    done
}

stop_service() {
    [ -n "$svc_pid" ] || return 0
    kill "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
    svc_pid=
    # The request log holds one line per request: gigabytes over a run.
    [ "${BENCH_KEEP_LOGS:-0}" = 1 ] || rm -f "$svc_dir/stdout"
}

# free_port FIRST: the first port from FIRST up that nothing listens on.
free_port() {
    local p=$1
    while port_taken "$p"; do p=$((p + 1)); done
    echo "$p"
}

# start_reference ROWS: starts the reference server on a port of its own in a
# fresh folder whose database has ROWS activities; sets ref_pid and ref_port.
ref_pid=
start_reference() {
    local rows=$1 dir
    step=$((step + 1))
    dir=$out/reference-$step
    mkdir -p "$dir/database"
    python3 "$here/fixture.py" "$dir/database/data.db" "$rows"
    ref_port=$(free_port 8091)
    (cd "$dir" && exec env PORT="$ref_port" "${on_server[@]}" "$reference_bin" >/dev/null 2>"$dir/stderr") &
    ref_pid=$!
    for _ in $(seq 100); do
        listening "$ref_port" $ref_pid && return 0
        sleep 0.05
    done
    die "the reference server did not listen on $ref_port: $(cat "$dir/stderr")"
}

stop_reference() {
    [ -n "$ref_pid" ] || return 0
    kill "$ref_pid" 2>/dev/null || true
    wait "$ref_pid" 2>/dev/null || true
    ref_pid=
}

start_nginx() {
    local dir=$out/nginx
    nginx_port=$(free_port 8081)
    mkdir -p "$dir"
    # One worker per CPU it may run on: what "auto" gives on a machine of
    # that size ("auto" itself counts every CPU, also those outside the set).
    cat >"$dir/nginx.conf" <<EOF
worker_processes $(echo "$server_cpus" | tr ',' '\n' | wc -l);
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 16384; }
http {
    access_log off;
    # Our service never closes a keep-alive connection on its own; neither
    # does the ceiling.
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { return 200 "ok"; }
    }
}
EOF
    "${on_server[@]}" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
        listening $nginx_port $nginx_pid && break
        sleep 0.05
    done
    listening $nginx_port $nginx_pid || die "nginx did not start: $(cat "$dir/error.log")"
    record "nginx workers=$(pgrep -c -P "$nginx_pid") port=$nginx_port"
}

stop_nginx() {
    [ -n "$nginx_pid" ] || return 0
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
}

cleanup() { stop_service; stop_reference; stop_nginx; }
trap cleanup EXIT

# wrk_line PORT CONNS THREADS SECONDS PATH [METHOD BODY]: runs wrk over
# keep-alive connections and prints its one result line.
wrk_line() {
    local p=$1 c=$2 t=$3 d=$4 path=$5 method=${6:-GET} body=${7:-}
    BENCH_METHOD=$method BENCH_BODY=$body "${on_client[@]}" \
        wrk -t"$t" -c"$c" -d"${d}s" --timeout 30s -s "$here/request.lua" "http://127.0.0.1:$p$path" |
        grep '^wrk ' | sed 's/^wrk //'
}

login_body='{"name": "alice", "password": "wonderland"}'

# target_request TARGET: sets path, method, body and the status every answer
# must have, for the requests the load steps send.
target_request() {
    case $1 in
        no_route) path=/no-such-path method=GET body='' status=404 ;;
        tasks) path=/getTasks method=GET body='' status=200 ;;
        login) path=/login method=POST body=$login_body status=200 ;;
        *) die "unknown request $1 (no_route, tasks or login)" ;;
    esac
}
