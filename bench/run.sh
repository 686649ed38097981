#!/usr/bin/env bash
# bench/run.sh - download and upload throughput of quarn against common tools,
# side by side, over loopback. One command, as root:
#
#     bash bench/run.sh
#
# It installs what it needs from Debian (nginx, aria2, curl, time, openssl),
# builds quarn (Release) unless QUARN_BIN is given, makes a random file, serves
# it from a private nginx on 127.0.0.1 (sendfile on, Basic auth with an
# htpasswd made by openssl), and measures each command RUNS times, rounds
# interleaved. It prints the median wall time, MiB/s and peak resident memory
# (GNU time's maximum RSS) of every command, and the ratios of quarn to the others.
#
# The same download also runs over HTTPS (a throw-away CA from
# devserver/make_test_ca.sh; one port speaks HTTP/2 and HTTP/1.1, another only
# HTTP/1.1) and over a link that limits every connection to LIMIT_RATE (nginx
# limit_rate), where parallel connections are what counts. The ratios at the
# end are checked against the targets the project set for them.
#
# `quarn list` and `quarn list --json` read a generated catalogue of LIST_MIB
# (48) MiB and one of about 40 products from the same nginx, beside curl
# fetching the same body to /dev/null (the targets) and, for scale, to a file;
# their peak memory is checked against the body's size.
# The dl.quarn.c5.digest row fetches the same file from a location that states
# its sha-256 digest (Repr-Digest, computed once here), which quarn verifies
# before the file gets its name; its time over dl.quarn.c5's is the digest's cost.
#
# Uploads go to an nginx location that reads the whole body into a file before
# it answers 201 (client_body_in_file_only + proxy_pass without the body), so
# the clock stops only after the last byte arrived.
#
# quarn reads its server and credentials from /root/.quarn/client.yaml; the
# measurements run in a private mount namespace with a tmpfs over /root, so the
# machine's own configuration is never touched.
#
# Knobs (environment):
#   RUNS=3          runs per command (median shown)
#   SIZE_MIB=1024   size of the test file
#   PORT=28531      loopback port of the private nginx (PORT+1..PORT+3 are used too)
#   LIMIT_RATE=32m  per-connection rate of the limited link (nginx limit_rate syntax)
#   LIST_MIB=48     size of the large catalogue for the list rows
#   ONLY=REGEX      measure only the rows whose key matches (grep -E), e.g. ONLY='^(tls|lim)\.'
#   PAUSE=0         seconds of rest before each command: a virtual machine's host takes back
#                   memory freed a while ago, so a command started after a pause (as an
#                   operator's is) pays for every new page it touches; PAUSE=3 shows that case

#   QUARN_BIN=...   measure this binary instead of building one
#   ANCHORS=1       afterwards, also run shared/tools/bench-anchors.sh with quarn as its candidate
#   KEEP=1          keep the scratch folder
set -euo pipefail
export LC_ALL=C
umask 022

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-1024}
PORT=${PORT:-28531}
SINK_PORT=$((PORT + 1))
TLS_PORT=$((PORT + 2))    # HTTP/2 and HTTP/1.1 (ALPN)
TLS1_PORT=$((PORT + 3))   # HTTP/1.1 only
LIMIT_RATE=${LIMIT_RATE:-32m}
LIST_MIB=${LIST_MIB:-48}
ONLY=${ONLY:-}
BUSER=bench
BPASS=bench-pass-$$
say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 1; }

# ------------------------------------------------------------ outside the namespace
if [[ -z ${BENCH_IN_NS:-} ]]; then
  [[ $(id -u) == 0 ]] || die "run as root (it installs packages and uses a mount namespace)"
  need=()
  command -v nginx >/dev/null 2>&1 || [[ -x /usr/sbin/nginx ]] || need+=(nginx)
  command -v aria2c >/dev/null 2>&1 || need+=(aria2)
  command -v curl >/dev/null 2>&1 || need+=(curl)
  command -v openssl >/dev/null 2>&1 || need+=(openssl)
  [[ -x /usr/bin/time ]] || need+=(time)
  command -v unshare >/dev/null 2>&1 || need+=(util-linux)
  if ((${#need[@]})); then
    say "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=300 update -qq
    apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  fi
  if [[ -z ${QUARN_BIN:-} ]]; then
    bash "$REPO/scripts/setup.sh"
    say "building quarn (Release) in $REPO/build-bench ..."
    cmake -S "$REPO" -B "$REPO/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$REPO/build-bench" --target quarn >/dev/null
    QUARN_BIN=$REPO/build-bench/src/quarn
  fi
  QUARN_BIN=$(realpath "$QUARN_BIN")
  [[ -x $QUARN_BIN ]] || die "no quarn binary at $QUARN_BIN"
  case $QUARN_BIN in /root/*) die "QUARN_BIN must not live under /root (hidden by the namespace)";; esac
  export QUARN_BIN BENCH_IN_NS=1
  exec unshare --mount --propagation private bash "${BASH_SOURCE[0]}" "$@"
fi

# ------------------------------------------------------------ inside: private /root
mount -t tmpfs -o mode=0700 benchroot /root
NGINX=$(command -v nginx 2>/dev/null || echo /usr/sbin/nginx)
if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then die "port $PORT is in use; set PORT"; fi

SCR=$(mktemp -d /tmp/quarn-bench-XXXXXX)
chmod 755 "$SCR"
mkdir -p "$SCR/www/download" "$SCR/out" "$SCR/logs" "$SCR/tmp"
cleanup() {
  if [[ -s $SCR/nginx.pid ]]; then
    local pid; pid=$(cat "$SCR/nginx.pid")
    kill -QUIT "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [[ ${KEEP:-0} == 1 ]]; then say "kept $SCR"; else rm -rf "$SCR"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

SRC=$SCR/www/download/big.bin
BYTES=$((SIZE_MIB * 1048576))
say "making $SIZE_MIB MiB of random data in $SCR ..."
head -c "$BYTES" /dev/urandom >"$SRC"
chmod 644 "$SRC"
# The catalogues, indented as the service sends them: the large one for the
# plain product path, the small one for ?type=public.
mkdir -p "$SCR/www/catalogue"
python3 "$REPO/bench/catalogue.py" "$SCR/www/catalogue" "$LIST_MIB"
chmod -R a+rX "$SCR/www/catalogue"
LIST_BYTES=$(stat -c %s "$SCR/www/catalogue/big.json")
LIST_SMALL_BYTES=$(stat -c %s "$SCR/www/catalogue/small.json")
say "computing its sha-256 digest ..."
SRC_SHA256=$(openssl dgst -sha256 -binary "$SRC" | base64 -w0)
printf '%s:%s\n' "$BUSER" "$(openssl passwd -apr1 "$BPASS")" >"$SCR/htpasswd"
chmod 644 "$SCR/htpasswd"
bash "$REPO/devserver/make_test_ca.sh" "$SCR/ca"
CA=$SCR/ca/ca.pem

cat >"$SCR/nginx.conf" <<EOF
worker_processes auto;
pid $SCR/nginx.pid;
error_log $SCR/logs/error.log warn;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  log_format bench '\$request_method \$uri \$status len=\$request_length sent=\$body_bytes_sent t=\$request_time proto=\$server_protocol';
  access_log $SCR/logs/access.log bench;
  client_body_temp_path $SCR/tmp/body;
  proxy_temp_path $SCR/tmp/proxy;
  fastcgi_temp_path $SCR/tmp/fastcgi;
  uwsgi_temp_path $SCR/tmp/uwsgi;
  scgi_temp_path $SCR/tmp/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $SCR/www;
    location /download/ {
      auth_basic "bench";
      auth_basic_user_file $SCR/htpasswd;
    }
    # The product list: the large catalogue, or the small one for ?type=public.
    location = /api/v1/products {
      auth_basic "bench";
      auth_basic_user_file $SCR/htpasswd;
      default_type application/json;
      set \$cat big;
      if (\$arg_type = public) { set \$cat small; }
      rewrite ^ /catalogue/\$cat.json break;
    }
    # The same file with its digest stated, as a service may state it.
    location /digest/ {
      alias $SCR/www/download/;
      auth_basic "bench";
      auth_basic_user_file $SCR/htpasswd;
      add_header Repr-Digest "sha-256=:$SRC_SHA256:";
    }
    # A link that gives each connection at most LIMIT_RATE.
    location /limited/ {
      alias $SCR/www/download/;
      auth_basic "bench";
      auth_basic_user_file $SCR/htpasswd;
      limit_rate $LIMIT_RATE;
    }
    # The proxy handler reads the whole request body (into a file, removed
    # afterwards) before it asks the sink, so 201 comes after the last byte.
    location /api/v1/upload/ {
      auth_basic "bench";
      auth_basic_user_file $SCR/htpasswd;
      client_max_body_size 0;
      client_body_in_file_only clean;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      proxy_set_header Authorization "";
      proxy_pass http://127.0.0.1:$SINK_PORT/stored;
    }
  }
  server {
    listen 127.0.0.1:$TLS_PORT ssl http2;
    listen 127.0.0.1:$TLS1_PORT ssl;
    ssl_certificate $SCR/ca/server.pem;
    ssl_certificate_key $SCR/ca/server.key;
    root $SCR/www;
    location /download/ {
      auth_basic "bench";
      auth_basic_user_file $SCR/htpasswd;
    }
  }
  server {
    listen 127.0.0.1:$SINK_PORT;
    access_log off;
    location /stored { return 201 "stored\n"; }
  }
}
EOF
"$NGINX" -t -q -p "$SCR" -c "$SCR/nginx.conf" || die "nginx configuration refused"
"$NGINX" -p "$SCR" -c "$SCR/nginx.conf" || die "nginx did not start"
BASE=http://127.0.0.1:$PORT
for _ in $(seq 50); do curl -q -s -o /dev/null "$BASE/" && break; sleep 0.1; done
[[ $(curl -q -s -o /dev/null -w '%{http_code}' -u "$BUSER:$BPASS" -r 0-0 "$BASE/download/big.bin") == 206 ]] ||
  die "nginx does not answer a ranged GET"
[[ $(curl -q -s -o /dev/null -w '%{http_code}' "$BASE/download/big.bin") == 401 ]] || die "nginx does not ask for auth"
[[ $(curl -q -s -o /dev/null -w '%{http_version}' --cacert "$CA" -u "$BUSER:$BPASS" -r 0-0 \
      "https://127.0.0.1:$TLS_PORT/download/big.bin") == 2 ]] || die "nginx does not speak HTTP/2 over TLS"

mkdir -m 0750 /root/.quarn
printf 'userName: "%s"\nuserToken: "%s"\norganization: ""\norgToken: ""\nserver: "%s"\nenabled: {}\n' \
  "$BUSER" "$BPASS" "$BASE" >/root/.quarn/client.yaml
chmod 600 /root/.quarn/client.yaml

# ------------------------------------------------------------ the commands
OUT=$SCR/out
URL=$BASE/download/big.bin
CRED_URL=http://$BUSER:$BPASS@127.0.0.1:$PORT/download/big.bin
CURL="curl -q -s -f -u $BUSER:$BPASS"
ARIA="aria2c --no-conf -q --summary-interval=0 --console-log-level=error --allow-overwrite=true --auto-file-renaming=false --max-tries=1 --http-user=$BUSER --http-passwd=$BPASS -d $OUT -o big.bin"
TLS_URL=https://127.0.0.1:$TLS_PORT/download/big.bin
TLS1_URL=https://127.0.0.1:$TLS1_PORT/download/big.bin
LIM_URL=$BASE/limited/big.bin
LIST_URL=$BASE/api/v1/products
KEYS=()
declare -A CMD KIND RBYTES
row() { # key kind command [bytes moved, default the test file's]
  [[ -n $ONLY ]] && ! grep -qE -- "$ONLY" <<<"$1" && return 0
  KEYS+=("$1"); KIND[$1]=$2; CMD[$1]=$3; RBYTES[$1]=${4:-$BYTES}
}
row dl.quarn.c5   dl "cd $OUT && $QUARN_BIN download -c 5 -u $CRED_URL"
row dl.quarn.c5.digest dl "cd $OUT && $QUARN_BIN download -c 5 -u http://$BUSER:$BPASS@127.0.0.1:$PORT/digest/big.bin"
row dl.quarn.c20  dl "cd $OUT && $QUARN_BIN download -c 20 -u $CRED_URL"
row dl.aria2.x5   dl "$ARIA -x5 -s5 -k10M $URL"
row dl.aria2.x16  dl "$ARIA -x16 -s16 -k10M $URL"
row dl.curl.file  dl "$CURL -o $OUT/big.bin $URL"
row dl.curl.null  null "$CURL -o /dev/null $URL"
row tls.h2.quarn.c5  dl "cd $OUT && SSL_CERT_FILE=$CA $QUARN_BIN download -c 5 -u https://$BUSER:$BPASS@127.0.0.1:$TLS_PORT/download/big.bin"
row tls.h1.quarn.c5  dl "cd $OUT && SSL_CERT_FILE=$CA $QUARN_BIN download -c 5 -u https://$BUSER:$BPASS@127.0.0.1:$TLS1_PORT/download/big.bin"
row tls.h2.curl.file dl "$CURL --cacert $CA --http2 -o $OUT/big.bin $TLS_URL"
row tls.h1.curl.file dl "$CURL --cacert $CA --http1.1 -o $OUT/big.bin $TLS1_URL"
row tls.h1.aria2.x5  dl "$ARIA --ca-certificate=$CA -x5 -s5 -k10M $TLS1_URL"
row lim.quarn.c5     dl "cd $OUT && $QUARN_BIN download -c 5 -u http://$BUSER:$BPASS@127.0.0.1:$PORT/limited/big.bin"
row lim.curl.file    dl "$CURL -o $OUT/big.bin $LIM_URL"
row lim.aria2.x5     dl "$ARIA -x5 -s5 -k10M $LIM_URL"
# `exec`: bash forks to run a command with a redirection, but runs one
# without in its own process, as it runs curl's; so each tool is timed as one
# process, not one behind a forked shell.
row list.big.quarn       list "exec $QUARN_BIN list >$OUT/list.out" "$LIST_BYTES"
row list.big.quarn.json  list "exec $QUARN_BIN list --json >$OUT/list.out" "$LIST_BYTES"
row list.big.curl        null "$CURL -o /dev/null $LIST_URL" "$LIST_BYTES"
row list.big.curl.file   list "$CURL -o $OUT/list.out $LIST_URL" "$LIST_BYTES"
row list.small.quarn     list "exec $QUARN_BIN list -p >$OUT/list.out" "$LIST_SMALL_BYTES"
row list.small.quarn.json list "exec $QUARN_BIN list -p --json >$OUT/list.out" "$LIST_SMALL_BYTES"
row list.small.curl      null "$CURL -o /dev/null $LIST_URL?type=public" "$LIST_SMALL_BYTES"
row ul.quarn      ul "$QUARN_BIN upload $SRC prod repo big.bin"
row ul.curl.T     ul "$CURL -T $SRC -X POST -o /dev/null $BASE/api/v1/upload/prod/repo/big.bin"

declare -A WALLS RSSS CPUS FAILED PROTO
run_one() { # key round
  local k=$1 tf=$SCR/logs/$1.$2 from t0 t1 rc=0
  rm -rf "${OUT:?}"/* && sync
  sleep "${PAUSE:-0}"
  from=$(($(wc -l <"$SCR/logs/access.log") + 1))
  t0=${EPOCHREALTIME/./}
  /usr/bin/time -v -o "$tf.time" bash -c "${CMD[$k]}" </dev/null >"$tf.out" 2>&1 || rc=$?
  t1=${EPOCHREALTIME/./}
  local ok=1
  case ${KIND[$k]} in
    dl) cmp -s "$OUT/big.bin" "$SRC" || ok=0 ;;
    list) [[ -s $OUT/list.out ]] || ok=0 ;;
    ul) tail -n +"$from" "$SCR/logs/access.log" | grep -q "^POST /api/v1/upload/.* 201 len=\([0-9]*\)" || ok=0
        local len; len=$(tail -n +"$from" "$SCR/logs/access.log" | sed -n 's/^POST .* len=\([0-9]*\) .*/\1/p' | tail -n1)
        [[ -n $len && $len -ge $BYTES ]] || ok=0 ;;
  esac
  if [[ $rc != 0 || $ok != 1 ]]; then
    FAILED[$k]="rc=$rc verified=$ok"; say "FAIL $k: rc=$rc verified=$ok"; tail -n 3 "$tf.out" >&2
    return
  fi
  PROTO[$k]=$(tail -n +"$from" "$SCR/logs/access.log" | sed -n 's/.* proto=HTTP\/\([0-9.]*\)$/\1/p' | sort -u | paste -sd/)
  WALLS[$k]+="$((t1 - t0)) "
  RSSS[$k]+="$(awk -F: '/Maximum resident set size/{gsub(/ /,"",$2); print $2}' "$tf.time") "
  CPUS[$k]+="$(awk -F: '/User time|System time/{s+=$2} END{printf "%d", s*1000}' "$tf.time") "
}

cat "$SRC" >/dev/null   # warm page cache: every tool reads the same hot file
say "measuring ${#KEYS[@]} commands x $RUNS rounds ..."
for r in $(seq "$RUNS"); do
  for k in "${KEYS[@]}"; do [[ -n ${FAILED[$k]:-} ]] || run_one "$k" "$r"; done
  say "  round $r done"
done
rm -rf "${OUT:?}"/*

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END{if(NR==0) exit; print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}'; }
declare -A MED MEDRSS MEDCPU
echo "# $(nproc) cores, $(awk '/MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo), kernel $(uname -r); $("$NGINX" -v 2>&1 | sed 's/^nginx version: //'), $(aria2c --version | head -n1), $(curl --version | head -n1 | cut -d' ' -f1-2)"
echo "# $SIZE_MIB MiB over loopback, $RUNS runs each (median), $($QUARN_BIN --version); lim.* rows: limit_rate $LIMIT_RATE per connection"
echo "# cpu_s: user+system time of the command itself (not nginx); load avg now: $(cut -d' ' -f1-3 /proc/loadavg); rest before each command: ${PAUSE:-0} s"
printf '%-17s %9s %8s %9s %7s %5s  %s\n' command median_s MiB/s rss_MiB cpu_s http runs_s
for k in "${KEYS[@]}"; do
  if [[ -n ${FAILED[$k]:-} ]]; then printf '%-17s %9s  %s\n' "$k" FAIL "${FAILED[$k]}"; continue; fi
  w=$(median <<<"${WALLS[$k]}"); m=$(median <<<"${RSSS[$k]}"); c=$(median <<<"${CPUS[$k]}")
  MED[$k]=$w; MEDRSS[$k]=$m; MEDCPU[$k]=$c
  runs=$(tr ' ' '\n' <<<"${WALLS[$k]}" | grep -v '^$' | awk '{printf "%s%.3f", (NR>1?",":""), $1/1e6}')
  awk -v k="$k" -v w="$w" -v m="$m" -v c="$c" -v b="${RBYTES[$k]}" -v runs="$runs" -v p="${PROTO[$k]:--}" \
    'BEGIN{printf "%-17s %9.3f %8.0f %9.1f %7.2f %5s  %s\n", k, w/1e6, b/1048576/(w/1e6), m/1024, c/1000, p, runs}'
done
ratio() { # label a b [max|min target]: a's time over b's (below 1: a is faster), checked against a target
  [[ -n ${MED[$2]:-} && -n ${MED[$3]:-} ]] || return 0
  awk -v l="$1" -v a="${MED[$2]}" -v b="${MED[$3]}" -v op="${4:-}" -v t="${5:-}" 'BEGIN{
    r = a / b; v = ""
    if (op == "max") v = sprintf("target <= %.2f: %s", t, r <= t ? "met" : "MISSED")
    if (op == "min") v = sprintf("target >= %.2f: %s", t, r >= t ? "met" : "MISSED")
    printf "%-40s %6.2f  %s\n", l, r, v }'
}
cpu_ratio() { # label a b max: a's CPU seconds over b's
  [[ -n ${MEDCPU[$2]:-} && -n ${MEDCPU[$3]:-} ]] || return 0
  awk -v l="$1" -v a="${MEDCPU[$2]}" -v b="${MEDCPU[$3]}" -v t="$4" 'BEGIN{
    r = (b > 0) ? a / b : 0
    printf "%-40s %6.2f  target <= %.2f: %s\n", l, r, t, r <= t ? "met" : "MISSED" }'
}
rss_ratio() { # label key bytes max: peak RSS over the bytes of the body
  [[ -n ${MEDRSS[$2]:-} ]] || return 0
  awk -v l="$1" -v m="${MEDRSS[$2]}" -v b="$3" -v t="$4" 'BEGIN{
    r = m * 1024 / b
    printf "%-40s %6.2f  target <= %.2f: %s\n", l, r, t, r <= t ? "met" : "MISSED" }'
}
echo "# time ratios (quarn / other; below 1 means quarn is faster)"
ratio "quarn -c5  / curl -o file" dl.quarn.c5 dl.curl.file
ratio "quarn -c5  / aria2c -x5" dl.quarn.c5 dl.aria2.x5
ratio "quarn -c20 / aria2c -x16" dl.quarn.c20 dl.aria2.x16
ratio "quarn -c5  / curl -o /dev/null" dl.quarn.c5 dl.curl.null
ratio "quarn upload / curl -T" ul.quarn ul.curl.T
ratio "quarn -c5 with a stated digest / without" dl.quarn.c5.digest dl.quarn.c5 max 1.15
echo "# over HTTPS (curl and aria2c over HTTP/1.1 unless marked h2)"
ratio "https: quarn -c5 h2 / curl -o" tls.h2.quarn.c5 tls.h1.curl.file max 0.6
ratio "https: quarn -c5 h1.1 / curl -o" tls.h1.quarn.c5 tls.h1.curl.file max 0.6
ratio "https: quarn -c5 h2 / curl -o h2" tls.h2.quarn.c5 tls.h2.curl.file max 0.9
cpu_ratio "https: quarn -c5 h2 / curl -o h2, CPU" tls.h2.quarn.c5 tls.h2.curl.file 1.0
ratio "https: quarn -c5 h2 / aria2c -x5" tls.h2.quarn.c5 tls.h1.aria2.x5 max 0.4
ratio "https: quarn -c5 h1.1 / aria2c -x5" tls.h1.quarn.c5 tls.h1.aria2.x5 max 0.4
echo "# every connection limited to $LIMIT_RATE (throughput ratio = the other's time / quarn's)"
ratio "limited: quarn -c5 throughput / curl's" lim.curl.file lim.quarn.c5 min 4.5
ratio "limited: quarn -c5 time / aria2c -x5's" lim.quarn.c5 lim.aria2.x5 max 1.0
echo "# product list: $((LIST_BYTES / 1048576)) MiB catalogue and one of $LIST_SMALL_BYTES bytes (about 40 products)"
ratio "list: quarn / curl -o /dev/null" list.big.quarn list.big.curl max 2.0
ratio "list --json: quarn / curl -o /dev/null" list.big.quarn.json list.big.curl max 2.0
ratio "small list: quarn / curl -o /dev/null" list.small.quarn list.small.curl max 1.3
ratio "small list --json: quarn / curl" list.small.quarn.json list.small.curl max 1.3
# For scale, no target: quarn writes its output to a file (the table is about
# a third of the catalogue's size, the JSON a little more than all of it),
# and writing a file costs what curl's /dev/null does not.
ratio "list: quarn / curl -o file" list.big.quarn list.big.curl.file
ratio "list --json: quarn / curl -o file" list.big.quarn.json list.big.curl.file
rss_ratio "list: peak RSS / body" list.big.quarn "$LIST_BYTES" 2.0
rss_ratio "list --json: peak RSS / body" list.big.quarn.json "$LIST_BYTES" 2.0

if [[ ${ANCHORS:-0} == 1 ]]; then
  anchors=$REPO/../shared/tools/bench-anchors.sh
  [[ -x $anchors || -r $anchors ]] || anchors=/work/shared/tools/bench-anchors.sh
  say "cross-check: $anchors with quarn as candidate ..."
  # The anchors' upload sink lives under /upload/: quarn joins its service path under the server's path.
  APORT=${ANCHOR_PORT:-28431}
  printf 'userName: "bench"\nuserToken: "bench-pass-42"\norganization: ""\norgToken: ""\nserver: "http://127.0.0.1:%s/upload"\nenabled: {}\n' \
    "$APORT" >/root/.quarn/client.yaml
  CANDIDATE="d=\$(mktemp -d) && cd \$d && $QUARN_BIN download -c 5 -u \"\$(printf %s {url} | sed 's#://#://{user}:{pass}@#')\" && mv big.bin {out} && cd / && rm -rf \$d" \
  CANDIDATE_NAME=quarn-c5 \
  CANDIDATE_UPLOAD="$QUARN_BIN upload {file} prod repo big.bin >/dev/null" \
  CANDIDATE_UPLOAD_NAME=quarn-upload \
  SMALL_MIB=0 ANCHOR_PORT=$APORT bash "$anchors" || say "anchors run reported failures"
fi
