#!/usr/bin/env python3
"""Benchmark driver behind bench/run.

Runs the built tools as users run them, as separate processes under the device
simulator (LD_PRELOAD), and writes results.md and offset-error.png. It reports
figures and holds them against the goals; it never fails on a figure. It fails
only when a measurement cannot be taken at all (a tool that does not run, an
output that cannot be parsed), so that CI notices benchmarks that broke.
"""

import argparse
import datetime
import json
import math
import os
import platform
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import simconf
import stats
import report
import lifecycle
import boot_step


# util-linux-extra installs it in /usr/sbin, which a user's PATH may lack.
HWCLOCK = shutil.which("hwclock") or shutil.which("hwclock", path="/usr/sbin:/sbin") or "hwclock"


class Target:
    """One build of the tools: the native one, or the ARMv7 one under qemu."""

    def __init__(self, key, label, build, emulator, strip):
        self.key = key
        self.label = label
        self.build = build
        self.emulator = emulator  # command prefix, empty for native
        self.strip = strip
        self.clockdrift = find_file(build, "clockdrift")
        self.fbprogress = find_file(build, "fbprogress")
        self.devsim = find_file(build, "libdevsim.so")
        self.probe = find_file(build, "bench_poll_probe")
        self.stamp = find_file(build, "bench_stamp_exec")
        self.floor = find_file(build, "bench_exec_floor")
        self.peak_rss = find_file(build, "bench_peak_rss")
        self.draw = find_file(build, "bench_draw")
        self.warm = find_file(build, "libbench_warm_paths.so")

    def complete(self):
        return all([self.clockdrift, self.fbprogress, self.devsim, self.probe])

    def command(self, argv, config=None, extra_env=None, warm=False):
        """The command line and environment that run argv under the simulator
        (with warm, the diagnostic helper preloaded after it)."""
        env = dict(os.environ)
        env["TZ"] = "UTC"
        sim_env = {}
        if config is not None:
            preload = self.devsim + (":" + self.warm if warm else "")
            sim_env = {"LD_PRELOAD": preload, "DEVSIM_CONFIG": config}
        sim_env.update(extra_env or {})
        if not self.emulator:
            env.update(sim_env)
            return list(argv), env
        # Under qemu the simulator must reach the guest only, never qemu itself.
        prefix = list(self.emulator)
        for name, value in sim_env.items():
            prefix += ["-E", f"{name}={value}"]
        return prefix + list(argv), env


def find_keeper(build):
    """The built clockdrift-keeper (a program, not the shell one a build may
    copy), or None."""
    for folder, _dirs, files in os.walk(build):
        if "clockdrift-keeper" in files and "CMakeFiles" not in folder:
            path = os.path.join(folder, "clockdrift-keeper")
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    return path
    return None


def find_file(build, name):
    for folder, _dirs, files in os.walk(build):
        if name in files and "CMakeFiles" not in folder:
            return os.path.join(folder, name)
    return None


class Run:
    """Result of one process: status, output and resource use."""

    def __init__(self, status, out, err, cpu, maxrss_kib):
        self.status = status
        self.out = out
        self.err = err
        self.cpu = cpu
        self.maxrss_kib = maxrss_kib


def run_process(cmd, env, timeout=60):
    """Runs cmd and collects its resource use with wait4 (per child, so that
    measurements may run side by side)."""
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    timer = threading.Timer(timeout, p.kill)
    timer.start()
    try:
        out = p.stdout.read()
        err = p.stderr.read()
        _pid, status, usage = os.wait4(p.pid, 0)
    finally:
        timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    p.stdout.close()
    p.stderr.close()
    return Run(p.returncode, out.decode(errors="replace"), err.decode(errors="replace"),
               usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


def check(run, what):
    if run.status != 0:
        raise SystemExit(f"bench: {what} failed with status {run.status}:\n{run.err}")
    return run


class Bench:
    def __init__(self, args):
        self.args = args
        self.root = args.root
        self.short = args.short
        # One at a time by default: a busy-polling process beside another one
        # (an emulator above all) is disturbed enough to blur the figures.
        self.jobs = args.jobs or 1
        self.work = tempfile.mkdtemp(prefix="bench-")
        self.serial = 0
        self.lock = threading.Lock()
        qemu = ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"]
        self.targets = []
        for key, label, emulator, strip in (
                ("host", "x86-64", [], "strip"),
                ("armhf", "ARMv7 (qemu-arm)", qemu, "arm-linux-gnueabihf-strip")):
            folder = os.path.join(args.builds, key)
            if os.path.isdir(folder):
                t = Target(key, label, folder, emulator, strip)
                if t.complete():
                    self.targets.append(t)
                else:
                    print(f"bench: the {key} build lacks a tool or the simulator; skipped",
                          file=sys.stderr)
        if not self.targets or self.targets[0].key != "host":
            raise SystemExit("bench: the native build is missing")
        self.host = self.targets[0]
        self.results = {"short": self.short, "targets": [t.label for t in self.targets]}

    def scratch(self, name):
        """A fresh folder for one measurement's simulator files."""
        with self.lock:
            self.serial += 1
            path = os.path.join(self.work, f"{self.serial:05d}-{name}")
        os.makedirs(path)
        return path

    def log(self, text):
        print(f"bench: {text}", file=sys.stderr, flush=True)

    # ---- the limit: one RTC_RD_TIME poll through the simulator -------------

    def poll_period(self, target):
        folder = self.scratch("poll")
        config = simconf.write(folder, simconf.realtime_clocks({"rtc0": 0.0}))
        batches = 5 if self.short else 25
        polls = 2000 if target.emulator else 20000
        cmd, env = target.command([target.probe, "polls", simconf.node(folder, "rtc0"),
                                   str(polls), str(batches)], config)
        run = check(run_process(cmd, env, timeout=120), f"poll probe ({target.label})")
        per_batch = [float(x) for x in run.out.split()]
        result = {"median_ns": stats.median(per_batch), "min_ns": min(per_batch),
                  "batches": len(per_batch), "polls_per_batch": polls}
        # The whole window from a tick to the clock read after it, the first
        # one of a process apart from the later ones.
        first, later = [], []
        processes, ticks = (2, 2) if self.short else (8, 4)
        for _ in range(processes):
            cmd, env = target.command([target.probe, "window", simconf.node(folder, "rtc0"), "0",
                                       str(ticks)], config)
            run = check(run_process(cmd, env, timeout=60), f"window probe ({target.label})")
            values = [int(x) / 1000 for x in run.out.split()]
            first.append(values[0])
            later += values[1:]
        result["window_first_us"] = stats.median(first)
        result["window_later_us"] = stats.median(later)
        result["window_later_p95_us"] = stats.percentile(later, 95)
        result["window_later_min_us"] = min(later)
        result["window_runs"] = (len(first), len(later))
        return result

    # ---- 1. offset measurement accuracy ------------------------------------

    def offset_cases(self):
        cases = simconf.OFFSET_CASES
        return cases[:2] if self.short else cases

    def one_diff(self, target, case, warm=False):
        folder = self.scratch("diff")
        config = simconf.write(folder, simconf.offset_case_clocks(case))
        cmd, env = target.command([target.clockdrift, "-diff", simconf.node(folder, "drifter"),
                                   simconf.node(folder, "master")], config, warm=warm)
        # On a loaded machine the tool may find no tick it could time (it says
        # so and fails): that run is counted and taken again, a few times.
        for _ in range(3):
            run = run_process(cmd, env)
            if run.status != 1 or "no tick could be timed" not in run.err:
                break
            with self.lock:
                self.untimed_ticks = getattr(self, "untimed_ticks", 0) + 1
        run = check(run, f"clockdrift -diff ({target.label})")
        measured = float(run.out.strip())
        return {"error_us": (measured - case["offset"]) * 1e6, "cpu_s": run.cpu,
                "polls": simconf.polls_counted(config)}

    def one_peer(self, case):
        """The peer on the same clocks: hwclock reads each clock, each reading
        is compared with the system time noted just before that hwclock
        started, and the two differences are subtracted."""
        folder = self.scratch("peer")
        config = simconf.write(folder, simconf.offset_case_clocks(case))
        against_system = []
        for name in ("drifter", "master"):
            cmd, env = self.host.command(
                [self.host.stamp, HWCLOCK, "--show", "--utc", "--noadjfile",
                 "--rtc=" + simconf.node(folder, name)], config)
            run = check(run_process(cmd, env), "hwclock --show")
            lines = run.out.split("\n")
            stamp_us = parse_stamp_us(lines[0])
            shown_us = parse_hwclock_us(lines[1])
            against_system.append(shown_us - stamp_us)
        measured_us = against_system[0] - against_system[1]
        return {"error_us": measured_us - case["offset"] * 1e6}

    def offset_accuracy(self):
        runs = 3 if self.short else 20
        cases = self.offset_cases()
        jobs = []
        for case in cases:
            for t in self.targets:
                jobs += [("ours", t, case)] * runs
            jobs += [("peer", self.host, case)] * runs
        # Diagnostic: one case again with the close and the clock call warmed.
        for t in self.targets:
            if t.warm:
                jobs += [("warm", t, cases[0])] * runs
        # In a fixed random order, so that whatever else the machine does at
        # some moment spreads over all cases and methods instead of one.
        random.Random(20261218).shuffle(jobs)
        self.log(f"offset accuracy: {len(cases)} cases, {runs} runs each, "
                 f"{len(jobs)} measurements, {self.jobs} side by side")

        def measure(job):
            kind, target, case = job
            if kind == "peer":
                return job, self.one_peer(case)
            return job, self.one_diff(target, case, warm=(kind == "warm"))

        samples = {}
        with ThreadPoolExecutor(self.jobs) as pool:
            for (kind, target, case), result in pool.map(measure, jobs):
                key = (kind, target.label, case["name"])
                samples.setdefault(key, []).append(result)
        out = {"cases": cases, "runs": runs, "series": [],
               "untimed_runs": getattr(self, "untimed_ticks", 0)}
        for (kind, label, name), results in samples.items():
            errors = [r["error_us"] for r in results]
            entry = {"kind": kind, "target": label, "case": name, "errors_us": errors,
                     "summary": stats.error_summary(errors)}
            if kind != "peer":
                entry["cpu_s"] = [r["cpu_s"] for r in results]
                entry["polls"] = [r["polls"] for r in results]
            out["series"].append(entry)
        return out

    # ---- 1b. offset measurement under a busy or stopped processor ----------

    DISTURBANCES = ("undisturbed", "busy", "stop/continue")

    def one_disturbed(self, binary, case, disturbance, cpu, rng):
        """One -diff on the given processor; with stop/continue the tool is
        stopped for 1.2 s at a random moment of its waits, as a busy device or
        a preempting hypervisor stops it."""
        folder = self.scratch("disturbed")
        config = simconf.write(folder, simconf.offset_case_clocks(case))
        cmd, env = self.host.command([binary, "-diff", simconf.node(folder, "drifter"),
                                      simconf.node(folder, "master")], config)
        p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE,
                             preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
        if disturbance == "stop/continue":
            time.sleep(rng.uniform(0.05, 1.5))
            p.send_signal(signal.SIGSTOP)
            time.sleep(1.2)
            p.send_signal(signal.SIGCONT)
        out, err = p.communicate(timeout=60)
        if p.returncode != 0:
            return {"error_us": None, "err": err.decode(errors="replace").strip()}
        return {"error_us": (float(out.decode().strip()) - case["offset"]) * 1e6}

    def disturbed_binaries(self):
        binaries = [("current", self.host.clockdrift)]
        if getattr(self.args, "before", None):
            binaries.insert(0, ("before", self.args.before))
        return binaries

    def disturbed_offsets(self, binaries):
        """-diff errors undisturbed, beside a busy process on the same
        processor, and stopped and continued during the wait, for each binary
        given (the current tool, and an earlier build when one is named)."""
        runs = 2 if self.short else 20
        cpu = max(os.sched_getaffinity(0))
        rng = random.Random(20261218)
        cases = simconf.OFFSET_CASES[:3]
        out = {"runs": runs, "cpu": cpu, "series": []}
        for label, binary in binaries:
            for disturbance in self.DISTURBANCES:
                self.log(f"disturbed offsets: {label}, {disturbance}, {runs} runs")
                busy = None
                if disturbance == "busy":
                    busy = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
                try:
                    results = [self.one_disturbed(binary, cases[i % len(cases)], disturbance,
                                                  cpu, rng) for i in range(runs)]
                finally:
                    if busy:
                        busy.kill()
                        busy.wait()
                errors = [abs(r["error_us"]) for r in results if r["error_us"] is not None]
                failed = [r["err"] for r in results if r["error_us"] is None]
                out["series"].append({
                    "binary": label, "disturbance": disturbance, "abs_errors_us": errors,
                    "failed": failed,
                    "median_us": stats.median(errors) if errors else None,
                    "p95_us": stats.percentile(errors, 95) if errors else None,
                    "max_us": max(errors) if errors else None,
                    "over_1ms": sum(1 for e in errors if e > 1000)})
        return out

    # ---- 2. drift estimate accuracy ----------------------------------------

    def one_drift(self, target, rate, interval_s):
        folder = self.scratch("drift")
        state = os.path.join(folder, "rtcsync")
        drifter = simconf.node(folder, "drifter")
        master = simconf.node(folder, "master")
        # One configuration file for both runs: the simulator keeps the clocks
        # (the drifter as the sync set it) in the state file beside it.
        anchor = int(time.time()) - interval_s - 60
        config = simconf.write(folder, simconf.drift_clocks(rate, interval_s, anchor, sync_run=True))
        cmd, env = target.command([target.clockdrift, "-w", state, "-sync", drifter, master], config)
        check(run_process(cmd, env), f"clockdrift -sync ({target.label})")
        simconf.write(folder, simconf.drift_clocks(rate, interval_s, anchor, sync_run=False))
        cmd, env = target.command([target.clockdrift, "-r", state, "-update", drifter, master], config)
        run = check(run_process(cmd, env), f"clockdrift -update ({target.label})")
        m = re.search(r"Est drift is (-?[0-9.]+) seconds per day", run.out)
        if not m:
            raise SystemExit(f"bench: no drift in the output of -update:\n{run.out}")
        line = re.search(r"time since sync = (-?\d+)", run.out)
        return {"estimate": float(m.group(1)), "since_sync": int(line.group(1)) if line else None}

    def drift_accuracy(self):
        rates = simconf.DRIFT_RATES[:1] if self.short else simconf.DRIFT_RATES
        intervals = simconf.DRIFT_INTERVALS[:1] if self.short else simconf.DRIFT_INTERVALS
        runs = 1 if self.short else 3
        jobs = [(t, r, i) for t in self.targets for r in rates for i in intervals] * runs
        random.Random(20261218).shuffle(jobs)
        self.log(f"drift accuracy: {len(jobs)} sync-and-update pairs")

        def measure(job):
            t, r, (_name, seconds) = job
            return job, self.one_drift(t, r, seconds)

        rows = {}
        with ThreadPoolExecutor(self.jobs) as pool:
            for (t, r, (iname, iseconds)), result in pool.map(measure, jobs):
                rows.setdefault((t.label, r, iname, iseconds), []).append(result)
        out = []
        for (label, rate, iname, iseconds), results in rows.items():
            estimates = [x["estimate"] for x in results]
            out.append({"target": label, "rate": rate, "interval": iname, "interval_s": iseconds,
                        "estimates": estimates, "since_sync": [x["since_sync"] for x in results]})
        return out

    # ---- 3. fbprogress per run ---------------------------------------------

    def hyperfine(self, name, cmd, env, runs):
        export = os.path.join(self.work, f"hyperfine-{name}.json")
        full = ["hyperfine", "--shell=none", "--style", "none", "--warmup", "20",
                "--runs", str(runs), "--export-json", export, shlex.join(cmd)]
        proc = subprocess.run(full, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise SystemExit(f"bench: hyperfine {name} failed:\n{proc.stderr.decode()}")
        with open(export) as f:
            result = json.load(f)["results"][0]
        times = result["times"]
        return {"median_us": stats.median(times) * 1e6, "mean_us": result["mean"] * 1e6,
                "stddev_us": result["stddev"] * 1e6, "min_us": min(times) * 1e6,
                "runs": len(times)}

    def peak_rss_kib(self, cmd, env, runs=5):
        """Largest peak RSS of a few runs, and the median of their minor page
        faults, measured by a small launcher."""
        peaks, faults = [], []
        for _ in range(runs):
            run = check(run_process([self.host.peak_rss] + cmd, env), "peak RSS")
            peak, minflt = run.out.split()[-2:]
            peaks.append(int(peak))
            faults.append(int(minflt))
        return max(peaks), stats.median(faults)

    def fbprogress_per_run(self):
        t = self.host
        runs = 50 if self.short else 1000
        out = {"runs": runs, "sizes": []}
        self.log(f"fbprogress per run: hyperfine, {runs} runs per command")
        plain_env = dict(os.environ)
        out["floor_plain"] = self.hyperfine("floor-plain", [t.floor], plain_env, runs)
        for width, height in simconf.FB_SIZES:
            folder = self.scratch(f"fb{width}x{height}")
            config = simconf.write(folder, simconf.framebuffer(width, height))
            fb = simconf.node(folder, "fb")
            cmd, env = t.command([t.fbprogress, "-fb", fb, "-col", "#00a0ff", "37", "100"], config)
            check(run_process(cmd, env), "fbprogress")  # creates the simulated memory
            floor_cmd, floor_env = t.command([t.floor], config)
            size = {"width": width, "height": height,
                    "floor_sim": self.hyperfine(f"floor-{width}", floor_cmd, floor_env, runs),
                    "fbprogress": self.hyperfine(f"fb-{width}", cmd, env, runs)}
            # The same run on an RGB565 device: colours converted, 2-byte stores.
            folder16 = self.scratch(f"fb{width}x{height}-16")
            config16 = simconf.write(folder16, simconf.framebuffer(width, height, bpp=16))
            cmd16, env16 = t.command([t.fbprogress, "-fb", simconf.node(folder16, "fb"), "-col",
                                      "#00a0ff", "37", "100"], config16)
            check(run_process(cmd16, env16), "fbprogress at 16 bits per pixel")
            size["fbprogress_16"] = self.hyperfine(f"fb16-{width}", cmd16, env16, runs)
            size["maxrss_kib"], size["minflt"] = self.peak_rss_kib(cmd, env)
            size["floor_maxrss_kib"], size["floor_minflt"] = self.peak_rss_kib(floor_cmd, floor_env)
            out["sizes"].append(size)
        return out

    def drawing(self):
        t = self.host
        if not t.draw:
            self.log("drawing benchmark not built (Google Benchmark or the drawing library missing)")
            return None
        min_time = "0.05" if self.short else "0.5"
        proc = subprocess.run([t.draw, "--benchmark_format=json", f"--benchmark_min_time={min_time}"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise SystemExit(f"bench: the drawing benchmark failed:\n{proc.stderr.decode()}")
        data = json.loads(proc.stdout)
        rows = []
        for b in data["benchmarks"]:
            rows.append({"name": b["name"], "pixels_per_s": b.get("items_per_second"),
                         "time_ns": b["real_time"] if b.get("time_unit") == "ns" else None,
                         "time_unit": b.get("time_unit"), "real_time": b["real_time"],
                         "pixels": b.get("pixels")})
        return {"rows": rows, "context": data.get("context", {})}

    # ---- 4. size and processor time ----------------------------------------

    def sizes(self):
        rows = []
        for t in self.targets:
            for tool in ("clockdrift", "fbprogress"):
                path = getattr(t, tool)
                stripped = os.path.join(self.work, f"{t.key}-{tool}.stripped")
                subprocess.run([t.strip, "-o", stripped, path], check=True)
                dynamic = subprocess.run(["readelf", "-d", path], stdout=subprocess.PIPE,
                                         check=True).stdout.decode()
                needed = re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic)
                bind_now = bool(re.search(r"\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW", dynamic))
                rows.append({"target": t.label, "tool": tool, "bytes": os.path.getsize(path),
                             "stripped": os.path.getsize(stripped), "needed": needed,
                             "bind_now": bind_now})
        return rows

    # ---- 5. the lifecycle over simulated weeks ------------------------------

    def lifecycle(self):
        t = self.targets[0]
        devsimctl = find_file(t.build, "devsimctl")
        work = os.path.join(self.work, "lifecycle")
        os.makedirs(work, exist_ok=True)
        return lifecycle.measure(self.root, t.devsim, devsimctl, t.clockdrift, work,
                                 keeper=find_keeper(t.build), short=self.short, log=self.log)

    def boot_step(self):
        t = self.targets[0]
        work = os.path.join(self.work, "boot-step")
        os.makedirs(work, exist_ok=True)
        return boot_step.measure(self.root, t.devsim, find_file(t.build, "devsimctl"), find_keeper(t.build),
                                 t.clockdrift, HWCLOCK, work, 3 if self.short else 20, log=self.log)

    # ---- everything ---------------------------------------------------------

    def machine(self):
        def first_line(cmd):
            try:
                proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                return proc.stdout.decode().strip().split("\n")[0]
            except OSError:
                return "not available"

        cpu = "unknown"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        lscpu = subprocess.run(["lscpu"], stdout=subprocess.PIPE).stdout.decode()
        hyper = re.search(r"Hypervisor vendor:\s*(\S+)", lscpu)
        commit = first_line(["git", "-C", self.root, "rev-parse", "--short=12", "HEAD"])
        # The outputs themselves (removed at the start of a run) do not count.
        dirty = [line for line in subprocess.run(
            ["git", "-C", self.root, "status", "--porcelain", "--untracked-files=no"],
            stdout=subprocess.PIPE).stdout.decode().splitlines()
            if not line.endswith(("bench/results.md", "bench/offset-error.png",
                                  "bench/lifecycle-error.png"))]
        clocksource = "unknown"
        try:
            with open("/sys/devices/system/clocksource/clocksource0/current_clocksource") as f:
                clocksource = f.read().strip()
        except OSError:
            pass
        return {
            "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "commit": commit + (" (with uncommitted changes)" if dirty else ""),
            "cpu": cpu, "cores": os.cpu_count(),
            "hypervisor": hyper.group(1) if hyper else "none",
            "kernel": platform.release(), "clocksource": clocksource,
            "os": first_line(["sh", "-c", ". /etc/os-release && echo $PRETTY_NAME"]),
            "gcc": first_line(["gcc", "--version"]),
            "qemu": first_line(["qemu-arm", "--version"]),
            "hwclock": first_line([HWCLOCK, "--version"]),
            "hyperfine": first_line(["hyperfine", "--version"]),
            "jobs": self.jobs,
            "load_start": os.getloadavg(),
        }

    def run(self):
        r = self.results
        r["machine"] = self.machine()
        r["sizes"] = self.sizes()
        self.log("poll period")
        r["poll"] = {t.label: self.poll_period(t) for t in self.targets}
        r["offset"] = self.offset_accuracy()
        r["disturbed"] = self.disturbed_offsets(self.disturbed_binaries())
        r["drift"] = self.drift_accuracy()
        r["fbprogress"] = self.fbprogress_per_run()
        r["drawing"] = self.drawing()
        r["lifecycle"] = self.lifecycle()
        r["boot_step"] = self.boot_step()
        r["machine"]["load_end"] = os.getloadavg()
        out = self.args.out
        with open(os.path.join(self.work, "results.json"), "w") as f:
            json.dump(r, f, indent=1)
        report.write_markdown(r, os.path.join(out, "results.md"), self.root)
        report.write_plot(r, os.path.join(out, "offset-error.png"), self.work)
        write_lifecycle(r, out)
        # The raw figures stay beside the build trees (bench.py --from-json
        # writes the report again from them); a short run keeps its own.
        raw = "results-short.json" if self.short else "results.json"
        shutil.copy(os.path.join(self.work, "results.json"), os.path.join(self.args.builds, raw))
        self.log(f"wrote {out}/results.md and {out}/offset-error.png")
        shutil.rmtree(self.work, ignore_errors=True)


def write_lifecycle(r, out):
    """Sections 5 and 6 after the others, and the lifecycle's plot."""
    if not r.get("lifecycle"):
        return
    with open(os.path.join(out, "results.md"), "a") as f:
        f.write("\n" + "\n".join(lifecycle.markdown(r["lifecycle"])))
        if r.get("boot_step"):
            f.write("\n" + "\n".join(boot_step.markdown(r["boot_step"])))
    lifecycle.plot(r["lifecycle"], os.path.join(out, "lifecycle-error.png"))


def keeper_again(args):
    """Sections 5 and 6 measured now, the others as an earlier run left them."""
    with open(args.keeper_again) as f:
        results = json.load(f)
    bench = Bench(args)
    results["lifecycle"] = bench.lifecycle()
    results["boot_step"] = bench.boot_step()
    machine = bench.machine()
    results["lifecycle_again"] = {"date": machine["date"], "commit": machine["commit"]}
    with open(os.path.join(args.builds, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    report.write_markdown(results, os.path.join(args.out, "results.md"), args.root)
    report.write_plot(results, os.path.join(args.out, "offset-error.png"), bench.work)
    write_lifecycle(results, args.out)
    shutil.rmtree(bench.work, ignore_errors=True)


def keeper_sections(args):
    """Sections 5 and 6 measured now and written into the results.md that
    an earlier run left in --out (its other sections kept as they are), with
    the summary's rows for them; the lifecycle's plot drawn anew."""
    path = os.path.join(args.out, "results.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    bench = Bench(args)
    if args.lifecycle_from:
        # The lifecycle of an earlier run of this mode, the boot step measured now.
        with open(args.lifecycle_from) as f:
            r = {"lifecycle": json.load(f)["lifecycle"], "boot_step": bench.boot_step()}
    else:
        r = {"lifecycle": bench.lifecycle(), "boot_step": bench.boot_step()}
    machine = bench.machine()
    head, _, _ = text.partition("\n## 5. ")
    lines = head.rstrip("\n").split("\n")
    # The summary: the keeper's rows replaced, the others kept.
    start = lines.index("## Summary: the figures against the goals")
    end = next(i for i in range(start + 4, len(lines)) if not lines[i].startswith("|"))
    rows = [line for line in lines[start:end] if not line.startswith(KEEPER_ROWS)]
    rows += [f"| {goal} | {figure} | {report.met(ok)} |" for goal, figure, ok in report.keeper_summary_rows(r)]
    lines[start:end] = rows
    note = (f"- Sections 5 and 6 (the keeper) measured again on {machine['date']} at commit "
            f"{machine['commit']}; sections 1 to 4 are from the run above (the keeper is no part of them)")
    lines = [line for line in lines if not line.startswith("- Sections 5 and 6 (the keeper) measured again")]
    date_line = next(i for i, line in enumerate(lines) if line.startswith("- Date:"))
    lines.insert(date_line + 1, note)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    write_lifecycle(r, args.out)
    with open(os.path.join(args.builds, "results-keeper.json"), "w") as f:
        json.dump(r, f, indent=1)
    shutil.rmtree(bench.work, ignore_errors=True)


# How the summary's rows for sections 5 and 6 begin.
KEEPER_ROWS = ("| clockdrift-keeper ", "| boot step ")


def parse_stamp_us(text):
    seconds, micros = text.strip().split(".")
    return int(seconds) * 1000000 + int(micros)


def parse_hwclock_us(text):
    """hwclock's ISO 8601 output, e.g. 2026-12-18 10:30:00.570443+00:00."""
    shown = datetime.datetime.fromisoformat(text.strip())
    since = shown - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    return (since.days * 86400 + since.seconds) * 1000000 + since.microseconds


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--builds", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--from-json", help="write the report again from a run's results.json")
    parser.add_argument("--before", help="an earlier clockdrift binary, measured beside the "
                        "current one in the disturbed -diff runs")
    parser.add_argument("--disturbed-only", action="store_true",
                        help="run only the disturbed -diff measurement and print its table")
    parser.add_argument("--keeper-again", metavar="RESULTS_JSON",
                        help="measure the keeper's sections (5 and 6) again and write the report with the "
                        "other sections from an earlier run's results.json")
    parser.add_argument("--keeper-sections", action="store_true",
                        help="measure the keeper's sections (5 and 6) again and write them into the "
                        "results.md in --out, the other sections as they are")
    parser.add_argument("--lifecycle-from", metavar="RESULTS_KEEPER_JSON",
                        help="with --keeper-sections: section 5 from that earlier run's figures")
    args = parser.parse_args()
    if args.keeper_sections:
        keeper_sections(args)
        return
    if args.keeper_again:
        keeper_again(args)
        return
    if args.disturbed_only:
        bench = Bench(args)
        d = bench.disturbed_offsets(bench.disturbed_binaries())
        with open(os.path.join(args.builds, "results-disturbed.json"), "w") as f:
            json.dump(d, f, indent=1)
        print(report.disturbed_section(d))
        shutil.rmtree(bench.work, ignore_errors=True)
        return
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
        work = tempfile.mkdtemp(prefix="bench-")
        report.write_markdown(results, os.path.join(args.out, "results.md"), args.root)
        report.write_plot(results, os.path.join(args.out, "offset-error.png"), work)
        write_lifecycle(results, args.out)
        shutil.rmtree(work, ignore_errors=True)
        return
    for name in ("results.md", "offset-error.png", "lifecycle-error.png"):
        try:
            os.remove(os.path.join(args.out, name))
        except FileNotFoundError:
            pass
    Bench(args).run()


if __name__ == "__main__":
    main()
