#!/usr/bin/python3
"""Heartbeats per second and p99 latency of tallowmere-devservice builds, side by side.

Each build runs as its own process on a free loopback port with 1 or 20,000
registered devices; wrk (32 connections, 2 threads) posts one device's
heartbeat for a few seconds, the builds taking turns run after run so that
both see the same machine as its load drifts. Prints each run, the medians,
and the median of each run's throughput over the first build's in that turn.

  bench/devservice_wrk.py [--runs 5] [--seconds 5] NAME=BINARY [NAME=BINARY ...]
"""

import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class Devservice:
    def __init__(self, binary):
        # Started in a folder of its own: a build that keeps its command key
        # by default writes it in its working folder.
        self.folder = tempfile.TemporaryDirectory()
        self.process = subprocess.Popen([os.path.abspath(binary), "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
                                        cwd=self.folder.name)
        match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/api/v1", self.process.stdout.readline())
        if not match:
            raise SystemExit(f"{binary} did not start")
        self.port = int(match.group(1))
        # Its request log is read and thrown away, so that it never blocks.
        self.drain = subprocess.Popen(["cat"], stdin=self.process.stdout, stdout=subprocess.DEVNULL)

    def register(self, count):
        """Registers `count` devices over one connection; gives the last one's token."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port)
        token = None
        for i in range(count):
            connection.request("POST", "/api/v1/agents/register", json.dumps({"device_uid": f"tm-bench-{i}"}),
                               {"Content-Type": "application/json"})
            reply = connection.getresponse()
            body = reply.read()
            if reply.status != 201:
                raise SystemExit(f"registration {i}: {reply.status} {body!r}")
            token = json.loads(body)["agent_token"]
        connection.close()
        return token

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.drain.wait(timeout=10)


def wrk(port, token, seconds):
    out = subprocess.run(["wrk", "-t2", "-c32", f"-d{seconds}s", "--timeout", "5s", "-s",
                          os.path.join(HERE, "devservice_heartbeat.lua"), f"http://127.0.0.1:{port}"],
                         env={**os.environ, "TALLOWMERE_TOKEN": token}, capture_output=True, text=True,
                         check=True).stdout
    rate, p99, errors = re.search(r"^RESULT (\S+) (\S+) (\d+)$", out, re.M).groups()
    return float(rate), float(p99), int(errors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--devices", type=int, nargs="+", default=[1, 20000])
    parser.add_argument("builds", nargs="+", help="NAME=BINARY")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    for devices in args.devices:
        services = {name: Devservice(binary) for name, binary in builds}
        try:
            tokens = {name: service.register(devices) for name, service in services.items()}
            results = {name: [] for name, _ in builds}
            for run in range(args.runs):
                order = builds if run % 2 == 0 else list(reversed(builds))
                for name, _ in order:
                    rate, p99, errors = wrk(services[name].port, tokens[name], args.seconds)
                    results[name].append((rate, p99))
                    print(f"devices={devices} run={run} {name}: {rate:.0f} heartbeats/s, p99 {p99:.2f} ms"
                          + (f", {errors} errors" if errors else ""), flush=True)
            first = builds[0][0]
            for name, _ in builds:
                rates = [r for r, _ in results[name]]
                p99s = [p for _, p in results[name]]
                # Each run beside the first build's run of the same turn.
                ratios = [r / base for (r, _), (base, _) in zip(results[name], results[first])]
                print(f"devices={devices} {name}: median {statistics.median(rates):.0f} heartbeats/s, "
                      f"median p99 {statistics.median(p99s):.2f} ms, "
                      f"median of run ratios to {first} {statistics.median(ratios):.2f}", flush=True)
        finally:
            for service in services.values():
                service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
