# Helpers the benchmark scripts share; sourced, never run.

# The set-up of a benchmark against a loopback nginx: the project's packages, nginx, and a
# release-style build of the bench targets "$@" in build/bench (the sanitizers of the test
# preset would measure themselves).
prepare_nginx_bench() {
  bash scripts/setup.sh
  command -v nginx >/dev/null || {
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq nginx-light >/dev/null 2>&1 || apt-get install -y -qq nginx >/dev/null
  }
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench --target "$@" >/dev/null
}

# A loopback nginx serving "$1/www" (the caller's work folder), its files in "$1"; prints the
# port. "$1/logs/access.log" has a line for each request: status, body bytes sent, Range. The caller's exit trap ends it: kill "$(cat "$1/nginx.pid")".
start_nginx() {
  local work=$1 port
  mkdir -p "$work/www" "$work/logs" "$work/tmp"
  chmod 755 "$work" "$work/www"  # nginx workers read as their own user
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
  log_format sent '\$status \$body_bytes_sent "\$http_range"';
  access_log $work/logs/access.log sent;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work"
  sleep 0.5
  echo "$port"
}

# POSTs the JSON "$2" to the local vendor server's /_admin/"$1" ($ORIGIN) and prints the reply.
admin() {
  python3 - "$1" "$2" <<'PY'
import json, os, sys, urllib.request
req = urllib.request.Request(os.environ["ORIGIN"] + "/_admin/" + sys.argv[1],
                             data=sys.argv[2].encode() if sys.argv[2] else None)
print(urllib.request.urlopen(req).read().decode())
PY
}
