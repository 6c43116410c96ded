"""Writes results.md and offset-error.png from the measured figures."""

import bisect
import math
import os
import subprocess

import boot_step
import lifecycle
import stats

POLL_GOAL_FACTOR = 3      # -diff median error within three poll periods
PEER_GOAL_FACTOR = 10     # ... and at least ten times smaller than the peer's
FLOOR_GOAL_RATIO = 1.2    # fbprogress within 1.2 x the exec floor at 800 x 480
SIZE_GOAL_BYTES = 16 * 1024


def us(value, digits=2):
    return f"{value:.{digits}f}"


def keeper_summary_rows(r):
    """The keeper's goals (sections 5 and 6), as those sections judge them."""
    rows = lifecycle.summary_rows(r["lifecycle"]) if r.get("lifecycle") else []
    return rows + (boot_step.summary_rows(r["boot_step"]) if r.get("boot_step") else [])


def met(ok):
    return "yes" if ok else "**no**"


def series(results, kind, target):
    return [s for s in results["offset"]["series"] if s["kind"] == kind and s["target"] == target]


def pooled(results, kind, target):
    errors = [e for s in series(results, kind, target) for e in s["errors_us"]]
    return errors, (stats.error_summary(errors) if errors else None)


def write_markdown(r, path, root):
    m = r["machine"]
    host = r["targets"][0]
    lines = []
    add = lines.append
    add("# Benchmark results")
    add("")
    add("Written by `bench/run`" + (" in its short mode (a few runs each: a smoke test, "
                                     "not figures to read)." if r["short"] else "."))
    add("")
    add(f"- Machine: {m['cpu']}, {m['cores']} cores, hypervisor {m['hypervisor']}, "
        f"Linux {m['kernel']} (clock source {m['clocksource']}), {m['os']}")
    add(f"- Date: {m['date']}; commit {m['commit']}")
    again = r.get("lifecycle_again")
    if again:
        add(f"- Sections 5 and 6 (the keeper) measured again on {again['date']} at commit {again['commit']}; "
            "sections 1 to 4 are from the run above (the keeper is no part of them)")
    add(f"- Tools: {m['gcc']}; {m['qemu']}; {m['hwclock']}; {m['hyperfine']}")
    add(f"- Measurements run {m['jobs']} at a time (each process busy-polls one core); load average "
        f"{m['load_start'][0]:.1f} at the start and {m['load_end'][0]:.1f} at the end (other work "
        "on the machine disturbs the figures: a measured window that the scheduler interrupts "
        "comes out late).")
    add("")

    poll = r["poll"]
    ours_host, ours_host_s = pooled(r, "ours", host)
    peer, peer_s = pooled(r, "peer", host)
    fb = r["fbprogress"]
    small = next(s for s in fb["sizes"] if s["width"] == 800)

    add("## Summary: the figures against the goals")
    add("")
    add("| goal | figure | met |")
    add("|---|---|---|")
    limit = POLL_GOAL_FACTOR * poll[host]["median_ns"] / 1000
    add(f"| `-diff` median error within three poll periods (x86-64) | "
        f"{us(ours_host_s['median_abs'])} µs against 3 × {us(poll[host]['median_ns'] / 1000, 3)} µs "
        f"= {us(limit, 3)} µs | {met(ours_host_s['median_abs'] <= limit)} |")
    factor = peer_s["median_abs"] / max(ours_host_s["median_abs"], 1e-9)
    add(f"| `-diff` median error at least 10 × smaller than the hwclock peer's (x86-64) | "
        f"{us(ours_host_s['median_abs'])} µs against {us(peer_s['median_abs'], 1)} µs: "
        f"{factor:.0f} × smaller | {met(factor >= PEER_GOAL_FACTOR)} |")
    ratio_sim = small["fbprogress"]["median_us"] / small["floor_sim"]["median_us"]
    add(f"| fbprogress within 1.2 × the exec floor at 800 × 480 | "
        f"{us(small['fbprogress']['median_us'], 0)} µs against {us(small['floor_sim']['median_us'], 0)} µs "
        f"(floor run the same way, under the simulator): {ratio_sim:.3f} × | "
        f"{met(ratio_sim <= FLOOR_GOAL_RATIO)} |")
    for s in (r.get("disturbed") or {}).get("series", []):
        if s["binary"] == "current" and s["disturbance"] != "undisturbed":
            worst = "–" if s["max_us"] is None else f"{s['max_us']:.0f} µs"
            add(f"| `-diff` {s['disturbance']}: no run off by more than 1 ms (x86-64) | largest "
                f"error {worst}, {s['over_1ms']} over 1 ms, {len(s['failed'])} failed of "
                f"{len(s['abs_errors_us']) + len(s['failed'])} | {met(s['over_1ms'] == 0)} |")
    for row in r["sizes"]:
        if row["target"] != host:
            add(f"| stripped {row['tool']} for {row['target'].split(' ')[0]} ≤ 16 KiB | "
                f"{row['stripped']} bytes ({row['stripped'] / 1024:.1f} KiB) | "
                f"{met(row['stripped'] <= SIZE_GOAL_BYTES)} |")
    for goal, figure, ok in keeper_summary_rows(r):
        add(f"| {goal} | {figure} | {met(ok)} |")
    add("")

    # ---- 1 -----------------------------------------------------------------
    add("## 1. Offset measurement accuracy in real time")
    add("")
    add("The device simulator in real-time mode (`clock real`): each simulated RTC shows the "
        "whole seconds of the system clock plus a fixed phase, so the true offset between the "
        "drifter and the master is the difference of their phases. For each case "
        f"{r['offset']['runs']} runs of `clockdrift -diff DRIFTER MASTER`, each a fresh process; "
        "the error is the printed offset minus the true one. Figures are of the size of the "
        "error (median, 95th percentile by nearest rank, maximum); the bias is the median of the "
        "signed error.")
    add("")
    add("**The peer** is what a user without this tool would do on the same simulated clocks: "
        "note the system time, run `hwclock --show --utc --noadjfile --rtc=DRIFTER` (which prints "
        "the clock's time with a fraction), do the same for the master, and subtract the two "
        "differences: (drifter shown − system time noted) − (master shown − system time noted). "
        "To be fair to it the system time is read by a tiny helper (`bench_stamp_exec`) that reads "
        "the clock with `gettimeofday` and then execs hwclock in the same process, so no fork and "
        "no shell stand between the note and hwclock's start; hwclock busy-waits for the tick "
        "itself (the simulator rejects `RTC_UIE_ON` with ENOTTY) and reports the time the clock "
        "had when hwclock started.")
    add("")
    add("**The limit** is one `RTC_RD_TIME` poll through the same simulator, measured by "
        "`bench_poll_probe` (the ioctl in a tight loop on a simulated node, batches of many "
        "polls timed on the monotonic clock, the median batch): a tick is seen up to one poll "
        "after it happens, so an ideal measurement is off by about one poll period.")
    add("")
    add("| build | one poll (median) | fastest batch | three polls | tick to clock read, "
        "first of a process | tick to clock read, later (median / min / p95) |")
    add("|---|---|---|---|---|---|")
    for label, p in poll.items():
        add(f"| {label} | {us(p['median_ns'], 0)} ns | {us(p['min_ns'], 0)} ns | "
            f"{us(3 * p['median_ns'] / 1000, 3)} µs | {us(p['window_first_us'], 1)} µs | "
            f"{us(p['window_later_us'], 1)} / {us(p['window_later_min_us'], 1)} / "
            f"{us(p['window_later_p95_us'], 1)} µs |")
    add("")
    add("The last two columns time the whole window that lies between a tick and the wall-clock "
        "read of the measurement, as the tool runs it: the poll that sees the tick, the close of "
        "the device, the clock call (`bench_poll_probe window`, against the simulated tick "
        f"instant; {poll[host]['window_runs'][0]} processes, the first tick of each apart from "
        "the later ones). An offset is the difference of two such windows.")
    add("")
    add("All cases together (µs):")
    add("")
    add("| build | method | runs | median | p95 | max | bias | spread |")
    add("|---|---|---|---|---|---|---|---|")
    rows = [(label, "clockdrift -diff", "ours", 2) for label in r["targets"]]
    rows.append((host, "hwclock peer", "peer", 1))
    for label, method, kind, d in rows:
        _e, s = pooled(r, kind, label)
        add(f"| {label} | {method} | {s['n']} | {us(s['median_abs'], d)} | {us(s['p95_abs'], d)} | "
            f"{us(s['max_abs'], d)} | {us(s['bias'], d)} | {us(s['spread_p95'], d)} |")
    add("")
    add("Spread: the 95th percentile of the distance from the bias, i.e. the error left once the "
        "constant part is taken away.")
    add("")
    warm = [(label, pooled(r, "warm", label)[1]) for label in r["targets"]]
    warm = [(label, s) for label, s in warm if s]
    if warm:
        case = next(c for c in r["offset"]["cases"]
                    if any(x["case"] == c["name"] for x in series(r, "warm", warm[0][0])))
        add(f"Diagnostic, case {case['name']}: the same runs with a helper preloaded after the "
            "simulator (`libbench_warm_paths.so`, never part of the tools) that runs one close "
            "and one wall-clock read when the process starts, so that the code of the "
            "first timed window is no longer run for the first time there (µs):")
        add("")
        add("| build | as shipped: median / bias / spread | close and clock call warmed: "
            "median / bias / spread |")
        add("|---|---|---|")
        for label, s in warm:
            plain = next(x["summary"] for x in series(r, "ours", label) if x["case"] == case["name"])
            add(f"| {label} | {us(plain['median_abs'])} / {us(plain['bias'])} / "
                f"{us(plain['spread_p95'])} | {us(s['median_abs'])} / {us(s['bias'])} / "
                f"{us(s['spread_p95'])} |")
        add("")
    add("Per case, median / p95 / max of the error size (µs):")
    add("")
    header = "| true offset | master phase | " + " | ".join(
        f"{label} -diff" for label in r["targets"]) + f" | {host} hwclock peer |"
    add(header)
    add("|---|---|" + "---|" * (len(r["targets"]) + 1))
    for case in r["offset"]["cases"]:
        cells = []
        for kind, label in [("ours", t) for t in r["targets"]] + [("peer", host)]:
            s = next((x["summary"] for x in series(r, kind, label) if x["case"] == case["name"]), None)
            d = 1 if kind == "peer" else 2
            cells.append(f"{us(s['median_abs'], d)} / {us(s['p95_abs'], d)} / {us(s['max_abs'], d)}"
                         if s else "–")
        add(f"| {case['name']} | {case['master_phase']:.2f} s | " + " | ".join(cells) + " |")
    add("")
    add("The plot: the size of the error of every run on one logarithmic scale for all panels, "
        "each bar split into runs that measured above and below the true offset, the red line "
        "one poll period of that build (the limit).")
    add("")
    add("![Offset error distribution](offset-error.png)")
    add("")
    if r.get("disturbed"):
        add(disturbed_section(r["disturbed"]))

    # ---- 2 -----------------------------------------------------------------
    add("## 2. Drift estimate accuracy")
    add("")
    add("A master following the system clock and a drifter gaining a known rate "
        "(the simulator's `rate`, seconds per day against the system clock). "
        "`clockdrift -w STATE -sync` runs with the whole simulated world shifted into the past "
        "by the interval (the simulator's `clock real shift=-SECONDS`: the system time the tool "
        "reads and both clocks), then `clockdrift -r STATE -update` runs in the present: since the "
        "sync the drifter has gained the rate times the interval, and every clock has moved on by "
        "the interval (plus the few seconds between the two runs). Error = estimate − truth; "
        "1 s/day = 11.574 ppm.")
    add("")
    add("| build | true drift (s/day) | interval | time since sync (s) | estimate (s/day) | "
        "error (s/day) | error (ppm) | relative error |")
    add("|---|---|---|---|---|---|---|---|")
    order = {label: i for i, label in enumerate(r["targets"])}
    rows = sorted(r["drift"], key=lambda x: (order[x["target"]], -x["rate"], x["interval_s"]))
    for row in rows:
        est = stats.median(row["estimates"])
        err = est - row["rate"]
        since = [x for x in row["since_sync"] if x is not None]
        add(f"| {row['target']} | {row['rate']:+g} | {row['interval']} | "
            f"{stats.median(since) if since else '–'} | {est:+.6f} | {err:+.6f} | "
            f"{err / 86400 * 1e6:+.4f} | {abs(err / row['rate']) * 100:.3f} % |")
    add("")
    add(f"Each row is the median of {len(r['drift'][0]['estimates'])} sync-and-update pairs.")
    add("")

    # ---- 3 -----------------------------------------------------------------
    add("## 3. fbprogress per run")
    add("")
    add(f"Wall time per run with hyperfine (`--shell=none`, 20 warm-up runs, {fb['runs']} runs, "
        "median), fbprogress drawing 37/100 into a simulated framebuffer, beside the exec floor: "
        "`bench_exec_floor`, a dynamically linked C program whose `main` returns 0, linked with "
        "immediate binding like the tools. fbprogress needs the simulator preloaded for its "
        "framebuffer, so the floor is run the same way (same preload, same configuration) as well "
        "as plainly.")
    add("")
    add("| screen | exec floor, plain | exec floor, under the simulator | fbprogress | "
        "fbprogress, 16 bits per pixel | "
        "ratio to the floor under the simulator | peak RSS of one run | peak RSS of the floor | "
        "minor page faults, fbprogress / floor |")
    add("|---|---|---|---|---|---|---|---|---|")
    for s in fb["sizes"]:
        at16 = s.get("fbprogress_16")
        add(f"| {s['width']} × {s['height']} | {us(fb['floor_plain']['median_us'], 0)} µs | "
            f"{us(s['floor_sim']['median_us'], 0)} µs | {us(s['fbprogress']['median_us'], 0)} µs | "
            f"{us(at16['median_us'], 0) + ' µs' if at16 else '–'} | "
            f"{s['fbprogress']['median_us'] / s['floor_sim']['median_us']:.3f} | "
            f"{s['maxrss_kib']} KiB | {s['floor_maxrss_kib']} KiB | "
            f"{s.get('minflt', 0):.0f} / {s.get('floor_minflt', 0):.0f} |")
    add("")
    if r["drawing"]:
        add("The drawing alone, in-process (Google Benchmark, `bench_draw`: the bar drawn "
            "into a plain buffer of the screen's size, 37/100; 32 bits per pixel through "
            "`draw_progress_bar`, 16 and 24 through `draw_progress_bar_on`):")
        add("")
        add("| screen | bits per pixel | pixels written per drawing | time per drawing | "
            "pixels per second |")
        add("|---|---|---|---|---|")
        for row in r["drawing"]["rows"]:
            size = row["name"].split("/")[1:4]
            bpp = size[2] if len(size) > 2 else "32"
            add(f"| {size[0]} × {size[1]} | {bpp} | {row['pixels']:.0f} | "
                f"{row['real_time']:.2f} µs | {row['pixels_per_s'] / 1e9:.2f} × 10⁹ |")
        add("")

    # ---- 4 -----------------------------------------------------------------
    add("## 4. Size and processor time")
    add("")
    add("| build | tool | file | stripped | ≤ 16 KiB | NEEDED | immediate binding (BIND_NOW) |")
    add("|---|---|---|---|---|---|---|")
    for row in r["sizes"]:
        add(f"| {row['target']} | {row['tool']} | {row['bytes']} bytes | {row['stripped']} bytes "
            f"({row['stripped'] / 1024:.1f} KiB) | "
            f"{met(row['stripped'] <= SIZE_GOAL_BYTES) if row['target'] != r['targets'][0] else '(goal for ARMv7 only)'} | "
            f"{', '.join(row['needed'])} | {'yes' if row['bind_now'] else '**no**'} |")
    add("")
    add("Processor time (user + system) of one `clockdrift -diff`, from the runs of part 1 "
        "(the two busy waits dominate it by design: each polls until its clock's next tick):")
    add("")
    add("| build | median | min | max | polls per run (median) | processor time per poll |")
    add("|---|---|---|---|---|---|")
    for label in r["targets"]:
        runs = [(c, p) for s in series(r, "ours", label) for c, p in zip(s["cpu_s"], s["polls"])]
        cpu = [c for c, _p in runs]
        per_poll = [c / p * 1e9 for c, p in runs if p]
        polls = [p for _c, p in runs if p]
        add(f"| {label} | {stats.median(cpu):.3f} s | {min(cpu):.3f} s | {max(cpu):.3f} s | "
            f"{stats.median(polls) if polls else 0:.0f} | "
            f"{stats.median(per_poll) if per_poll else 0:.0f} ns |")
    add("")
    add("The polls are the `RTC_RD_TIME` calls the simulator counted in each run; processor "
        "time per poll is the tool's own loop (the ioctl through the simulator and the "
        "monotonic-clock check of the bounded wait), the figure to set beside the probe's "
        "bare poll in part 1.")
    add("")

    # Why the figures are what they are: written by hand in bench/notes.md,
    # linked rather than copied so that the reasoning lives in one place.
    notes = os.path.join(root, "bench", "notes.md")
    if os.path.exists(notes) and not r["short"]:
        link = os.path.relpath(notes, os.path.dirname(os.path.abspath(path)))
        add(f"Why the figures are what they are: [{os.path.basename(notes)}]({link}).")
        add("")
    with open(path, "w") as f:
        f.write("\n".join(lines))


def panel_title(kind, label, host):
    if kind == "peer":
        return f"hwclock peer on {label} (the host)"
    if label == host:
        return f"clockdrift -diff on {label} (the host)"
    return f"clockdrift -diff, {label.split(' ')[0]} build run under the qemu-arm emulator on the host (not a device)"


def log_bins(panels):
    """Edges of bins of |error| on a log scale shared by every panel, from
    below the fastest poll to above the largest error: nothing is cut off."""
    smallest = min(poll_ns / 1000 for _t, _e, poll_ns in panels)
    largest = max(max((abs(e) for e in errors), default=1.0) for _t, errors, _p in panels)
    low = 10 ** math.floor(math.log10(smallest / 2))
    high = 10 ** math.ceil(math.log10(max(largest, smallest) * 1.01))
    per_decade = 5
    count = round(math.log10(high / low) * per_decade)
    return [low * 10 ** (i / per_decade) for i in range(count + 1)]


def binned(errors, edges):
    """Per bin: the share of runs (%) off below the truth, exactly right (at
    the printed resolution) and off above it. An error smaller than the first
    edge counts in the first bin."""
    shares = [[0, 0, 0] for _ in edges[1:]]
    for e in errors:
        size = max(abs(e), edges[0])
        i = min(bisect.bisect_right(edges, size) - 1, len(edges) - 2)
        shares[i][0 if e < 0 else 1 if e == 0 else 2] += 1
    n = max(len(errors), 1)
    return [tuple(c * 100 / n for c in counts) for counts in shares]


def write_plot(r, path, work):
    """Histograms of the size of the error on one logarithmic scale for every
    panel (the builds of -diff and the peer measure the same thing), each bar
    split into runs below and above the true offset, the share of runs on one
    scale too, and one poll period marked in each panel."""
    host = r["targets"][0]
    panels = [(panel_title("ours", label, host), pooled(r, "ours", label)[0], r["poll"][label]["median_ns"])
              for label in r["targets"]]
    panels.append((panel_title("peer", host, host), pooled(r, "peer", host)[0], r["poll"][host]["median_ns"]))
    edges = log_bins(panels)
    tables = [binned(errors, edges) for _t, errors, _p in panels]
    top = max(sum(shares) for table in tables for shares in table) * 1.15
    script = [
        "set encoding utf8",
        f"set terminal pngcairo size 900,{250 * len(panels) + 60} font 'sans,10'",
        f"set output '{path}'",
        f"set multiplot layout {len(panels)},1 title 'Size of the error of the measured offset "
        "(measured minus true), all cases, every panel on the same scales'",
        "set logscale x",
        f"set xrange [{edges[0]}:{edges[-1]}]",
        f"set yrange [0:{top:.3f}]",
        "set format x '%g'",
        f"set xlabel '|error| (µs), logarithmic; an error of 0 (at the printed µs) in the first bin'",
        "set ylabel 'share of runs (%)'",
        "set grid xtics ytics",
        "set key top left",
        "set style fill solid 0.7 border lc rgb '#404040'",
    ]
    for i, ((title, errors, poll_ns), table) in enumerate(zip(panels, tables)):
        data = os.path.join(work, f"errors-{i}.dat")
        with open(data, "w") as f:
            for (low, high), (below, exact, above) in zip(zip(edges, edges[1:]), table):
                f.write(f"{low:.6g} {high:.6g} {exact:.4f} {exact + below:.4f} {exact + below + above:.4f}\n")
        poll_us = poll_ns / 1000
        median = stats.median([abs(e) for e in errors]) if errors else 0.0
        script += [
            f"set title '{title}: median |error| {median:.2f} µs, {len(errors)} runs'",
            "unset arrow",
            "unset label",
            f"set arrow from {poll_us}, graph 0 to {poll_us}, graph 1 nohead dt 2 lw 2 lc rgb 'red'",
            f"set label 'one poll, {poll_ns:.0f} ns' at {poll_us}, graph 0.6 offset 0.5,0 "
            "tc rgb 'red'",
            f"plot '{data}' using (sqrt($1*$2)):(0):1:2:4:5 with boxxyerror lc rgb '#e08030' "
            "title 'measured above the truth', "
            f"'' using (sqrt($1*$2)):(0):1:2:3:4 with boxxyerror lc rgb '#3070b0' "
            "title 'measured below the truth', "
            f"'' using (sqrt($1*$2)):(0):1:2:(0):3 with boxxyerror lc rgb '#909090' "
            "title 'exactly right'",
        ]
    script.append("unset multiplot")
    gp = os.path.join(work, "plot.gp")
    with open(gp, "w") as f:
        f.write("\n".join(script) + "\n")
    subprocess.run(["gnuplot", gp], check=True)


def disturbed_section(d):
    """-diff beside a busy process on the same processor, and stopped and
    continued during the wait (bench.py's disturbed_offsets)."""
    lines = ["### 1b. Offset under a busy or stopped processor", "",
             f"{d['runs']} runs of `clockdrift -diff` per row (the first three offset cases in "
             f"turn), each pinned to processor {d['cpu']}: undisturbed; beside a busy process "
             "pinned to the same processor; stopped (SIGSTOP) for 1.2 s at a random moment "
             "0.05 to 1.5 s into the run, then continued. Absolute error of the printed offset "
             "(µs); a run that failed printed no offset.", "",
             "| build | disturbance | median | p95 | max | off by > 1 ms | runs that failed |",
             "|---|---|---|---|---|---|---|"]
    for s in d["series"]:
        cells = ["–" if s[k] is None else f"{s[k]:.0f}" for k in ("median_us", "p95_us", "max_us")]
        lines.append(f"| {s['binary']} | {s['disturbance']} | " + " | ".join(cells) +
                     f" | {s['over_1ms']} | {len(s['failed'])} |")
    return "\n".join(lines) + "\n"
