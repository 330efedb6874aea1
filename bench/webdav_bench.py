#!/usr/bin/env python3
"""Tunvex's folder share against Apache (mod_dav) and nginx (dav, dav-ext).

Each server is started from its own config in a temp folder, on its own
loopback port, over one folder of test files, and measured in turn:

  get       GET of one large file (1 GiB), MB/s, best of the runs
  put       PUT of the same size, MB/s, best of the runs
  propfind  PROPFIND Depth 1 on a folder of 10 000 files, ms, best of the runs
  wrk       64 connections fetching 1 MiB files for a while, requests/s
  rss       our server's peak resident memory through all of it, MiB

The last line holds the ratios against the other two servers:
  ratios: get_vs_faster=… put_vs_faster=… propfind_vs_apache=… wrk_vs_nginx=… rss_mib=…

Usage:
  python3 bench/webdav_bench.py --share-bin build/release/bin/tunvex_bench_webdav_share [--quick]
Without --share-bin (or when that file is missing) only Apache and nginx run.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
APACHE_MODULES = "/usr/lib/apache2/modules"
NGINX_DAV_EXT = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so"
SERVER_USER = "www-data"  # Apache and nginx workers; the test files are world-writable


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, name, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{name} exited with {proc.returncode} before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"{name} is not listening on {port} after {timeout:.0f} s")


# ---- the test files -------------------------------------------------------


def make_files(root, big_bytes, many_count, small_count):
    """big.bin, many/ (small files) and small/ (1 MiB files) under root."""
    data = os.path.join(root, "data")
    os.makedirs(os.path.join(data, "many"))
    os.makedirs(os.path.join(data, "small"))
    chunk = os.urandom(4 * MIB)
    with open(os.path.join(data, "big.bin"), "wb") as f:
        left = big_bytes
        while left > 0:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n
    for i in range(many_count):
        with open(os.path.join(data, "many", f"file{i:05d}.txt"), "wb") as f:
            f.write(b"x" * (i % 200))
    for i in range(small_count):
        with open(os.path.join(data, "small", f"s{i:02d}.bin"), "wb") as f:
            f.write(chunk[i * 1024 : i * 1024 + MIB])
    # Apache and nginx workers run as another user and write uploads here.
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, 0o777)
        for name in filenames:
            os.chmod(os.path.join(dirpath, name), 0o666)
    return data


# ---- the servers ----------------------------------------------------------


class Server:
    name = ""

    def __init__(self, work, data):
        self.dir = os.path.join(work, self.name)
        os.makedirs(self.dir)
        os.chmod(self.dir, 0o777)
        self.data = data
        self.port = free_port()
        self.proc = None

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Apache(Server):
    name = "apache"

    def start(self):
        conf = os.path.join(self.dir, "apache2.conf")
        with open(conf, "w") as f:
            f.write(
                f"""ServerRoot {self.dir}
ServerName localhost
DefaultRuntimeDir {self.dir}
PidFile {self.dir}/apache2.pid
Mutex file:{self.dir} default
ErrorLog {self.dir}/error.log
LogLevel warn
Listen 127.0.0.1:{self.port}
User {SERVER_USER}
Group {SERVER_USER}
LoadModule mpm_event_module {APACHE_MODULES}/mod_mpm_event.so
LoadModule authz_core_module {APACHE_MODULES}/mod_authz_core.so
LoadModule dav_module {APACHE_MODULES}/mod_dav.so
LoadModule dav_fs_module {APACHE_MODULES}/mod_dav_fs.so
DAVLockDB {self.dir}/davlock
EnableSendfile On
EnableMMAP On
KeepAlive On
MaxKeepAliveRequests 0
LimitRequestBody 0
ServerLimit 16
ThreadsPerChild 25
MaxRequestWorkers 400
DocumentRoot {self.data}
<Directory {self.data}>
    Dav On
    Require all granted
</Directory>
"""
            )
        self.proc = subprocess.Popen(
            ["apache2", "-f", conf, "-DFOREGROUND"],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "stderr.log"), "w"),
        )
        wait_listening(self.port, self.proc, self.name)

    def pids(self):
        return [self.proc.pid]


class Nginx(Server):
    name = "nginx"

    def start(self):
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(
                f"""load_module {NGINX_DAV_EXT};
daemon off;
user {SERVER_USER};
worker_processes auto;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    client_max_body_size 0;
    client_body_temp_path {self.data}/.nginx_body;
    proxy_temp_path {self.dir}/proxy;
    fastcgi_temp_path {self.dir}/fastcgi;
    uwsgi_temp_path {self.dir}/uwsgi;
    scgi_temp_path {self.dir}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        root {self.data};
        location / {{
            dav_methods PUT DELETE MKCOL COPY MOVE;
            dav_ext_methods PROPFIND OPTIONS;
            dav_access user:rw group:rw all:rw;
        }}
    }}
}}
"""
            )
        self.proc = subprocess.Popen(
            ["nginx", "-c", conf, "-p", self.dir + "/", "-e", os.path.join(self.dir, "error.log")],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "stderr.log"), "w"),
        )
        wait_listening(self.port, self.proc, self.name)


class Tunvex(Server):
    """The share alone, over the library (tunvex_bench_webdav_share)."""

    name = "tunvex"

    def __init__(self, work, data, binary):
        super().__init__(work, data)
        self.binary = binary

    def start(self):
        self.proc = subprocess.Popen(
            [self.binary, self.data, "0"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.dir, "stderr.log"), "w"),
            text=True,
        )
        line = self.proc.stdout.readline()
        m = re.match(r"port (\d+)", line)
        if not m:
            raise RuntimeError(f"tunvex share did not report its port: {line!r}")
        self.port = int(m.group(1))
        wait_listening(self.port, self.proc, self.name)

    def peak_rss_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.stdin.close()  # the share ends when its input does
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# ---- the measurements -----------------------------------------------------


def curl(args):
    """Runs curl and returns (http code, seconds, downloaded bytes)."""
    out = subprocess.run(
        ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total} %{size_download}"] + args,
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split()
    return int(out[0]), float(out[1]), int(out[2])


def measure_get(server, big_bytes, runs):
    best = None
    for _ in range(runs):
        code, seconds, size = curl([server.url("big.bin")])
        if code != 200 or size != big_bytes:
            raise RuntimeError(f"{server.name}: GET big.bin gave {code} with {size} bytes")
        best = seconds if best is None else min(best, seconds)
    return big_bytes / MIB / best


def measure_put(server, big_file, big_bytes, runs):
    best = None
    name = f"upload-{server.name}.bin"
    target = os.path.join(server.data, name)
    for _ in range(runs):
        if os.path.exists(target):
            os.remove(target)
        code, seconds, _ = curl(["-T", big_file, server.url(name)])
        if code not in (200, 201, 204) or os.path.getsize(target) != big_bytes:
            raise RuntimeError(f"{server.name}: PUT gave {code}")
        best = seconds if best is None else min(best, seconds)
    os.remove(target)
    return big_bytes / MIB / best


def measure_propfind(server, many_count, runs):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        body = subprocess.run(
            ["curl", "-s", "-X", "PROPFIND", "-H", "Depth: 1", server.url("many/")],
            check=True,
            capture_output=True,
        ).stdout
        seconds = time.monotonic() - start
        entries = len(re.findall(rb"<(?:[A-Za-z]+:)?response[\s>]", body))
        if entries != many_count + 1:
            raise RuntimeError(f"{server.name}: PROPFIND listed {entries} entries, not {many_count + 1}")
        best = seconds if best is None else min(best, seconds)
    return best * 1000


def measure_wrk(server, small_count, seconds, work):
    script = os.path.join(work, "rotate.lua")
    with open(script, "w") as f:
        f.write(
            f"""local i = 0
request = function()
    i = (i + 1) % {small_count}
    return wrk.format("GET", string.format("/small/s%02d.bin", i))
end
"""
        )
    out = subprocess.run(
        ["wrk", "-t2", "-c64", f"-d{seconds}s", "-s", script, server.url("")],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if not m or errors:
        raise RuntimeError(f"{server.name}: wrk failed:\n{out}")
    return float(m.group(1))


def measure(server, args, big_file, sizes, work):
    server.start()
    try:
        figures = {
            "get": measure_get(server, sizes["big"], sizes["runs"]),
            "put": measure_put(server, big_file, sizes["big"], sizes["runs"]),
            "propfind": measure_propfind(server, sizes["many"], sizes["runs"] + 2),
            "wrk": measure_wrk(server, sizes["small"], sizes["wrk_seconds"], work),
        }
        if isinstance(server, Tunvex):
            figures["rss"] = server.peak_rss_mib()
        return figures
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--share-bin", help="tunvex_bench_webdav_share to measure")
    parser.add_argument("--quick", action="store_true", help="256 MiB, 2 000 files, one run, 3 s of wrk")
    parser.add_argument("--servers", default="apache,nginx,tunvex")
    parser.add_argument("--keep", action="store_true", help="keep the temp folder (configs, logs)")
    args = parser.parse_args()

    for tool in ("curl", "wrk", "apache2", "nginx"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            sys.exit(f"webdav_bench: {tool} is missing (bash bench/install-webdav-deps.sh)")
    os.environ["PATH"] += ":/usr/sbin"

    sizes = (
        {"big": 256 * MIB, "many": 2000, "small": 16, "runs": 1, "wrk_seconds": 3}
        if args.quick
        else {"big": 1024 * MIB, "many": 10000, "small": 16, "runs": 3, "wrk_seconds": 10}
    )
    work = tempfile.mkdtemp(prefix="tunvex-webdav-bench-")
    os.chmod(work, 0o777)
    try:
        data = make_files(work, sizes["big"], sizes["many"], sizes["small"])
        big_file = os.path.join(work, "upload-source.bin")
        shutil.copyfile(os.path.join(data, "big.bin"), big_file)

        wanted = args.servers.split(",")
        servers = []
        if "apache" in wanted:
            servers.append(Apache(work, data))
        if "nginx" in wanted:
            servers.append(Nginx(work, data))
        if "tunvex" in wanted:
            if args.share_bin and os.access(args.share_bin, os.X_OK):
                servers.append(Tunvex(work, data, os.path.abspath(args.share_bin)))
            else:
                print("webdav_bench: no --share-bin, Tunvex's share is not measured", file=sys.stderr)

        results = {}
        for server in servers:
            print(f"measuring {server.name} on port {server.port} ...", file=sys.stderr, flush=True)
            results[server.name] = measure(server, args, big_file, sizes, work)
    finally:
        if args.keep:
            print(f"kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)

    big_label = f"{sizes['big'] // MIB} MiB"
    rows = [
        ("get", f"GET {big_label} MB/s"),
        ("put", f"PUT {big_label} MB/s"),
        ("propfind", f"PROPFIND Depth 1, {sizes['many']} files, ms"),
        ("wrk", "64 connections, 1 MiB files, requests/s"),
    ]
    names = [s.name for s in servers]
    print(f"{'figure':<44}" + "".join(f"{n:>12}" for n in names))
    for key, label in rows:
        print(f"{label:<44}" + "".join(f"{results[n][key]:>12.1f}" for n in names))
    if "tunvex" in results:
        print(f"{'tunvex peak RSS MiB':<44}{results['tunvex']['rss']:>12.1f}")

    t = results.get("tunvex")
    a = results.get("apache")
    n = results.get("nginx")
    if t and a and n:
        ratios = {
            "get_vs_faster": t["get"] / max(a["get"], n["get"]),
            "put_vs_faster": t["put"] / max(a["put"], n["put"]),
            "propfind_vs_apache": t["propfind"] / a["propfind"],
            "wrk_vs_nginx": t["wrk"] / n["wrk"],
        }
        print("ratios: " + " ".join(f"{k}={v:.2f}" for k, v in ratios.items()) + f" rss_mib={t['rss']:.1f}")


if __name__ == "__main__":
    main()
