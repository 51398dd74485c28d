"""Where the service keeps its reports: a PostgreSQL cluster of its own in a
folder (made on first use, its socket there, no TCP port), or a server
given by URL; and the schema's numbered migrations, each applied once, in
order, recorded."""

import fcntl
import glob
import os
import pwd
import shutil
import subprocess

import psycopg

HERE = os.path.dirname(os.path.realpath(__file__))
MIGRATIONS = os.path.join(HERE, "migrations")
DATABASE = "scenebench"
PORT = 5432  # names the socket file only: the cluster listens on no TCP port
MIGRATION_LOCK = 8470  # an advisory lock: two servers starting at once migrate one at a time


class DatabaseError(Exception):
    """The database cannot be made, started or reached: one line for people."""


def server_binaries():
    """The folder of PostgreSQL's server programs (initdb, pg_ctl): Debian
    installs each version's in /usr/lib/postgresql/VERSION/bin."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    if found:
        return os.path.dirname(found[-1])
    initdb = shutil.which("initdb")
    if initdb:
        return os.path.dirname(initdb)
    raise DatabaseError("PostgreSQL's server is not installed (Debian: postgresql)")


def run(program, *arguments, timeout=120):
    """One of PostgreSQL's server programs, as the owner of a cluster this
    process makes: itself, or the postgres user as root (initdb refuses
    root). DatabaseError with its last line where it fails."""
    command = (os.path.join(server_binaries(), program), *arguments)
    if os.geteuid() == 0:
        command = ("runuser", "-u", "postgres", "--", *command)
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        said = (result.stderr.strip() or result.stdout.strip()).splitlines()
        raise DatabaseError(f"{program} failed: "
                            f"{said[-1] if said else 'status ' + str(result.returncode)}")
    return result


def serve_lock(folder):
    """Holds the lock of folder's server for as long as the file it returns
    is open (its worker processes hold it too): a second server on the same
    folder is refused before it touches anything, and so stops nothing of
    the first's. DatabaseError where another server holds it."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "serve.lock")
    lock = open(path, "a+")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.seek(0)
        holder = lock.read().strip()
        lock.close()
        raise DatabaseError(f"{folder} is served already by another scenebench-server"
                            + (f" (pid {holder})" if holder.isdigit() else "")
                            + "; stop it first, or give another --data-dir")
    lock.truncate(0)
    lock.write(f"{os.getpid()}\n")
    lock.flush()
    return lock


class OwnCluster:
    """A PostgreSQL cluster in folder: its data in folder/data, its socket and
    log in folder. As root, PostgreSQL runs as the postgres user (initdb
    refuses root), and the folder is that user's."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "postgresql.log")
        self.started = False

    @property
    def conninfo(self):
        return psycopg.conninfo.make_conninfo(host=self.folder, port=PORT, dbname=DATABASE,
                                              user=DATABASE)

    def run(self, program, *arguments):
        """One of PostgreSQL's programs, as the cluster's owner."""
        return run(program, *arguments)

    def initialise(self):
        """Makes the cluster where there is none yet."""
        if os.path.isfile(os.path.join(self.data, "PG_VERSION")):
            return
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        if os.geteuid() == 0:
            owner = pwd.getpwnam("postgres")
            os.chown(self.folder, owner.pw_uid, owner.pw_gid)
        os.chmod(self.folder, 0o700)
        # Only the folder's owner reaches its socket, so the socket trusts
        # whoever reaches it.
        self.run("initdb", "-D", self.data, "-U", DATABASE, "--auth=trust", "-E", "UTF8",
                 "--locale=C.UTF-8")

    def running(self):
        pid_file = os.path.join(self.data, "postmaster.pid")
        try:
            with open(pid_file) as f:
                pid = int(f.readline())
            os.kill(pid, 0)
            return True
        except (OSError, ValueError):
            return False

    def start(self):
        """Starts the cluster, unless it runs already (another server's, or
        one left running); then makes the database where it is missing."""
        self.initialise()
        if not self.running():
            options = f"-k {self.folder} -p {PORT} -c listen_addresses=''"
            self.run("pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "60", "-o", options,
                     "start")
            self.started = True
        with psycopg.connect(host=self.folder, port=PORT, dbname="postgres", user=DATABASE,
                             autocommit=True) as conn:
            if not conn.execute("SELECT 1 FROM pg_database WHERE datname = %s",
                                (DATABASE,)).fetchone():
                conn.execute(f"CREATE DATABASE {DATABASE}")

    def stop(self):
        """Stops the cluster where this process started it."""
        if self.started:
            self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
            self.started = False


def migrate(conninfo):
    """Applies the migrations not yet applied, each in its own transaction,
    in the order of their numbers. The versions applied, in order."""
    files = sorted(glob.glob(os.path.join(MIGRATIONS, "[0-9][0-9][0-9][0-9]_*.sql")))
    applied = []
    with psycopg.connect(conninfo) as conn:
        for path in files:
            version = int(os.path.basename(path)[:4])
            with conn.transaction():
                conn.execute("SELECT pg_advisory_xact_lock(%s)", (MIGRATION_LOCK,))
                conn.execute("CREATE TABLE IF NOT EXISTS schema_migrations ("
                             "version integer PRIMARY KEY, name text NOT NULL, "
                             "applied_at timestamptz NOT NULL DEFAULT now())")
                if conn.execute("SELECT 1 FROM schema_migrations WHERE version = %s",
                                (version,)).fetchone():
                    continue
                with open(path, encoding="utf-8") as f:
                    conn.execute(f.read())
                conn.execute("INSERT INTO schema_migrations (version, name) VALUES (%s, %s)",
                             (version, os.path.basename(path)))
                applied.append(version)
    return applied
