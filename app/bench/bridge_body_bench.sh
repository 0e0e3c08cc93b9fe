#!/usr/bin/env bash
# Large "/print" and "/open" bodies through the real bridge over loopback (printing and the mail
# program faked), each beside the same body sent to an unknown path, which the bridge answers 404.
# For each: the best time of three requests, and the peak RSS (VmHWM) of a fresh bridge before
# and after its first request.
# Usage: app/bench/bridge_body_bench.sh [build folder, default build/release] [sizes in MiB, default "16 64"]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
sizes=${2:-16 64}
port=19864
origin='Origin: http://localhost:4321'

work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

start_server() {
  rm -rf "$work/tmp" && mkdir -p "$work/tmp"
  TMPDIR=$work/tmp "$build/bridge_bench_server" "127.0.0.1:$port" >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.05
  done
  echo "nothing listens on port $port" >&2
  return 1
}

stop_server() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
}

# The whole body goes out whatever the answer, so that the unknown path's twin (answered at its
# head, the rest read and dropped) costs the transfer; the time ends with the whole answer.
post() {  # path body: prints "status seconds"
  python3 - "$port" "$1" "$2" <<'PY'
import socket, sys, time
port, path, body_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
body = open(body_file, "rb").read()
head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:4321\r\n"
        f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
start = time.monotonic()
s = socket.create_connection(("127.0.0.1", port))
s.sendall(head)
s.sendall(body)
answer = b""
while b"\r\n\r\n" not in answer:
    answer += s.recv(65536)
top, rest = answer.split(b"\r\n\r\n", 1)
length = next(int(l.split(b":")[1]) for l in top.split(b"\r\n") if l.lower().startswith(b"content-length:"))
while len(rest) < length:
    rest += s.recv(65536)
elapsed = time.monotonic() - start
print(top.split(b" ")[1].decode(), f"{elapsed:.4f}")
open(body_file + ".answer", "wb").write(rest)
PY
}

# One fresh bridge per road: its peak growth on the first request, then the best of three times.
measure() {  # path body
  start_server
  local before after result best=
  before=$(hwm_kib "$server")
  for i in 1 2 3; do
    result=$(post "$1" "$2")
    [[ $i == 1 ]] && after=$(hwm_kib "$server") && status=${result%% *}
    local t=${result##* }
    if [[ -z $best ]] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  stop_server
  echo "$status $best $before $after"
}

printf '%-6s %-7s %6s %9s %9s %12s %12s %12s\n' road MiB status seconds "404 s" ratio "HWM before" "HWM growth"
for mib in $sizes; do
  pdf=$work/document.pdf
  { printf '%%PDF-'; head -c $((mib * 1024 * 1024 - 5)) /dev/urandom; } >"$pdf"
  {
    printf '{"file_name":"large.pdf","pdf_base64":"'
    base64 -w0 "$pdf"
    printf '"}'
  } >"$work/print.json"
  {
    printf '{"subject":"Large","body":"See the attachment.","to":["a@example.com"],"file_name":"large.pdf","pdf_base64":"'
    base64 -w0 "$pdf"
    printf '"}'
  } >"$work/open.json"
  rm -f "$pdf"
  for road in print open; do
    read -r twin_status twin_s _ _ < <(measure /unknown "$work/$road.json")
    read -r status s before after < <(measure "/$road" "$work/$road.json")
    [[ $twin_status == 404 ]] || echo "  the unknown path answered $twin_status" >&2
    [[ $status == 200 ]] || echo "  /$road answered $status: $(cat "$work/$road.json.answer")" >&2
    printf '%-6s %-7s %6s %9.3f %9.3f %12.2f %9d MiB %9d MiB\n' "/$road" "$mib" "$status" "$s" "$twin_s" \
      "$(awk "BEGIN { print $s / $twin_s }")" $((before / 1024)) $(((after - before) / 1024))
  done
done
echo "(the body of each is about 4/3 of its document's size; the target growth is the document plus a constant)"
