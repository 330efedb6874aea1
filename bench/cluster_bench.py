"""The relay cluster (bench.py --cluster): nodes of tunvexserver on one
PostgreSQL started in a temporary folder, devices of tunvex_bench_scale.

1. One node (a cluster of one) holds COUNT devices: its RSS per device.
2. Three nodes hold COUNT devices each, logging in at once: each node's RSS
   per device, and how long until the presence table shows all 3 x COUNT.
3. The presence writes of a log-in storm replayed with pgbench: one claim
   (the row and its notification) per log-in, device ids drawn from 100 000,
   one connection per node (3), one claim per transaction and 50 (what a
   node's worker gathers in its 100 ms poll during a storm): claims per
   second PostgreSQL takes. Against what 100 000 devices coming back within
   a minute ask for (1 667 a second).
4. A stream across nodes: iperf3 through a mapping whose sharer sits on node
   1 and whose mapper sits on node 2 (the session carried over the node
   link), against the same through a mapper on node 1, in one run, taken
   in turn twice.
Every process it starts is ended by PID.
"""
import os
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

import bench as common
from scale_bench import Lines, load


def pg_bin():
    found = sorted(d for d in (os.path.join("/usr/lib/postgresql", v, "bin")
                               for v in os.listdir("/usr/lib/postgresql")) if os.path.exists(os.path.join(d, "initdb")))
    if not found:
        raise SystemExit("PostgreSQL is not installed (scripts/install-deps.sh installs it)")
    return found[-1]


class Postgres:
    """initdb and pg_ctl in `folder`, on a Unix socket there; as the postgres user under root."""

    def __init__(self, folder):
        self.bin = pg_bin()
        self.folder = folder
        os.makedirs(folder)
        self.as_user = []
        if os.geteuid() == 0:
            import pwd
            pw = pwd.getpwnam("postgres")
            os.chown(folder, pw.pw_uid, pw.pw_gid)
            self.as_user = ["runuser", "-u", "postgres", "--"]
        self.run("initdb", "-D", f"{folder}/data", "-A", "trust", "-U", "postgres", "--no-sync")
        self.run("pg_ctl", "-D", f"{folder}/data", "-l", f"{folder}/server.log", "-w", "-o",
                 f"-p 5432 -k {folder} -c listen_addresses='' -c max_connections=200", "start")
        self.conninfo = f"host={folder} port=5432 user=postgres dbname=postgres"

    def run(self, program, *args, **kw):
        return subprocess.run([*self.as_user, os.path.join(self.bin, program), *args], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw).stdout.decode()

    def query(self, sql):
        return subprocess.run([os.path.join(self.bin, "psql"), self.conninfo, "-tAc", sql], check=True,
                              stdout=subprocess.PIPE).stdout.decode().strip()

    def stop(self):
        self.run("pg_ctl", "-D", f"{self.folder}/data", "-m", "fast", "-w", "stop")


def cross_node_stream(b, work, procs, pg, note, seconds):
    store = f"postgresql://postgres@/postgres?host={pg.folder}&port=5432"
    secret = os.path.join(work, "secret")
    with open(secret, "w") as f:
        f.write("a cluster secret for the bench\n")
    iperf_port = common.free_port()
    procs.start("iperf3-server", ["iperf3", "-s", "-p", str(iperf_port), "-B", "127.0.0.1"])
    common.wait_listening(iperf_port)

    def node(name):
        port = common.free_port()
        procs.start(name, [b("tunvexserver"), "--store", store, "--port", str(port), "--node-id", name,
                           "--node-address", f"127.0.0.1:{common.free_port()}", "--cluster-secret-file", secret])
        common.wait_listening(port)
        return port

    def engine(name, port, extra):
        folder = os.path.join(work, name)
        common.write_engine_config(folder, f"host=127.0.0.1:{port}\n", name, extra)
        procs.start(name, [b("tunvex"), "runcmd"], cwd=folder)

    first = node("xnode1")
    common.set_relay_limits(b, first, upload="0.000000")
    engine("xshare", first, f"serviceport={iperf_port}\n")
    while pg.query("SELECT count(*) FROM shares WHERE device_id = 'xshare'") != "1":
        time.sleep(0.2)
    # Started once the share is stored: a node reads the map indexes at its start.
    second = node("xnode2")
    ports = {}
    for name, port in (("xsame", first), ("xcross", second)):
        ports[name] = common.free_port()
        engine(name, port, f"[map1]\ndevice=xshare\nport={iperf_port}\nlocalport={ports[name]}\n")
    for port in ports.values():
        common.wait_listening(port, 30)
    time.sleep(2)  # the link between the nodes is dialed within a second of both being up
    runs = {"xsame": [], "xcross": []}
    for _ in range(2):
        for name in ("xsame", "xcross"):
            runs[name].append(common.iperf(ports[name], seconds, 1)[0])
    same, cross = max(runs["xsame"]), max(runs["xcross"])
    note("stream within one node, MB/s (best of 2)", f"{same:.0f} ({' / '.join(f'{v:.0f}' for v in runs['xsame'])})")
    note("stream across two nodes, MB/s (best of 2)",
         f"{cross:.0f} ({' / '.join(f'{v:.0f}' for v in runs['xcross'])}; {load()})")
    note("across / within", f"{cross / same:.2f}")


def run(bin_dir, quick):
    b = lambda name: os.path.join(bin_dir, name)
    count = 1000 if quick else 5000
    clients = 3  # one presence connection per node
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < 3 * count + 1000:
        raise SystemExit(f"ulimit -n allows {hard} descriptors; {3 * count} devices need {3 * count + 1000}")

    work = tempfile.mkdtemp(prefix="tunvex-cluster.")
    os.chmod(work, 0o755)  # PostgreSQL's own user must reach its folder inside
    procs = common.Processes(work)
    out = []
    pg = None

    def note(name, value):
        out.append((name, value))
        print(f"cluster: {name}: {value}", file=sys.stderr, flush=True)

    def start_node(node):
        db = os.path.join(work, node + ".db")
        port = common.free_port()
        argv = [b("tunvexserver"), "--db", db, "--port", str(port), "--node-id", node, "--cluster-db", pg.conninfo]
        # The connection gate opened for one source address holding thousands of devices.
        first = procs.start(node + "-init", argv)
        common.wait_listening(port)
        first.send_signal(signal.SIGTERM)
        first.wait(timeout=60)
        with sqlite3.connect(db) as c:
            c.execute("UPDATE limits SET connections_per_second = 1000000, connection_burst = 1000000")
        relay = procs.start(node, argv)
        common.wait_listening(port)
        return relay, port

    def fleet(name, port):
        # IDs of their own per fleet: one ID on two nodes would move back and forth.
        p = subprocess.Popen([b("tunvex_bench_scale"), "devices", str(port), str(count), "0", "0", "3600",
                              name.replace("-", "")],
                             stdout=subprocess.PIPE, stderr=open(os.path.join(work, name + ".log"), "w"))
        procs.started.append((name, p))
        return Lines(p)

    def presence_rows():
        return int(pg.query("SELECT count(*) FROM cluster_devices"))

    try:
        pg = Postgres(os.path.join(work, "pg"))

        # 1. A cluster of one.
        relay, port = start_node("single")
        time.sleep(1)
        base = common.rss_kib(relay.pid)
        f = fleet("fleet-single", port)
        f.wait_for("all-online", 600)
        time.sleep(5)
        single = (common.rss_kib(relay.pid) - base) / count
        note(f"one node, {count} devices: RSS per device, KiB", f"{single:.2f} ({load()})")
        f.proc.send_signal(signal.SIGTERM)
        f.proc.wait(timeout=60)
        relay.send_signal(signal.SIGTERM)
        relay.wait(timeout=60)

        # 2. Three nodes, COUNT devices each, all logging in at once.
        nodes = [start_node(f"node{i}") for i in (1, 2, 3)]
        time.sleep(1)
        bases = [common.rss_kib(r.pid) for r, _ in nodes]
        t0 = time.time()
        fleets = [fleet(f"fleet-{i}", p) for i, (_, p) in enumerate(nodes, 1)]
        for f in fleets:
            f.wait_for("all-online", 600)
        online = time.time() - t0
        while presence_rows() < 3 * count and time.time() - t0 < 300:
            time.sleep(0.2)
        recorded = time.time() - t0
        note(f"three nodes, {3 * count} devices online after s", f"{online:.1f} ({load()})")
        note(f"... all {3 * count} in the presence table after s", f"{recorded:.1f} ({presence_rows()} rows)")
        time.sleep(5)
        per_device = [(common.rss_kib(r.pid) - base) / count for (r, _), base in zip(nodes, bases)]
        note("three nodes: RSS per device on each, KiB", " / ".join(f"{v:.2f}" for v in per_device))
        note("three nodes / one node, RSS per device", f"{sum(per_device) / 3 / single:.2f}")
        for f in fleets:
            f.proc.send_signal(signal.SIGTERM)
            f.proc.wait(timeout=60)
        for r, _ in nodes:
            r.send_signal(signal.SIGTERM)
            r.wait(timeout=60)

        # 3. The presence writes of a storm of 100 000 log-ins, replayed: each
        # node's worker writes what gathered during its 100 ms poll in one
        # transaction; BATCH claims per transaction, one connection per node.
        seconds = 10 if quick else 30
        for batch in (1, 50):
            script = os.path.join(work, f"claim{batch}.sql")
            with open(script, "w") as s:
                s.write("BEGIN;\n")
                for i in range(batch):
                    s.write(f"\\set id{i} random(1, 100000)\n"
                            "WITH up AS (INSERT INTO cluster_devices (device_id, node_id) "
                            f"VALUES ('d' || :id{i}, 'node' || :client_id) ON CONFLICT (device_id) DO UPDATE "
                            "SET node_id = EXCLUDED.node_id, since = now() RETURNING 1) "
                            f"SELECT pg_notify('tunvex_presence', 'd' || :id{i} || ' node' || :client_id) FROM up;\n")
                s.write("COMMIT;\n")
            res = subprocess.run([os.path.join(pg.bin, "pgbench"), "-n", "-c", str(clients), "-j", "1", "-T",
                                  str(seconds), "-f", script, pg.conninfo], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, check=True, cwd=work).stdout.decode()
            tps = float(next(l for l in res.splitlines() if l.startswith("tps")).split()[2])
            lat = next(l for l in res.splitlines() if l.startswith("latency average")).split("=")[1].strip()
            note(f"presence claims/s, {batch} per transaction, {clients} connections",
                 f"{tps * batch:.0f} (transaction latency {lat}; {load()})")
        note("100 000 devices back within 60 s ask for claims/s", "1667")

        # 4. A stream across two nodes against the same within one.
        cross_node_stream(b, work, procs, pg, note, 5 if quick else 10)
    finally:
        procs.stop_all()
        if pg:
            pg.stop()
    shutil.rmtree(work, ignore_errors=True)
    print()
    for name, value in out:
        print(f"{name:60} {value}")

