#!/usr/bin/env bash
# The bridge's "/health" beside a minimal Beast server, under wrk with 1 and with 16 connections,
# then one "/print" of a 64 MiB base64 body (printing faked): its time and the bridge's peak RSS.
# Usage: app/bench/http_bench.sh [build folder, default build/release] [seconds per wrk run, default 5]
#        [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
seconds=${2:-5}
rounds=${3:-5}
bridge_port=19861
minimal_port=19862
print_port=19863
origin='Origin: http://localhost:4321'

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

TMPDIR=$work "$build/bridge_bench_server" "127.0.0.1:$bridge_port" >/dev/null 2>&1 &
pids+=($!)
"$build/minimal_beast_server" "$minimal_port" &
pids+=($!)
wait_for_port "$bridge_port"
wait_for_port "$minimal_port"

rate() {  # connections port
  local threads=$(( $1 < 2 ? 1 : 2 ))
  wrk -t"$threads" -c"$1" -d"${seconds}s" -H "$origin" "http://127.0.0.1:$2/health" |
    awk '/Socket errors|Non-2xx/ { print "  " $0 > "/dev/stderr" } /Requests\/sec/ { print $2 }'
}

# The two servers take turns, the one that goes first changing each round, so that what the
# machine does meanwhile falls on both alike.
echo "/health, ${seconds} s per run, $rounds rounds (requests per second)"
printf '%-12s %6s %12s %12s %15s\n' connections round bridge minimal bridge/minimal
for connections in 1 16; do
  ratios=()
  for round in $(seq "$rounds"); do
    if (( round % 2 )); then
      bridge=$(rate "$connections" "$bridge_port")
      minimal=$(rate "$connections" "$minimal_port")
    else
      minimal=$(rate "$connections" "$minimal_port")
      bridge=$(rate "$connections" "$bridge_port")
    fi
    ratio=$(awk "BEGIN { printf \"%.2f\", $bridge / $minimal }")
    ratios+=("$ratio")
    printf '%-12s %6s %12.0f %12.0f %15s\n' "$connections" "$round" "$bridge" "$minimal" "$ratio"
  done
  printf '%s\n' "${ratios[@]}" | sort -n |
    awk -v c="$connections" '{ r[NR] = $1 } END { printf "%-12s bridge/minimal min %s, median %s, max %s\n", c, r[1], r[int((NR + 1) / 2)], r[NR] }'
done

# A body of 64 MiB: 48 MiB of document in base64, in the JSON of a print request.
body=$work/print.json
{
  printf '{"file_name":"large.pdf","pdf_base64":"'
  { printf '%%PDF-'; head -c $((48 * 1024 * 1024 - 5)) /dev/urandom; } | base64 -w0
  printf '"}'
} >"$body"
body_bytes=$(stat -c %s "$body")

TMPDIR=$work /usr/bin/time -v -o "$work/time.txt" "$build/bridge_bench_server" "127.0.0.1:$print_port" \
  >/dev/null 2>&1 &
time_pid=$!
wait_for_port "$print_port"
result=$(curl -s -o "$work/answer.txt" -w '%{http_code} %{time_total}' -H "$origin" \
  -H 'Content-Type: application/json' --data-binary @"$body" "http://127.0.0.1:$print_port/print")
kill -TERM "$(pgrep -P "$time_pid")"
wait "$time_pid" || true
peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")

echo
echo "/print of a $((body_bytes / 1024 / 1024)) MiB body ($body_bytes bytes)"
echo "  answer:   ${result%% *} $(cat "$work/answer.txt")"
echo "  time:     ${result##* } s"
printf '  peak RSS: %d MiB, %.2f times the body\n' $((peak_kib / 1024)) "$(awk "BEGIN { print $peak_kib * 1024 / $body_bytes }")"
