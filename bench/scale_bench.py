"""The relay at scale (bench.py --scale): one relay, thousands of devices of
tunvex_bench_scale on loopback.

0. A live session's round trips with no other device on the relay.
1. COUNT devices log in (VISIBLE of them without a group, "devices visible"
   on): relay RSS per device, CPU of keep-alives while they idle, and the
   live session's round trips again while they keep alive.
2. A single stream between two more devices (tunvex_bench_scale stream),
   then SESSIONS idle sessions opened among the visible devices: RSS per
   session, the stream again.
3. A live session's round trips (tunvex_bench_scale probe) while idle; the
   relay restarted; every device reconnects at once: time until all are
   back, bytes of map lists sent meanwhile, the live session's p99 during
   the storm over its idle p99.
4. Every device gone: the relay's RSS.
Every process it starts is ended by PID.
"""
import os
import queue
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import bench as common


class Lines:
    """A child's stdout lines, each stamped with time.time() on arrival."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.fresh = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            item = (time.time(), raw.decode(errors="replace").split())
            self.lines.append(item)
            self.fresh.put(item)

    def wait_for(self, word, timeout, after=0.0):
        """The first line with `word` as its second field that arrived after `after`."""
        deadline = time.time() + timeout
        for stamp, fields in list(self.lines):
            if stamp >= after and len(fields) > 1 and fields[1] == word:
                return stamp, fields
        while time.time() < deadline:
            try:
                stamp, fields = self.fresh.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if stamp >= after and len(fields) > 1 and fields[1] == word:
                return stamp, fields
        raise RuntimeError(f"no '{word}' within {timeout} s")


def cpu_share(pid, seconds):
    before = common.cpu_seconds(pid)
    time.sleep(seconds)
    return (common.cpu_seconds(pid) - before) / seconds


def percentile(samples, q):
    if not samples:
        return float("nan")
    s = sorted(samples)
    return s[min(len(s) - 1, int(q * len(s)))]


def p99(samples):
    return percentile(samples, 0.99)


def p50(samples):
    return percentile(samples, 0.50)


def memory_maps(pid):
    """Mappings of the process: glibc serves each allocation above its mmap
    threshold with a mapping of its own."""
    with open(f"/proc/{pid}/maps") as f:
        return sum(1 for _ in f)


def resident_by_kind(pid):
    """Resident KiB of the process by kind of mapping: the main heap, other
    anonymous memory (thread arenas, large allocations), files."""
    kinds = {"heap": 0, "anonymous": 0, "file": 0}
    kind = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                name = fields[5] if len(fields) > 5 else ""
                kind = "heap" if name == "[heap]" else "file" if name.startswith("/") else "anonymous"
            elif fields[0] == "Rss:":
                kinds[kind] += int(fields[1])
    return " ".join(f"{k} {v}" for k, v in kinds.items())


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def run(bin_dir, quick):
    b = lambda name: os.path.join(bin_dir, name)
    count, visible, sessions = (2000, 400, 4000) if quick else (10000, 2000, 20000)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < count + 1000:
        raise SystemExit(f"ulimit -n allows {hard} descriptors; {count} devices need {count + 1000}")

    work = tempfile.mkdtemp(prefix="tunvex-scale.")
    procs = common.Processes(work)
    db = os.path.join(work, "relay.db")
    port = common.free_port()
    relay_argv = [b("tunvexserver"), "--db", db, "--port", str(port)]
    out = []

    def note(name, value):
        out.append((name, value))
        print(f"scale: {name}: {value}", file=sys.stderr, flush=True)

    def start_relay(name):
        relay = procs.start(name, relay_argv)
        common.wait_listening(port)
        return relay

    def stop(p):
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=300)

    try:
        # The database with "devices visible" on and the connection gate
        # opened for one source address holding thousands of devices.
        stop(start_relay("relay-init"))
        with sqlite3.connect(db) as c:
            c.execute("UPDATE settings SET devices_visible = 1")
            c.execute("UPDATE limits SET connections_per_second = 1000000, connection_burst = 1000000")
        relay = start_relay("relay")
        time.sleep(1)
        base_rss = common.rss_kib(relay.pid)
        note("relay RSS before any device, KiB", base_rss)

        def tool(name, *args):
            # Its events come through a pipe; its errors go to the log folder.
            p = subprocess.Popen([b("tunvex_bench_scale"), *map(str, args)], stdout=subprocess.PIPE,
                                 stderr=open(os.path.join(work, name + ".log"), "w"))
            procs.started.append((name, p))
            return p

        def probe_window(name, seconds):
            """A live session's round trips for `seconds`: (p50, p99, count)."""
            p = Lines(tool(name, "probe", port, 3600))
            p.wait_for("rtt-us", 60)
            a = time.time()
            time.sleep(seconds)
            z = time.time()
            stop(p.proc)
            rtts = [float(f[2]) for t, f in p.lines if a <= t <= z and f[1] == "rtt-us"]
            return p50(rtts), p99(rtts), len(rtts)

        lat_alone = probe_window("probe-alone", 5 if quick else 10)
        note("live session p50 / p99 us, no other device",
             f"{lat_alone[0]:.0f} / {lat_alone[1]:.0f} ({lat_alone[2]} round trips, {load()})")

        fleet_proc = tool("fleet", "devices", port, count, visible, sessions, 3600)
        fleet = Lines(fleet_proc)
        t0 = time.time()
        stamp, fields = fleet.wait_for("all-online", 600)
        note(f"{count} devices online after s", f"{stamp - t0:.1f} ({load()})")
        time.sleep(5)
        rss_devices = common.rss_kib(relay.pid)
        note("relay RSS per device, KiB", f"{(rss_devices - base_rss) / count:.2f} (total {rss_devices} KiB)")
        note("relay memory mappings per device", f"{memory_maps(relay.pid) / count:.2f}")
        idle_cpu = cpu_share(relay.pid, 10 if quick else 20)
        note("relay CPU while devices idle, % of a core", f"{idle_cpu * 100:.2f} ({load()})")
        lat_load = probe_window("probe-load", 5 if quick else 10)
        note(f"live session p50 / p99 us, {count} devices keeping alive",
             f"{lat_load[0]:.0f} / {lat_load[1]:.0f} ({lat_load[2]} round trips, {load()})")
        note("live session p50 / p99 with devices / alone",
             f"{lat_load[0] / lat_alone[0]:.2f} / {lat_load[1] / lat_alone[1]:.2f}")

        def stream(label):
            s = Lines(tool(f"stream-{label}", "stream", port, 4 if quick else 8))
            _, f = s.wait_for("stream", 60)
            return float(f[2])

        mbps_none = stream("none")
        note("single stream MB/s, no idle sessions", f"{mbps_none:.1f} ({load()})")
        fleet_proc.send_signal(signal.SIGUSR1)
        _, fields = fleet.wait_for("sessions-asked", 60)
        asked = int(fields[2])
        t_sess = time.time()
        while True:
            _, f = fleet.wait_for("sessions", 300, after=t_sess)
            if int(f[2]) >= asked:
                break
            t_sess = time.time()
        time.sleep(3)
        rss_sessions = common.rss_kib(relay.pid)
        note(f"{asked} sessions open; relay RSS per session, KiB",
             f"{(rss_sessions - rss_devices) / asked:.2f} (total {rss_sessions} KiB)")
        mbps_sessions = stream("sessions")
        note(f"single stream MB/s with {asked} idle sessions", f"{mbps_sessions:.1f} ({load()})")
        note("stream with sessions / without", f"{mbps_sessions / mbps_none:.2f}")

        # The login storm, with a live session measured throughout.
        probe = Lines(tool("probe", "probe", port, 3600))
        probe.wait_for("rtt-us", 60)
        idle_from = time.time()
        time.sleep(5 if quick else 10)
        idle_to = time.time()
        t_stop = time.time()
        stop(relay)
        note("relay stop (SIGTERM) with every device online, s", f"{time.time() - t_stop:.1f} ({load()})")
        relay = start_relay("relay-restarted")
        back = time.time()
        # TUNVEX_SCALE_PERF=FILE: a call-graph profile of the relay through the storm.
        perf = None
        if os.environ.get("TUNVEX_SCALE_PERF"):
            perf = subprocess.Popen(["perf", "record", "-g", "-o", os.environ["TUNVEX_SCALE_PERF"],
                                     "-p", str(relay.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.started.append(("perf", perf))
        _, off = fleet.wait_for("offline-start", 60, after=idle_to)
        stamp, fields = fleet.wait_for("all-online", 300, after=back)
        storm_s = stamp - back
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait(timeout=60)
        map_bytes = int(fields[-1]) - int(off[-1])
        samples = lambda a, z: [float(f[2]) for t, f in probe.lines if a <= t <= z and f[1] == "rtt-us"]
        idle = samples(idle_from, idle_to)
        storm = samples(back, stamp)
        note("all devices back after relay restart, s", f"{storm_s:.1f} ({load()})")
        note("map-list bytes sent during the storm", f"{map_bytes} ({map_bytes / 2**20:.1f} MiB)")
        note("live session p99 us idle / storm",
             f"{p99(idle):.0f} ({len(idle)} round trips) / {p99(storm):.0f} ({len(storm)} round trips)")
        note("live session p99 storm / idle", f"{p99(storm) / p99(idle):.2f}")

        # Everyone leaves.
        stop(fleet_proc)
        stop(probe.proc)
        for wait in (5, 10):
            time.sleep(wait)
            with open(os.path.join(work, "relay-restarted.log"), errors="replace") as f:
                logouts = sum(1 for line in f if " logout " in line or line.startswith("logout "))
            note(f"relay RSS {wait if wait == 5 else 15} s after every device left, KiB",
                 f"{common.rss_kib(relay.pid)} ({logouts} logouts logged; {resident_by_kind(relay.pid)})")
    finally:
        procs.stop_all()
    shutil.rmtree(work, ignore_errors=True)
    print()
    for name, value in out:
        print(f"{name:60} {value}")
