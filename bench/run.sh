#!/usr/bin/env bash
# Runs the benchmarks of a build (nothing is built: BUILD_DIR/bench must hold
# them, BUILD_DIR defaults to build) and prints one table: each figure, its
# anchor measured in the same run, and their ratio.
#   bench/run.sh [BUILD_DIR]
# Takes a few minutes; needs python3; mpv (and xvfb-run) for the player's
# anchor, which it installs when missing (DVR_BENCH_NO_INSTALL=1: it does not).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${DVR_BENCH_NO_INSTALL:-}" ] || scripts/deps.sh --bench || echo "run.sh: could not install the anchors' packages" >&2
build=${1:-build}
bench=$build/bench
if [ ! -x "$bench/bench_streams" ] || [ ! -x "$bench/bench_grid" ]; then
  echo "run.sh: no benchmarks in $bench: build the tree first (scripts/build.sh $build)" >&2
  exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

# run NAME [ARGS...]: one benchmark program, its figures in $out/NAME.json;
# the words in $wrap (when any) go before the program.
wrap=()
run() {
  local name=$1
  shift
  echo "running $name $*" >&2
  if ! "${wrap[@]}" "$bench/$name" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >"$out/$name.log" 2>&1; then
    echo "run.sh: $name failed; its output:" >&2
    tail -20 "$out/$name.log" >&2
  fi
}

run bench_loopback
run bench_streams --benchmark_filter='LiveStreams|IdleCore|LiveLatency|Download'  # MaxLiveStreams too: a few minutes
run bench_grid
run bench_live
run bench_restart
run bench_tree
run bench_session --benchmark_filter=LoginToDeviceList
run bench_relay
run bench_idle
# The player in a real window on a virtual X server, as mpv below, when there is one.
player_screen="offscreen"
if command -v xvfb-run >/dev/null; then
  wrap=(xvfb-run -a -s "-screen 0 1920x1200x24" env QT_QPA_PLATFORM=xcb)
  player_screen="X window (Xvfb)"
fi
run bench_playback --benchmark_filter='speed:1/'
wrap=()

# mpv showing the player's streams (the sets bench_playback made), one
# window per channel on a virtual X server, decoding on one thread: the CPU
# of the mpv processes per shown picture, its start-up taken out (a run of
# 125 pictures less a run of 25).
mpv_note="mpv not installed: no anchor"
if command -v mpv >/dev/null && command -v xvfb-run >/dev/null; then
  mpv_note="mpv did not run"
  for ch in 4 16; do
    xvfb-run -a -s "-screen 0 1920x1200x24" python3 - "$build/bench-tmp/tripview/ch$ch" >"$out/mpv$ch.txt" <<'PY' || true
import glob, resource, subprocess, sys
files = sorted(glob.glob(sys.argv[1] + "/*.h264"))

def cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime

def batch(frames):
    start = cpu()
    procs = [subprocess.Popen(["mpv", "--no-config", "--really-quiet", "--no-audio", "--vo=x11", "--hwdec=no",
                               "--vd-lavc-threads=1", "--demuxer-lavf-format=h264", "--frames=%d" % frames,
                               "--geometry=352x288", f]) for f in files]
    ok = all(p.wait() == 0 for p in procs)
    return cpu() - start if ok else None

short, long = batch(25), batch(125)
print((long - short) * 1000 / (100 * len(files)) if files and short is not None and long is not None else 0)
PY
  done
elif command -v mpv >/dev/null; then
  mpv_note="xvfb-run not installed: no mpv anchor"
fi

python3 - "$out" "$mpv_note" "$player_screen" <<'PY'
import json, os, sys
out, mpv_note, player_screen = sys.argv[1], sys.argv[2], sys.argv[3]

def load(name):
    try:
        with open(os.path.join(out, name + ".json")) as f:
            return {b["name"]: b for b in json.load(f)["benchmarks"]}
    except (OSError, ValueError, KeyError):
        return {}

def pick(runs, prefix, key):
    for name, b in runs.items():
        if name.startswith(prefix) and key in b and not b.get("error_occurred"):
            return float(b[key])
    return None

def mpv(ch):
    try:
        v = float(open(os.path.join(out, "mpv%d.txt" % ch)).read().split()[0])
        return v if v > 0 else None
    except (OSError, ValueError, IndexError):
        return None

loop, streams, grid, live = load("bench_loopback"), load("bench_streams"), load("bench_grid"), load("bench_live")
session, relay, idle, play = load("bench_session"), load("bench_relay"), load("bench_idle"), load("bench_playback")
rtt = pick(loop, "BM_LoopbackRoundTrip", "rtt_median_ms")
rtt99 = pick(loop, "BM_LoopbackRoundTrip", "rtt_p99_ms")
rows = []

def fmt(v):
    if v is None:
        return "-"
    return "%.3f" % v if abs(v) < 1 else "%.1f" % v

def row(figure, value, unit, anchor_name, anchor, note=""):
    rows.append((figure, value, unit, anchor_name, anchor, note))

for n in (1, 16, 256):
    p = "BM_LiveStreams/streams:%d/" % n
    rate = pick(streams, p, "pictures_per_s_stream")
    note = "%.1f pictures/s per stream" % rate if rate is not None else "did not run"
    row("%d live CIF streams, core CPU per stream" % n, pick(streams, p, "cpu_pct_per_stream"), "% core",
        "FFmpeg decode, 1 thread", pick(streams, p, "ffmpeg_cpu_pct_per_stream"), note)
    row("%d live CIF streams, memory per stream" % n, pick(streams, p, "mb_per_stream"), "MiB",
        "FFmpeg decoder", pick(streams, p, "ffmpeg_mb_per_stream"))
for cores, how in ((2, "on 2 cores"), (0, "unpinned")):
    p = "BM_MaxLiveStreams/cores:%d/" % cores
    best = pick(streams, p, "max_full_rate_streams")
    label = next((b.get("label", "") for name, b in streams.items() if name.startswith(p)), "did not run")
    row("largest N of live CIF streams at full rate, %s" % how, best, "streams",
        "FFmpeg decode, 1 thread, on the same CPUs", pick(streams, p, "ffmpeg_max_streams"), label)
    row("  at that N, core CPU per stream", pick(streams, p, "cpu_pct_per_stream"), "% core",
        "FFmpeg decode, 1 thread", pick(streams, p, "ffmpeg_cpu_pct_per_stream"),
        "simulator %.0f %% of a core" % (pick(streams, p, "sim_cpu_pct") or 0))
    row("  at that N, memory per stream", pick(streams, p, "mb_per_stream"), "MiB",
        "FFmpeg decoder", pick(streams, p, "ffmpeg_mb_per_stream"))
# The live view's rows: bench_grid decodes the cells' own streams for the anchor
# in the same run (the streams benchmark's decode of its 16 streams otherwise).
ff16 = pick(streams, "BM_LiveStreams/streams:16/", "ffmpeg_cpu_pct_per_stream")
for cells, name in ((16, "BM_SixteenLiveCells"), (36, "BM_ThirtySixLiveCells")):
    anchor = pick(grid, name, "ffmpeg_cpu_percent")
    if anchor is None and cells == 16 and ff16 is not None:
        anchor = ff16 * 16
    row("live view, %d cells, CPU" % cells, pick(grid, name, "cpu_percent"), "% core",
        "FFmpeg decode of the %d streams" % cells, anchor,
        "%.1f pictures drawn/s per cell, window thread %.1f %%" %
        (pick(grid, name, "drawn_per_s_per_cell") or 0, pick(grid, name, "window_cpu_percent") or 0))
first = pick(live, "BM_LiveFirstPicture", "real_time")
row("ask -> first picture (live view)", first, "ms", "prebuffer of 4 at 25 fps + round trip",
    120 + rtt if rtt is not None else None,
    "accepted after %.1f ms, in the store after %.1f ms" %
    (pick(live, "BM_LiveFirstPicture", "ask_to_accepted_ms") or 0, pick(live, "BM_LiveFirstPicture", "ask_to_stored_ms") or 0))
restart = load("bench_restart")
wait = pick(restart, "BM_RestartToAllCellsLive", "restart_to_login_ms")
row("server restart: login -> all 16 cells live", pick(restart, "BM_RestartToAllCellsLive", "real_time"), "ms",
    "target", 1000.0, "the core's wait before it logs in again: %.1f s" % (wait / 1000) if wait else "did not run")
tree = load("bench_tree")
row("login -> 10,000 cameras in the tree", pick(tree, "BM_TenThousandCameraTree", "real_time"), "ms",
    "login -> device list (median)", pick(session, "BM_LoginToDeviceList", "median_ms"),
    "a filter pass over them: %.1f ms" % (pick(tree, "BM_TenThousandCameraTree", "filter_pass_ms") or 0))
row("accepted -> first picture (core)", pick(streams, "BM_LiveLatency", "accept_to_first_ms_median"), "ms",
    "prebuffer of 4 at 25 fps", 120.0)
row("login -> device list (median)", pick(session, "BM_LoginToDeviceList", "median_ms"), "ms",
    "loopback round trip", rtt)
row("relay latency p50", pick(relay, "BM_Relay", "latency_median_ms"), "ms", "loopback round trip p50", rtt)
row("relay latency p99", pick(relay, "BM_Relay", "latency_p99_ms"), "ms", "loopback round trip p99", rtt99)
dl = lambda key: pick(streams, "BM_Download", key)
for label, key, sim_key in (("recorded file", "core_mb_per_s", "sim_mb_per_s"),
                            ("named file", "named_mb_per_s", "sim_named_mb_per_s")):
    row("download of 1 GiB, %s" % label, dl(key), "MiB/s", "plain TCP copy", dl("tcp_mb_per_s"),
        "copy with 64 KiB socket buffers %s MiB/s; simulator alone %s MiB/s" %
        (fmt(dl("tcp64k_mb_per_s")), fmt(dl(sim_key))))
for ch in (4, 16):
    p = "BM_Playback/channels:%d/speed:1/" % ch
    cpu, drawn = pick(play, p, "cpu_percent"), pick(play, p, "drawn_per_s_per_ch")
    per = cpu * 10 / (drawn * ch) if cpu is not None and drawn else None  # ms of CPU per picture
    anchor = mpv(ch)
    row("player, %d channels, CPU per shown picture" % ch, per, "ms", "mpv, a window per channel", anchor,
        (mpv_note + "; " if anchor is None else "") + "%s, %.1f pictures drawn/s per channel" % (player_screen, drawn or 0))
for label, runs, prefix, cpu_key in (("logged-in core", streams, "BM_IdleCore", "cpu_pct"),
                                     ("live view", idle, "BM_IdleLiveView", "cpu_percent")):
    row("idle %s, wake-ups" % label, pick(runs, prefix, "wakeups_per_s"), "/s", "-", None,
        "CPU %.2f %% of a core" % (pick(runs, prefix, cpu_key) or 0))

print("Benchmarks on %d of the machine's %d cores (%s)" % (len(os.sched_getaffinity(0)), os.cpu_count(), os.uname().nodename))
print("| Figure | Value | Unit | Anchor | Anchor value | Ratio | Note |")
print("|---|---|---|---|---|---|---|")
for figure, value, unit, anchor_name, anchor, note in rows:
    ratio = "%.2fx" % (value / anchor) if value is not None and anchor else "-"
    print("| %s | %s | %s | %s | %s | %s | %s |" % (figure, fmt(value), unit, anchor_name, fmt(anchor), ratio, note))
PY
