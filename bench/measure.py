#!/usr/bin/python3
"""Measures the shell against the floor program on fresh virtual displays.

Every run starts its own Xvfb and openbox, runs one program in it and watches it with
brevix-probe; the programs take turns, so that load from elsewhere on the machine falls on
both alike. Figures are medians over the runs, with their range, and the shell's ratio to the
floor measured in the same invocation. Nothing here judges the figures: the script fails only
when it cannot measure (a window that never appears, a program that will not start).

Only the standard library of Debian's python3 is used.
"""

import argparse
import json
import os
import platform
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The demo backend's page background, which the probe waits for in the main window.
MAIN_PAGE_COLOUR = "dcefe3"
MAIN_WIDTH, MAIN_HEIGHT = 1360, 880
WINDOW_TIMEOUT_S = 120  # far beyond any sane start, short of hanging the CI for ever
CLOSE_TIMEOUT_S = 60
BACKEND_COMM = "velmar-backend"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# The floor as it is, and the floor with compositing switched off for the whole engine: the
# least that the engine itself costs to show the page in software, as the splash draws it.
FLOORS = {"floor": {}, "software floor": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}}
# What puts the shells in one drawing mode whatever the machine has, through the switches the
# shell's decision heeds: Mesa's software path, or the engine's compositing left on by the user.
FORCED_MODES = {"software": {"LIBGL_ALWAYS_SOFTWARE": "1"},
                "composited": {"WEBKIT_DISABLE_COMPOSITING_MODE": "0"}}
# Mesa's software rasteriser names its threads so; a GPU driver has none of them.
RASTERISER_THREAD_PREFIX = "llvmpipe"


class BenchError(Exception):
    """The benchmark could not measure something; its figures would be meaningless."""


def ms_between(start_ns, end_ns):
    return (end_ns - start_ns) / 1e6


# ---------------------------------------------------------------------------------------
# Processes as /proc shows them


def read_stat(pid):
    """(ppid, state, cpu ticks) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name may hold blanks and parentheses; the fields start after the last ')'.
    fields = text[text.rindex(")") + 2 :].split()
    return int(fields[1]), fields[0], int(fields[11]) + int(fields[12])


def process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat is not None:
                table[int(entry)] = stat
    return table


def tree_of(root):
    """The live processes of root's tree: root and every descendant, zombies left out."""
    table = process_table()
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        if pid in table and table[pid][1] not in ("Z", "X"):
            found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def comm_of(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def is_gone(pid):
    stat = read_stat(pid)
    return stat is None or stat[1] in ("Z", "X")


def tree_pss_kib(root):
    total = 0
    for pid in tree_of(root):
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
                    break
        except OSError:
            pass  # ended meanwhile
    return total


def tree_cpu_ticks(root):
    ticks = {}
    for pid in tree_of(root):
        stat = read_stat(pid)
        if stat is not None:
            ticks[pid] = stat[2]
    return ticks


def tree_cpu_ms_over(root, seconds):
    before = tree_cpu_ticks(root)
    time.sleep(seconds)
    after = tree_cpu_ticks(root)
    # A process born meanwhile counts whole; one that ended meanwhile is lost, which a
    # waiting splash does not do.
    ticks = sum(value - before.get(pid, 0) for pid, value in after.items())
    return ticks * 1000.0 / CLOCK_TICKS


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            names.append(Path(f"/proc/{pid}/task/{task}/comm").read_text().strip())
        except OSError:
            pass  # ended meanwhile
    return names


def status_fields(pid, names):
    values = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, rest = line.partition(":")
        if key in names:
            values[key] = int(rest.split()[0])
    return values


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        return listener.getsockname()[1]


# ---------------------------------------------------------------------------------------
# A virtual display and the programs in it


class Session:
    """One fresh Xvfb with openbox, a private home, and the programs started in it."""

    def __init__(self, work_root):
        self.dir = Path(tempfile.mkdtemp(prefix="run-", dir=work_root))
        self.processes = []
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=open(self.dir / "xvfb.log", "wb"), start_new_session=True)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(16)
                if not chunk:
                    raise BenchError("Xvfb did not start: " + (self.dir / "xvfb.log").read_text())
                number += chunk
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ)
        for name in ("home", "config", "cache", "data"):
            (self.dir / name).mkdir()
        self.env.update(DISPLAY=self.display, HOME=str(self.dir / "home"),
                        XDG_CONFIG_HOME=str(self.dir / "config"),
                        XDG_CACHE_HOME=str(self.dir / "cache"),
                        XDG_DATA_HOME=str(self.dir / "data"))
        self.env.pop("SESSION_MANAGER", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        # The drawing mode is the machine's, or what --force-mode gives the shells alone.
        for switch in (*FORCED_MODES["software"], *FORCED_MODES["composited"],
                       "WEBKIT_FORCE_COMPOSITING_MODE"):
            self.env.pop(switch, None)
        self.window_manager = self.start(["openbox", "--sm-disable"], "openbox")
        self.probe_command(["wm"], timeout=30)

    def start(self, command, log_name, extra_env=None, stdout=None):
        env = dict(self.env)
        env.update(extra_env or {})
        process = subprocess.Popen(
            command, env=env, stdin=subprocess.DEVNULL,
            stdout=stdout if stdout is not None else open(self.dir / f"{log_name}.out", "wb"),
            stderr=open(self.dir / f"{log_name}.err", "wb"), start_new_session=True)
        self.processes.append(process)
        return process

    def probe_command(self, arguments, timeout):
        result = subprocess.run([PROBE] + arguments, env=self.env, capture_output=True,
                                timeout=timeout, check=False)
        if result.returncode != 0:
            raise BenchError(f"brevix-probe {' '.join(arguments)} failed "
                             f"({result.returncode}): {result.stderr.decode().strip()}")
        text = result.stdout.decode().strip()
        return json.loads(text) if text else {}

    def probe_async(self, arguments):
        return subprocess.Popen([PROBE] + arguments, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    @staticmethod
    def probe_result(process, what):
        out, err = process.communicate(timeout=WINDOW_TIMEOUT_S + 30)
        if process.returncode != 0:
            raise BenchError(f"{what}: brevix-probe failed ({process.returncode}): "
                             f"{err.decode().strip()}")
        return json.loads(out.decode())

    def close(self):
        # Every process of ours, and whatever they started, in reverse order of start.
        for process in reversed(self.processes + [self.server]):
            stragglers = tree_of(process.pid)
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            for pid in stragglers:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


# ---------------------------------------------------------------------------------------
# What is measured


def splash_run(program, quick):
    """Launch to mapped and to painted, then PSS, CPU while waiting and the spinner's rate.

    `program` is "floor", "software floor", or the name of a shell in SHELLS."""
    with Session(WORK) as session:
        watcher = session.probe_async(["splash", "--timeout-ms", str(WINDOW_TIMEOUT_S * 1000)])
        time.sleep(0.05)  # the probe has its display connection before the clock starts
        launched_ns = time.monotonic_ns()
        if program in FLOORS:
            process = session.start([FLOOR, str(PAGE)], "floor", FLOORS[program])
        else:
            # A backend that never listens keeps the splash up for the whole measurement.
            process = session.start([SHELLS[program]], "shell",
                                    {"BREVIX_DEMO_LISTEN_DELAY_MS": "3600000", **SHELL_ENV})
        seen = session.probe_result(watcher, f"{program} splash")
        figures = {
            "mapped_ms": ms_between(launched_ns, seen["mapped_ns"]),
            "painted_ms": ms_between(launched_ns, seen["painted_ns"]),
        }
        time.sleep(max(0.0, seen["painted_ns"] / 1e9 + 2.0 - time.monotonic()))
        figures["pss_mib"] = tree_pss_kib(process.pid) / 1024.0
        # The program's own process: the one that sets up GL, or not, for its windows.
        threads = thread_names(process.pid)
        figures["threads"] = len(threads)
        figures["rasteriser_threads"] = sum(
            name.startswith(RASTERISER_THREAD_PREFIX) for name in threads)
        figures["processes"] = len(tree_of(process.pid))
        figures["cpu_ms_per_5s"] = tree_cpu_ms_over(process.pid, 2.0 if quick else 5.0) * (
            2.5 if quick else 1.0)
        rate = session.probe_command(["fps", "--window", str(seen["window"]), "--seconds",
                                      "1" if quick else "2"], timeout=30)
        figures["spinner_fps"] = rate["fps"]
        if process.poll() is not None:
            raise BenchError(f"{program} ended during the splash measurement")
        return figures


def health_ok_ns(record_path):
    """The first moment the demo backend answered /health with 200, or None."""
    try:
        lines = record_path.read_text(errors="replace").splitlines()
    except OSError:
        return None
    for line in lines:
        fields = line.split("\t")
        if len(fields) == 3 and fields[1] == "health-ok":
            return int(fields[2])
    return None


def shell_main_run(shell, listen_delay_ms, descendants):
    """Backend ready to main window painted, then main window closed to everything gone."""
    with Session(WORK) as session:
        record = session.dir / "backend.record"
        watcher = session.probe_async(["page", "--width", str(MAIN_WIDTH), "--height",
                                       str(MAIN_HEIGHT), "--colour", MAIN_PAGE_COLOUR,
                                       "--timeout-ms", str(WINDOW_TIMEOUT_S * 1000)])
        time.sleep(0.05)
        process = session.start([SHELLS[shell]], "shell", {
            "BREVIX_DEMO_LISTEN_DELAY_MS": str(listen_delay_ms),
            "BREVIX_DEMO_SPAWN": str(descendants),
            "BREVIX_DEMO_RECORD": str(record),
            **SHELL_ENV,
        })
        seen = session.probe_result(watcher, "shell main window")
        answered_ns = health_ok_ns(record)
        if answered_ns is None:
            raise BenchError("the demo backend recorded no 200 answer to /health")
        figures = {"handover_ms": ms_between(answered_ns, seen["painted_ns"])}

        time.sleep(1.0)  # the splash closed and the page settled
        backend = [pid for pid in tree_of(process.pid) if comm_of(pid) == BACKEND_COMM]
        if len(backend) != 1:
            raise BenchError(f"expected one backend process, found {len(backend)}")
        backend_tree = tree_of(backend[0])
        if len(backend_tree) != descendants + 1:
            raise BenchError(f"expected {descendants + 1} backend processes, "
                             f"found {len(backend_tree)}")
        asked = session.probe_command(["close", "--window", str(seen["window"])], timeout=30)
        requested_ns = asked["requested_ns"]
        shell_exit_ns = tree_gone_ns = None
        give_up = time.monotonic() + CLOSE_TIMEOUT_S
        while (shell_exit_ns is None or tree_gone_ns is None) and time.monotonic() < give_up:
            now = time.monotonic_ns()
            if shell_exit_ns is None and process.poll() is not None:
                shell_exit_ns = now
            if tree_gone_ns is None and all(is_gone(pid) for pid in backend_tree):
                tree_gone_ns = now
            time.sleep(0.001)
        if shell_exit_ns is None or tree_gone_ns is None:
            raise BenchError(f"{CLOSE_TIMEOUT_S} s after the close: shell ended "
                             f"{shell_exit_ns is not None}, backend tree gone "
                             f"{tree_gone_ns is not None}")
        figures.update(close_tree_gone_ms=ms_between(requested_ns, tree_gone_ns),
                       close_shell_exited_ms=ms_between(requested_ns, shell_exit_ns),
                       close_all_gone_ms=ms_between(requested_ns, max(shell_exit_ns,
                                                                      tree_gone_ns)),
                       exit_status=process.returncode)
        return figures


def floor_second_view_run(floor_name):
    """How long a floor takes to paint a second web view on the demo backend's page."""
    with Session(WORK) as session:
        port = free_port()
        session.start([DEMO_BACKEND, str(port)], "backend")
        watcher = session.probe_async(["page", "--width", str(MAIN_WIDTH), "--height",
                                       str(MAIN_HEIGHT), "--colour", MAIN_PAGE_COLOUR,
                                       "--timeout-ms", str(WINDOW_TIMEOUT_S * 1000)])
        floor = session.start([FLOOR, str(PAGE), "--second-view", f"http://127.0.0.1:{port}/",
                               "--after-ms", "2500"], "floor", FLOORS[floor_name],
                              stdout=subprocess.PIPE)
        seen = session.probe_result(watcher, "floor second view")
        line = floor.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "second_view_requested_ns":
            raise BenchError("the floor did not say when it opened its second view")
        return {"second_view_ms": ms_between(int(line[1]), seen["painted_ns"])}


def probe_growth_run(first_sample_at, last_sample_at):
    """The shell process's memory and descriptors while the probe keeps failing."""
    with Session(WORK) as session:
        record = session.dir / "backend.record"
        process = session.start([SHELLS["shell"]], "shell", {
            "BREVIX_DEMO_HEALTH": "status:503",
            "BREVIX_DEMO_RECORD": str(record),
            **SHELL_ENV,
        })
        samples = {}
        # Each failed attempt is followed by the 400 ms pause; allow several times that.
        give_up = time.monotonic() + last_sample_at * 2.0 + 60
        while len(samples) < 2 and time.monotonic() < give_up:
            try:
                attempts = record.read_text(errors="replace").count("\trequest\tGET /health ")
            except OSError:
                attempts = 0
            for mark in (first_sample_at, last_sample_at):
                if attempts >= mark and mark not in samples:
                    fields = status_fields(process.pid, ("VmRSS", "RssAnon", "Threads"))
                    fields["fds"] = len(os.listdir(f"/proc/{process.pid}/fd"))
                    fields["attempts"] = attempts
                    samples[mark] = fields
            if process.poll() is not None:
                raise BenchError("the shell ended while its probe was failing")
            time.sleep(0.05)
        if len(samples) < 2:
            raise BenchError(f"fewer than {last_sample_at} probe attempts arrived in time")
        first, last = samples[first_sample_at], samples[last_sample_at]
        return {
            "attempts": [first["attempts"], last["attempts"]],
            "rss_kib": [first["VmRSS"], last["VmRSS"]],
            "rss_anon_kib": [first["RssAnon"], last["RssAnon"]],
            "fds": [first["fds"], last["fds"]],
            "threads": [first["Threads"], last["Threads"]],
        }


# ---------------------------------------------------------------------------------------
# Summary


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "runs": len(values)}


TARGETS = {
    # metric: (ratio to the floor at most, or an absolute bound, as the goals state them)
    "mapped_ms": "<= 1.05 x sw",
    "painted_ms": "<= 0.4 x floor, <= 1.03 x sw",
    "pss_mib": "<= 0.8 x floor",
    "cpu_ms_per_5s": "<= 0.35 x floor",
    "spinner_fps": ">= 55",
    "handover_now_ms": "<= 200 + floor second view; no GPU: <= 0.35 x it",
    "handover_3s_ms": "<= 200 + floor second view; no GPU: <= 0.35 x it",
    "close_1_ms": "-",
    "close_7_ms": "<= 100",
    "close_200_ms": "<= 300",
}


def format_range(stats, digits):
    return (f"{stats['median']:.{digits}f} "
            f"[{stats['min']:.{digits}f}-{stats['max']:.{digits}f}]")


def second_view_ratios(shell, result, key):
    """A hand-over's ratios to the floors' second view, where it is one."""
    if not key.startswith("handover"):
        return ""
    median = shell[key]["median"]
    return "".join(f" {median / result[floor]['second_view_ms']['median']:6.2f}"
                   for floor in FLOORS)


def print_table(result):
    rows = [("splash mapped (ms)", "mapped_ms", 0), ("splash painted (ms)", "painted_ms", 0),
            ("tree PSS, splash up (MiB)", "pss_mib", 0),
            ("tree CPU while waiting (ms per 5 s)", "cpu_ms_per_5s", 0),
            ("spinner (frames/s)", "spinner_fps", 0),
            ("threads of its own process, splash up", "threads", 0),
            ("  of them software rasteriser's", "rasteriser_threads", 0)]
    floor, shell = result["floor"], result["shell"]
    baseline = result.get("baseline")
    if baseline:
        print(f"{'':38} {'floor':>20} {'baseline':>20} {'ratio':>6}")
        for title, key, digits in rows:
            ratio = baseline[key]["median"] / floor[key]["median"] if floor[key]["median"] else 0
            print(f"{title:38} {format_range(floor[key], digits):>20} "
                  f"{format_range(baseline[key], digits):>20} {ratio:6.2f}")
        for key in ("handover_now_ms", "handover_3s_ms", "close_1_ms", "close_7_ms",
                    "close_200_ms"):
            print(f"{key:38} {'':>20} {format_range(baseline[key], 0):>20}"
                  f"{second_view_ratios(baseline, result, key)}")
        print()
    software = result["software floor"]
    print(f"shells' drawing mode: {result['forced_mode'] or 'as the shell decides'}")
    print(f"{'':38} {'floor':>20} {'software floor':>20} {'shell':>20} {'ratio':>6} "
          f"{'to sw':>6}  target")
    for title, key, digits in rows:
        ratio = shell[key]["median"] / floor[key]["median"] if floor[key]["median"] else 0
        to_software = (shell[key]["median"] / software[key]["median"]
                       if software[key]["median"] else 0)
        print(f"{title:38} {format_range(floor[key], digits):>20} "
              f"{format_range(software[key], digits):>20} "
              f"{format_range(shell[key], digits):>20} {ratio:6.2f} {to_software:6.2f}  "
              f"{TARGETS.get(key, '')}")
    print(f"{'second web view painted (ms)':38} {format_range(floor['second_view_ms'], 0):>20} "
          f"{format_range(software['second_view_ms'], 0):>20}")
    for title, key in (("backend ready -> main painted (ms)", "handover_now_ms"),
                       ("  backend ready after 3 s (ms)", "handover_3s_ms"),
                       ("close -> all gone, 1 process (ms)", "close_1_ms"),
                       ("close -> all gone, 7 processes (ms)", "close_7_ms"),
                       ("close -> all gone, 200 processes (ms)", "close_200_ms")):
        print(f"{title:38} {'':>20} {'':>20} {format_range(shell[key], 0):>20}"
              f"{second_view_ratios(shell, result, key) or ' ' * 14}  {TARGETS.get(key, '')}")
    growth = result["probe_growth"]
    print(f"probe attempts {growth['attempts'][0]} -> {growth['attempts'][1]}: "
          f"RSS {growth['rss_kib'][0]} -> {growth['rss_kib'][1]} KiB, "
          f"anonymous {growth['rss_anon_kib'][0]} -> {growth['rss_anon_kib'][1]} KiB, "
          f"descriptors {growth['fds'][0]} -> {growth['fds'][1]}, "
          f"threads {growth['threads'][0]} -> {growth['threads'][1]}")
    load = result["machine"]["load_average"]
    print(f"load average before {load['before'][0]:.2f}, after {load['after'][0]:.2f} "
          f"on {result['machine']['cpus']} CPUs; {result['seconds']:.0f} s in all")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path, help="the CMake build folder")
    parser.add_argument("--page", required=True, type=Path, help="ui/loading.html")
    parser.add_argument("--runs", type=int, default=5, help="runs of each program")
    parser.add_argument("--quick", action="store_true",
                        help="one short run of everything, to show that the benchmark works")
    parser.add_argument("--out", type=Path, required=True, help="the JSON file to write")
    parser.add_argument("--force-mode", choices=sorted(FORCED_MODES),
                        help="start the shells in this drawing mode instead of the one they "
                             "choose, through the switches their choice heeds")
    parser.add_argument("--baseline", type=Path,
                        help="another build folder whose shell is measured in the same runs, "
                             "to compare a change with what it changes")
    args = parser.parse_args()

    global SHELLS, SHELL_ENV, FLOOR, PROBE, DEMO_BACKEND, PAGE, WORK
    SHELL_ENV = FORCED_MODES[args.force_mode] if args.force_mode else {}
    SHELLS = {"shell": str(args.build / "stage" / "brevix")}
    if args.baseline:
        SHELLS["baseline"] = str(args.baseline / "stage" / "brevix")
    DEMO_BACKEND = str(args.build / "stage" / "backend" / "velmar-backend")
    FLOOR = str(args.build / "bench" / "brevix-floor")
    PROBE = str(args.build / "bench" / "brevix-probe")
    PAGE = args.page.resolve()
    for path in (*SHELLS.values(), DEMO_BACKEND, FLOOR, PROBE, PAGE):
        if not os.access(path, os.R_OK):
            raise BenchError(f"missing: {path}")
    runs = 1 if args.quick else args.runs
    started = time.monotonic()
    load_before = os.getloadavg()
    samples = {program: {} for program in (*FLOORS, *SHELLS)}

    def add(program, figures):
        for key, value in figures.items():
            samples[program].setdefault(key, []).append(value)

    with tempfile.TemporaryDirectory(prefix="brevix-bench-") as work:
        WORK = work
        for run in range(runs):
            # Change which program goes first, so none always meets the same load.
            programs = [*FLOORS, *SHELLS]
            shift = run % len(programs)
            for program in programs[shift:] + programs[:shift]:
                print(f"run {run + 1}/{runs}: {program} splash", file=sys.stderr)
                add(program, splash_run(program, args.quick))
            for floor_name in FLOORS:
                print(f"run {run + 1}/{runs}: {floor_name} second view", file=sys.stderr)
                add(floor_name, floor_second_view_run(floor_name))
            for label, delay, descendants in (("now", 0, 0), ("3s", 3000, 6), (None, 0, 199)):
                for shell in SHELLS:
                    print(f"run {run + 1}/{runs}: {shell} main window, backend of "
                          f"{descendants + 1} processes", file=sys.stderr)
                    figures = shell_main_run(shell, delay, descendants)
                    if label is not None:
                        add(shell, {f"handover_{label}_ms": figures["handover_ms"]})
                    add(shell, {f"close_{descendants + 1}_ms": figures["close_all_gone_ms"],
                                f"close_{descendants + 1}_tree_gone_ms":
                                    figures["close_tree_gone_ms"],
                                f"close_{descendants + 1}_shell_exited_ms":
                                    figures["close_shell_exited_ms"]})
        print("probe attempts against a backend that answers 503", file=sys.stderr)
        growth = probe_growth_run(5, 25) if args.quick else probe_growth_run(20, 200)

    result = {
        "date": time.strftime("%Y-%m-%d %H:%M %Z"),
        "quick": args.quick,
        "forced_mode": args.force_mode,
        "runs": runs,
        "machine": {"cpus": os.cpu_count(), "kernel": platform.release(),
                    "load_average": {"before": load_before, "after": os.getloadavg()}},
        **{program: {key: summary(values) for key, values in figures.items()}
           for program, figures in samples.items()},
        "samples": samples,
        "probe_growth": growth,
        "targets": TARGETS,
        "seconds": time.monotonic() - started,
    }
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(result, indent=2) + "\n")
    print_table(result)
    print(f"written: {args.out}")


if __name__ == "__main__":
    try:
        main()
    except (BenchError, subprocess.TimeoutExpired) as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(1)
