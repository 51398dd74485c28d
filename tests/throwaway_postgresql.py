"""A PostgreSQL cluster for one test run: made in a temporary folder, its
socket there and no TCP port, durability off (a test's data need not outlive
it), stopped by pg_ctl and then by its postmaster's pid, whatever happened.
As root, it runs as the postgres user, since initdb refuses root."""

import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

PORT = 55432  # names the socket file only


def binaries():
    """PostgreSQL's server programs, where the results server finds them; None
    where they are not installed."""
    from scenebench_server.database import DatabaseError, server_binaries
    try:
        return server_binaries()
    except DatabaseError:
        return None


class ThrowawayPostgreSQL:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="scenebench-pg-")
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")

    def run(self, program, *arguments):
        from scenebench_server import database
        return database.run(program, *arguments, timeout=60)

    def start(self):
        if os.geteuid() == 0:
            owner = pwd.getpwnam("postgres")
            os.chown(self.folder, owner.pw_uid, owner.pw_gid)
        self.run("initdb", "-D", self.data, "-U", "bench", "--auth=trust", "-E", "UTF8",
                 "--locale=C.UTF-8", "--no-sync")
        self.resume()
        self.run("createdb", "-h", self.folder, "-p", str(PORT), "-U", "bench", "scenebench")
        return self

    def resume(self):
        options = (f"-p {PORT} -k {self.folder} -c listen_addresses='' -c fsync=off "
                   "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
        self.run("pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "60", "-o", options,
                 "start")

    def pause(self):
        self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "-t", "60", "stop")

    @property
    def url(self):
        return f"postgresql://bench@/scenebench?host={self.folder}&port={PORT}"

    def postmaster_pid(self):
        try:
            with open(os.path.join(self.data, "postmaster.pid")) as f:
                return int(f.readline())
        except (OSError, ValueError):
            return None

    def stop(self):
        from scenebench_server.database import DatabaseError
        try:
            self.pause()
        except (DatabaseError, subprocess.SubprocessError, OSError):
            pid = self.postmaster_pid()
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
                time.sleep(0.5)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *_):
        self.stop()
