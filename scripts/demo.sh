#!/usr/bin/env bash
# The main job: installs what is needed, builds quarn, then, inside a private
# mount and network namespace (tests/e2e/nsrun: this machine's /root, /opt and
# /etc stay untouched), runs the client against the local service:
# connect anonymously, list products, log in, enable a product, and install
# its package with the real dnf from the repository file that quarn wrote.
# Run as root from anywhere: bash scripts/demo.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

if [[ ${1:-} != "--inside" ]]; then
  cd "$root"
  echo "==> bash scripts/setup.sh"
  bash scripts/setup.sh
  # Only the client: the tests, the manual and the package are not needed here.
  echo "==> cmake --build build --target quarn"
  cmake -S . -B build -G Ninja -DQUARN_WERROR=ON >/dev/null
  cmake --build build -j "$(nproc)" --target quarn
  echo "==> tests/e2e/nsrun: the rest runs in a private namespace"
  QUARN_BIN=$root/build/src/quarn QUARN_SOURCE_DIR=$root \
    exec tests/e2e/nsrun /bin/bash "$root/scripts/demo.sh" --inside
fi

# --- inside the namespace ---------------------------------------------------------

scratch=$(mktemp -d /tmp/quarn-demo.XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Echoes a command, runs it, and goes on when it fails: the demo shows every step.
run() {
  echo
  echo "\$ $*"
  "$@" || echo "(exit status $?)"
}
quarn() { "$QUARN_BIN" "$@"; }

user=alice
token=alice-token-0123456789

echo
echo "==> building the sample RPM repository (quarn-hello)"
"$root/devserver/build_rpm_repo.sh" "$scratch/rpm-repo"

echo "==> starting the local service with the sample catalogue"
python3 "$root/devserver/server.py" --port 0 --catalog "$root/devserver/catalog" \
  --data-dir "$scratch/data" --repo-root "$scratch/rpm-repo" --log "$scratch/requests.jsonl" \
  >"$scratch/server.out" 2>"$scratch/server.err" &
server_pid=$!
for _ in $(seq 300); do
  grep -q '^LISTENING ' "$scratch/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$scratch/server.err" >&2; exit 1; }
  sleep 0.1
done
port=$(awk '/^LISTENING /{print $2}' "$scratch/server.out")
[[ -n $port ]] || { echo "the local service did not start" >&2; exit 1; }
url=http://127.0.0.1:$port
echo "    listening on $url (pid $server_pid)"

run quarn noauth-login --server "$url"
run quarn list
run quarn list prod-b
run quarn list --json

echo
echo "\$ QUARN_USER=$user QUARN_TOKEN=<token> quarn login --server $url"
QUARN_USER=$user QUARN_TOKEN=$token quarn login --server "$url" || echo "(exit status $?)"

run quarn list
run quarn enable prod-a
# The file holds the account's token for dnf (which is why it is 0600): mask it here.
echo
echo "\$ cat /etc/yum.repos.d/quarn-prod-a.repo   (password masked)"
sed 's/^password=.*/password=<hidden>/' /etc/yum.repos.d/quarn-prod-a.repo

# dnf reads the repository file written above; everything else it keeps in scratch.
mkdir -p "$scratch/installroot" "$scratch/dnf-cache" "$scratch/dnf-log" "$scratch/dnf-persist"
cat >"$scratch/dnf.conf" <<'EOF'
[main]
gpgcheck=0
install_weak_deps=False
EOF
run dnf -y -q --installroot="$scratch/installroot" --releasever=9 \
  --config="$scratch/dnf.conf" \
  --setopt=reposdir=/etc/yum.repos.d \
  --setopt=cachedir="$scratch/dnf-cache" \
  --setopt=logdir="$scratch/dnf-log" \
  --setopt=persistdir="$scratch/dnf-persist" \
  install quarn-hello
run cat "$scratch/installroot/usr/share/quarn-hello/hello.txt"

echo
echo "==> stopping the local service (pid $server_pid)"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
