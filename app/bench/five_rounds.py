#!/usr/bin/env python3
"""Runs a Google Benchmark program five times over and prints, for each benchmark, the minimum,
median and maximum of its rounds (real time, and the rate where it sets one), then each
benchmark's median time as a multiple of the anchor's.

    app/bench/five_rounds.py BENCH_PROGRAM ANCHOR_NAME [benchmark flags...]
"""
import json
import statistics
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, anchor, flags = sys.argv[1], sys.argv[2], sys.argv[3:]
    out = subprocess.run([program, "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=false",
                          "--benchmark_format=json", *flags], check=True, capture_output=True, text=True).stdout
    rounds = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        rounds.setdefault(run["run_name"], []).append(run)
    medians = {}
    for name, runs in rounds.items():
        times = sorted(r["real_time"] for r in runs)
        unit = runs[0]["time_unit"]
        medians[name] = statistics.median(times)
        line = f"{name:<42} {times[0]:10.3f} {medians[name]:10.3f} {times[-1]:10.3f} {unit}"
        rates = sorted(r["bytes_per_second"] / 1e9 for r in runs if "bytes_per_second" in r)
        if rates:
            line += f"   {rates[0]:6.2f} {statistics.median(rates):6.2f} {rates[-1]:6.2f} GB/s"
        print(line)
    base = [n for n in medians if n == anchor or n.startswith(anchor + "/")]
    if not base:
        sys.exit(f"no benchmark named {anchor}")
    print(f"\nmedian time as a multiple of {base[0]}:")
    for name, median in medians.items():
        print(f"  {name:<42} {median / medians[base[0]]:6.2f}x")


if __name__ == "__main__":
    main()
