#!/usr/bin/env python3
"""Benchmark harness: one table comparing paths to the same services.

Paths: direct (loopback), tunvex (mapping engine -> relay -> sharing engine,
with per-session flow control and 64 KiB frames negotiated), tunvex_legacy
(the same engines speaking only the original protocol: sessionwindow=0,
1 KiB frames, connection-wide brakes), tunvex_tls (the tunvex path with
wss between the engines and the relay: TLS with a certificate of a test CA
made by openssl), socat (three forwarding processes),
socat64 (the same with 64 KiB buffers, -b 65536), ssh (-L through a private
sshd).
Isolation: the p99 of 64-byte round trips on one session while another
session of the same pair of devices is stalled (its program reads nothing),
over the p99 with no stalled session.
Every process it starts is ended by PID when it finishes.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.request
import time

PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_ports():
    """Ports in LISTEN state, read from the kernel's tables (connecting to
    probe would start a bogus test on forwarders in front of iperf3)."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except FileNotFoundError:
            pass
    return ports


def wait_listening(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if port in listening_ports():
            return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port} after {seconds} s")


def cpu_seconds(pid):
    """User plus system time of a process, its reaped children and its live
    descendants (sshd and socat serve each connection in a child)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    total, todo = 0.0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += sum(int(x) for x in fields[11:15]) / TICKS
        todo += [c for c, parent in parents.items() if parent == p]
    return total


def rss_kib(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE // 1024


class Processes:
    def __init__(self, folder):
        self.folder = folder
        self.started = []

    def start(self, name, argv, cwd=None, **kw):
        log = open(os.path.join(self.folder, name + ".log"), "w")
        p = subprocess.Popen(argv, cwd=cwd or self.folder, stdout=log, stderr=subprocess.STDOUT, **kw)
        self.started.append((name, p))
        return p

    def stop_all(self):
        for _, p in reversed(self.started):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for _, p in reversed(self.started):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def iperf(port, seconds, streams):
    out = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", str(seconds), "-P", str(streams), "-J"],
                         capture_output=True, text=True, timeout=seconds + 60)
    data = json.loads(out.stdout)
    if "error" in data:
        raise RuntimeError("iperf3: " + data["error"])
    received = data["end"]["sum_received"]
    return received["bytes"] / received["seconds"] / 1e6, received["bytes"]


def latency(binary, port, rounds, timeout=120):
    out = subprocess.run([binary, str(port), str(rounds), "64"], capture_output=True, text=True, timeout=timeout,
                         check=True)
    words = out.stdout.split()
    return float(words[1]), float(words[3])


def write_engine_config(folder, relay_address, device_id, extra=""):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.ini"), "w") as f:
        f.write(f"[TunvexClient]\n{relay_address}id={device_id}\npinginter=5\naccesstype=0\n{extra}")


def make_certificates(folder):
    """A test CA and the relay's certificate for "localhost" signed by it."""
    os.makedirs(folder)
    common = ["-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    subprocess.run(["openssl", "req", *common, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=bench CA"],
                   cwd=folder, check=True, capture_output=True)
    subprocess.run(["openssl", "req", *common, "-keyout", "relay.key", "-out", "relay.pem", "-subj", "/CN=localhost",
                    "-CA", "ca.pem", "-CAkey", "ca.key", "-addext", "subjectAltName=DNS:localhost"],
                   cwd=folder, check=True, capture_output=True)


def start_bulk_server(port):
    """Sends 64 KiB chunks to every connection for as long as it takes them."""
    listener = socket.create_server(("127.0.0.1", port))

    def feed(conn):
        chunk = b"b" * 65536
        with conn:
            try:
                while True:
                    conn.sendall(chunk)
            except OSError:
                pass

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=feed, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener


def start_tunvex(procs, b, work, iperf_port, echo_port, bulk_port, name="tunvex", engine_ini="", tls=False,
                 metrics=None):
    """Relay, a sharing engine and a mapping engine; returns the mapped ports.
    With tls, the engines reach the relay over wss (its plain port stays for the settings).
    With a metrics scraper, the relay serves its metrics and the scraper reads them all along."""
    work = os.path.join(work, name)
    os.makedirs(work)
    relay_port = free_port()
    argv = [b("tunvexserver"), "--db", os.path.join(work, "relay.db"), "--port", str(relay_port)]
    relay_address = f"host=127.0.0.1:{relay_port}\n"
    if tls:
        certs = os.path.join(work, "certs")
        make_certificates(certs)
        tls_port = free_port()
        argv += ["--tls-cert", os.path.join(certs, "relay.pem"), "--tls-key", os.path.join(certs, "relay.key"),
                 "--tls-port", str(tls_port)]
        relay_address = f"host=wss://localhost:{tls_port}\ncafile={os.path.join(certs, 'ca.pem')}\n"
    if metrics:
        metrics_port = free_port()
        argv += ["--metrics-port", str(metrics_port)]
    relay = procs.start(f"{name}-relay", argv)
    wait_listening(relay_port)
    if metrics:
        wait_listening(metrics_port)
        metrics.start(metrics_port)
    set_relay_limits(b, relay_port, upload="0.000000")
    t_iperf, t_echo, t_bulk = free_port(), free_port(), free_port()
    write_engine_config(os.path.join(work, "share"), relay_address, "benchshare",
                        f"serviceport={iperf_port},{echo_port},{bulk_port}\n{engine_ini}")
    write_engine_config(os.path.join(work, "map"), relay_address, "benchmap",
                        f"{engine_ini}[map_iperf]\ndevice=benchshare\nport={iperf_port}\nlocalport={t_iperf}\n"
                        f"[map_echo]\ndevice=benchshare\nport={echo_port}\nlocalport={t_echo}\n"
                        f"[map_bulk]\ndevice=benchshare\nport={bulk_port}\nlocalport={t_bulk}\n")
    share = procs.start(f"{name}-engine-share", [b("tunvex"), "runcmd"], cwd=os.path.join(work, "share"))
    mapper = procs.start(f"{name}-engine-map", [b("tunvex"), "runcmd"], cwd=os.path.join(work, "map"))
    for port in (t_iperf, t_echo, t_bulk):
        wait_listening(port, 30)
    return {"iperf": t_iperf, "echo": t_echo, "bulk": t_bulk, "relay": relay_port,
            "procs": [(f"{name}-relay", relay), (f"{name}-engine-map", mapper), (f"{name}-engine-share", share)]}


class MetricsScraper:
    """Reads every relay's /metrics every `interval` seconds until stopped
    (far more often than a Prometheus server would)."""

    def __init__(self, interval):
        self.interval, self.stopping, self.scrapes, self.failures = interval, threading.Event(), 0, 0

    def start(self, port):
        def scrape():
            while not self.stopping.wait(self.interval):
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as answer:
                        answer.read()
                    self.scrapes += 1
                except OSError:
                    self.failures += 1
        threading.Thread(target=scrape, daemon=True).start()

    def stop(self):
        self.stopping.set()


def set_relay_limits(b, relay_port, upload):
    """Makes every device visible and sets the per-device upload limit (Mbit/s)."""
    subprocess.run([b("tunvex_bench_query"), str(relay_port),
                    f"qry:setcfg {relay_port} -1 1 {upload} 0.000000 5 0.000000 0.000000 "],
                   check=True, capture_output=True, timeout=10)


def start_socat(procs, iperf_port, echo_port, name="socat", options=()):
    """Three forwarding processes in a row in front of each service."""
    def chain(service, target):
        ports = [free_port() for _ in range(3)]
        hops = ports[1:] + [target]
        started = []
        for i, (listen, to) in enumerate(zip(ports, hops)):
            label = f"{name}-{service}-{i}"
            started.append((label, procs.start(label, [
                "socat", *options, f"TCP-LISTEN:{listen},bind=127.0.0.1,fork,reuseaddr,nodelay",
                f"TCP:127.0.0.1:{to},nodelay"])))
        wait_listening(ports[0])
        return ports[0], started
    s_iperf, iperf_chain = chain("iperf", iperf_port)
    s_echo, _ = chain("echo", echo_port)
    return s_iperf, s_echo, iperf_chain


def start_ssh(procs, work, iperf_port, echo_port):
    """ssh -L through a private sshd on a loopback port, keys in the bench folder."""
    sshd_port, h_iperf, h_echo = free_port(), free_port(), free_port()
    keys = os.path.join(work, "ssh")
    os.makedirs(keys)
    for k in ("host", "user"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, k)], check=True)
    shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized_keys"))
    os.chmod(os.path.join(keys, "authorized_keys"), 0o600)
    with open(os.path.join(keys, "sshd_config"), "w") as f:
        f.write(f"Port {sshd_port}\nListenAddress 127.0.0.1\nHostKey {keys}/host\nAuthorizedKeysFile {keys}/authorized_keys\n"
                f"PidFile {keys}/sshd.pid\nPasswordAuthentication no\nUsePAM no\nStrictModes no\nPermitRootLogin yes\n"
                "AllowTcpForwarding yes\n")
    os.makedirs("/run/sshd", exist_ok=True)
    sshd = procs.start("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", os.path.join(keys, "sshd_config")])
    wait_listening(sshd_port)
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    ssh = procs.start("ssh", ["ssh", "-N", "-p", str(sshd_port), "-i", os.path.join(keys, "user"),
                              "-o", "StrictHostKeyChecking=no", "-o", f"UserKnownHostsFile={keys}/known_hosts",
                              "-o", "Ciphers=aes128-gcm@openssh.com", "-o", "ExitOnForwardFailure=yes",
                              "-L", f"127.0.0.1:{h_iperf}:127.0.0.1:{iperf_port}",
                              "-L", f"127.0.0.1:{h_echo}:127.0.0.1:{echo_port}", f"{user}@127.0.0.1"])
    wait_listening(h_iperf)
    wait_listening(h_echo)
    return h_iperf, h_echo, [("ssh", ssh), ("sshd", sshd)]


def measure_path(b, tport, eport, path_procs, seconds, rounds):
    before = {n: cpu_seconds(p.pid) for n, p in path_procs}
    mbps1, moved = iperf(tport, seconds, 1)
    time.sleep(0.5)  # let forked helpers exit and be reaped
    per = {n: (cpu_seconds(p.pid) - before[n]) / (moved / 1e9) for n, p in path_procs}
    mbps8, _ = iperf(tport, seconds, 8)
    p50, p99 = latency(b("tunvex_bench_latency"), eport, rounds)
    return {"throughput_1": mbps1, "throughput_8": mbps8, "p50": p50, "p99": p99,
            "cpu_per_gb": sum(per.values()) if per else None}, per


def measure_isolation(b, bulk_port, echo_port, rounds):
    """p99 of round trips on the echo session with no other session, then
    while a download of the same pair of devices stalls (its program stops
    reading); None when the round trips get no answer within 30 s."""
    _, base = latency(b("tunvex_bench_latency"), echo_port, rounds)
    stalled = socket.create_connection(("127.0.0.1", bulk_port))
    try:
        got = 0
        while got < 4 << 20:  # the download runs, then its reader pauses
            got += len(stalled.recv(1 << 16))
        time.sleep(2)  # until the stall reaches the service
        try:
            _, during = latency(b("tunvex_bench_latency"), echo_port, rounds, timeout=30)
        except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
            during = None
    finally:
        stalled.close()
    return base, during


def measure_connections(b, port, count, named_procs):
    """Opens `count` mapped connections at once; memory is read while they are held open."""
    base = {n: rss_kib(p.pid) for n, p in named_procs}
    flood = subprocess.Popen([b("tunvex_bench_flood"), str(port), str(count), "4096", "3"], stdout=subprocess.PIPE, text=True)
    line = flood.stdout.readline().strip()
    held = flood.stdout.readline().strip()
    peak = {n: rss_kib(p.pid) for n, p in named_procs} if held == "holding" else base
    flood.wait(timeout=90)
    if held != "holding" or flood.returncode != 0:
        raise RuntimeError(f"connection check failed: {line}")
    return int(line.split()[1]), {n: (peak[n] - base[n]) / count for n in peak}


def print_table(rows, cpu_detail, extra):
    def ratio(a, b_):
        return f"{a / b_:.2f}" if a and b_ else "-"
    w = 46  # the longest label, "  CPU per GB s, tunvex_legacy-engine-share", and a gap
    print(f"{'figure':<{w}}{'value':>12}{'tunvex/direct':>15}{'tunvex/socat':>14}{'tunvex/socat64':>16}"
          f"{'tunvex/ssh':>12}")
    for label, key, unit in (("throughput 1 stream", "throughput_1", "MB/s"), ("throughput 8 streams", "throughput_8", "MB/s"),
                             ("latency p50", "p50", "us"), ("latency p99", "p99", "us"), ("CPU per GB", "cpu_per_gb", "s")):
        for name, r in rows.items():
            v = r[key]
            text = f"{v:.1f}" if v is not None else "-"
            ours = name.startswith("tunvex")
            r = [ratio(v, rows.get(other, {}).get(key)) if ours else "" for other in ("direct", "socat", "socat64", "ssh")]
            print(f"{label + ' ' + unit + ', ' + name:<{w}}{text:>12}{r[0]:>15}{r[1]:>14}{r[2]:>16}{r[3]:>12}")
    for name, per in cpu_detail.items():
        for proc, v in per.items():
            label = proc if proc.startswith(name) else f"{name} {proc}"
            print(f"{'  CPU per GB s, ' + label:<{w}}{v:>12.2f}")
    for label, v in extra:
        print(f"{label:<{w}}{v:>12}")
    t, s = rows.get("tunvex", {}), rows.get("socat", {})
    s64, ssh = rows.get("socat64", {}), rows.get("ssh", {})
    print(f"ratios: throughput_vs_socat={ratio(t.get('throughput_1'), s.get('throughput_1'))} "
          f"throughput_vs_socat64={ratio(t.get('throughput_1'), s64.get('throughput_1'))} "
          f"throughput_vs_ssh={ratio(t.get('throughput_1'), ssh.get('throughput_1'))} "
          f"latency_p50_vs_socat={ratio(t.get('p50'), s.get('p50'))}")
    tls = rows.get("tunvex_tls")
    if tls:
        print(f"ratios: tls_throughput_vs_tunvex={ratio(tls.get('throughput_1'), t.get('throughput_1'))} "
              f"tls_throughput_vs_ssh={ratio(tls.get('throughput_1'), ssh.get('throughput_1'))} "
              f"tls_latency_p50_vs_tunvex={ratio(tls.get('p50'), t.get('p50'))}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--window", type=int, default=0,
                    help="sessionwindow of the tunvex path's engines (default: theirs)")
    ap.add_argument("--metrics", action="store_true",
                    help="relays serve their metrics and are scraped twice a second during the run")
    ap.add_argument("--paths", default="direct,tunvex,tunvex_legacy,tunvex_tls,socat,socat64,ssh",
                    help="comma-separated subset, for trying the harness")
    ap.add_argument("--scale", action="store_true",
                    help="the relay with thousands of devices instead (scale_bench.py)")
    ap.add_argument("--cluster", action="store_true",
                    help="three relay nodes on one PostgreSQL instead (cluster_bench.py)")
    args = ap.parse_args()
    if args.cluster:
        import cluster_bench
        cluster_bench.run(os.path.abspath(args.bin), args.quick)
        return
    if args.scale:
        import scale_bench
        scale_bench.run(os.path.abspath(args.bin), args.quick)
        return
    seconds = 2 if args.quick else 10
    rounds = 2000 if args.quick else 10000
    wanted = args.paths.split(",")
    bin_dir = os.path.abspath(args.bin)
    b = lambda name: os.path.join(bin_dir, name)

    work = tempfile.mkdtemp(prefix="tunvex-bench.")
    procs = Processes(work)
    scraper = MetricsScraper(0.5) if args.metrics else None
    rows, cpu_detail, extra = {}, {}, []
    try:
        iperf_port, echo_port, bulk_port = free_port(), free_port(), free_port()
        procs.start("iperf3-server", ["iperf3", "-s", "-p", str(iperf_port), "-B", "127.0.0.1"])
        procs.start("echo", [b("tunvex_bench_echo"), str(echo_port)])
        bulk = start_bulk_server(bulk_port)
        wait_listening(iperf_port)
        wait_listening(echo_port)

        paths = {"direct": (iperf_port, echo_port, [])}
        chains = {}
        window_ini = f"sessionwindow={args.window}\n" if args.window else ""
        for name, ini in (("tunvex", window_ini), ("tunvex_legacy", "sessionwindow=0\n"), ("tunvex_tls", window_ini)):
            if name in wanted:
                chains[name] = start_tunvex(procs, b, work, iperf_port, echo_port, bulk_port, name, ini,
                                            tls=name == "tunvex_tls", metrics=scraper)
                paths[name] = (chains[name]["iperf"], chains[name]["echo"], chains[name]["procs"])
        if "socat" in wanted:
            paths["socat"] = start_socat(procs, iperf_port, echo_port)
        if "socat64" in wanted:
            paths["socat64"] = start_socat(procs, iperf_port, echo_port, "socat64", ("-b", "65536"))
        if "ssh" in wanted:
            paths["ssh"] = start_ssh(procs, work, iperf_port, echo_port)

        for name, (tport, eport, path_procs) in paths.items():
            if name not in wanted:
                continue
            print(f"bench: {name}: throughput and latency", file=sys.stderr, flush=True)
            rows[name], per = measure_path(b, tport, eport, path_procs, seconds, rounds)
            if per:
                cpu_detail[name] = per

        for name, chain in chains.items():
            if name == "tunvex_tls":
                continue  # the same engines as tunvex: TLS changes no session's isolation
            print(f"bench: {name}: isolation from a stalled session", file=sys.stderr, flush=True)
            base, during = measure_isolation(b, chain["bulk"], chain["echo"], rounds // 5)
            shown = f"{during / base:.2f}" if during else "no answer"
            extra.append((f"isolation p99 stalled/idle, {name}", shown))
            extra.append((f"  p99 us idle / stalled, {name}", f"{base:.0f} / {during:.0f}" if during else f"{base:.0f} / -"))
        if "tunvex" in chains:
            t_echo, t_iperf = chains["tunvex"]["echo"], chains["tunvex"]["iperf"]
            tunvex_procs, relay_port = chains["tunvex"]["procs"], chains["tunvex"]["relay"]
            print("bench: tunvex: 1000 concurrent connections", file=sys.stderr, flush=True)
            verified, per_conn = measure_connections(b, t_echo, 1000, tunvex_procs)
            extra.append(("connections verified, tunvex", verified))
            extra += [(f"RSS per connection KiB, {n}", f"{v:.1f}") for n, v in per_conn.items()]
            print("bench: tunvex: paced upload", file=sys.stderr, flush=True)
            set_relay_limits(b, relay_port, upload="1.000000")
            time.sleep(1)
            paced, _ = iperf(t_iperf, max(seconds, 4), 1)
            extra.append(("paced upload / 1 Mbit/s limit", f"{paced * 1e6 / (10 * 2**20 / 80):.2f}"))
    finally:
        if scraper:
            scraper.stop()
            extra.append(("metrics scrapes ok / failed", f"{scraper.scrapes} / {scraper.failures}"))
        procs.stop_all()
        if "bulk" in locals():
            bulk.close()
    print()
    print_table(rows, cpu_detail, extra)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
