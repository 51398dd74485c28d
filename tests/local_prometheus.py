"""Debian's Prometheus, and its node exporter, for a test: on loopback, every
file in the test's folder, scraping each second, stopped by their pids."""

import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.parse
import urllib.request


def missing():
    """Why Prometheus cannot run here, or None."""
    for program in ("prometheus", "prometheus-node-exporter"):
        if shutil.which(program) is None:
            return f"{program} is not installed (Debian: {program})"
    return None


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_until(condition, what, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.5)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Prometheus:
    """node_exporter() first where one is wanted, then scrape(targets)."""

    def __init__(self, folder):
        self.folder, self.port, self.processes = folder, free_port(), []

    def scrape(self, targets):
        """Starts Prometheus on targets: {job name: (address, path, bearer
        token or None)}."""
        jobs = []
        for name, (address, path, token) in targets.items():
            job = {"job_name": name, "metrics_path": path,
                   "static_configs": [{"targets": [address]}]}
            if token:
                token_file = os.path.join(self.folder, f"{name}.token")
                with open(token_file, "w") as f:
                    f.write(token)
                job["authorization"] = {"credentials_file": token_file}
            jobs.append(job)
        config = os.path.join(self.folder, "prometheus.yml")
        with open(config, "w") as f:
            # YAML is a superset of JSON.
            json.dump({"global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                       "scrape_configs": jobs}, f)
        self.start("prometheus", ["prometheus", f"--config.file={config}",
                                  f"--storage.tsdb.path={os.path.join(self.folder, 'tsdb')}",
                                  f"--web.listen-address=127.0.0.1:{self.port}"])

    def start(self, name, command):
        with open(os.path.join(self.folder, f"{name}.log"), "w") as log:
            self.processes.append(subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                                   start_new_session=True))

    def node_exporter(self, textfile_folder):
        """A node exporter of the text files in textfile_folder alone; its address."""
        port = free_port()
        self.start("node-exporter", [
            "prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{port}",
            "--collector.disable-defaults", "--collector.textfile",
            f"--collector.textfile.directory={textfile_folder}"])
        return f"127.0.0.1:{port}"

    def query(self, expression):
        """The instant vector of expression: [(labels, value)]."""
        url = (f"http://127.0.0.1:{self.port}/api/v1/query?"
               + urllib.parse.urlencode({"query": expression}))
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                said = json.load(answer)
        except OSError:
            return []
        return [(r["metric"], float(r["value"][1])) for r in said["data"]["result"]]

    def wait_for(self, expression, timeout=60):
        """The first non-empty answer to expression."""
        return wait_until(lambda: self.query(expression), f"Prometheus to find {expression}: "
                          f"{self.log()}", timeout)

    def log(self):
        with open(os.path.join(self.folder, "prometheus.log"), errors="replace") as f:
            return "".join(f.readlines()[-10:])

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
