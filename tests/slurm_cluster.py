"""A one-node Slurm cluster of its own on loopback, for tests: munged,
slurmctld and slurmd started with their own configuration (SLURM_CONF), ports,
state, spool, temporary files (where the PMIx plugin keeps each step's, named
by job and step, which another cluster on the machine would share), sockets
and logs under one folder, MpiDefault=none as on many sites.
Every daemon it starts is stopped by its pid when the cluster is left, however
the test ends."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
PACKAGES = "slurmctld slurmd slurm-client munge"
# The plugin each MPI forms its world by under srun.
PLUGINS = {"openmpi": "pmix", "mpich": "pmi2"}


def missing():
    """Why no cluster can be started here, or None."""
    absent = [name for name in (*DAEMONS, "srun", "sbatch", "sinfo")
              if shutil.which(name) is None and not os.path.exists(f"/usr/sbin/{name}")]
    if absent:
        return f"{', '.join(absent)} not installed (Debian: {PACKAGES})"
    if not os.path.exists("/etc/munge/munge.key"):
        return "no munge key (/etc/munge/munge.key, made when munge is installed)"
    if os.geteuid() != 0:
        return "the daemons of a cluster of its own need root here"
    return None


def children_of(pid):
    """The pids of every descendant of pid, as /proc tells them now."""
    children = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            direct = [int(c) for c in f.read().split()]
    except OSError:
        return children
    for child in direct:
        children += [child] + children_of(child)
    return children


def traversable(folder):
    """Whether any user may pass through folder and every folder above it."""
    folder = os.path.abspath(folder)
    while True:
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return False
        if folder == os.path.dirname(folder):
            return True
        folder = os.path.dirname(folder)


def daemons_folder(work):
    """The folder to make a cluster's own folder in: work, where the munge
    user can reach it, else /tmp/scenebench-test-clusters, made for the
    purpose (a build folder in root's home, mode 700, or under a folder of
    mktemp -d is out of its reach, and munged will not start there)."""
    if traversable(work):
        return work
    folder = os.path.join(tempfile.gettempdir(), "scenebench-test-clusters")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    if not traversable(folder):
        raise RuntimeError(f"neither {work} nor {folder} can be reached by the munge user")
    print(f"the daemons' folders are in {folder}: the munge user cannot reach {work}")
    return folder


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def daemon(name):
    return shutil.which(name) or f"/usr/sbin/{name}"


def munged_command(munge_dir):
    """munged in the foreground as the munge user, its socket, pid, log and
    seed in munge_dir."""
    return ["setpriv", "--reuid=munge", "--regid=munge", "--init-groups", daemon("munged"), "-F",
            f"--socket={munge_dir}/munge.socket", f"--pid-file={munge_dir}/munged.pid",
            f"--log-file={munge_dir}/munged.log", f"--seed-file={munge_dir}/munged.seed"]


def shared_settings(munge_socket, task_plugin):
    """The lines of slurm.conf every test cluster has: munge's socket of its
    own, no MPI plugin unless srun names one (as on many sites), whole
    processors scheduled, root's daemons, and nodes freed and back quickly."""
    return f"""AuthType=auth/munge
AuthInfo=socket={munge_socket}
CredType=cred/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin={task_plugin}
SlurmdParameters=config_overrides
SchedulerType=sched/backfill
SchedulerParameters=bf_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmUser=root
SlurmdUser=root
ReturnToService=2
KillWait=2
InactiveLimit=0
MinJobAge=10
"""


class Cluster:
    """cpus: the node's processors as the cluster counts them. Where the machine
    has fewer, the node is taken at its word and tasks are not bound."""

    def __init__(self, folder, cpus):
        self.folder, self.cpus = folder, cpus
        self.binds = (os.cpu_count() or 1) >= cpus
        self.host = socket.gethostname().split(".")[0]
        self.conf = os.path.join(folder, "slurm.conf")
        self.munge_socket = os.path.join(folder, "munge", "munge.socket")
        self.processes = []
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()

    def write_configuration(self):
        for sub in ("munge", "state", "spool", "tmp", "log"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        shutil.chown(os.path.join(self.folder, "munge"), "munge", "munge")
        os.chmod(os.path.join(self.folder, "munge"), 0o755)  # munged wants its socket reachable
        f = self.folder
        task_plugin = "task/affinity" if self.binds else "task/none"
        with open(self.conf, "w") as out:
            out.write(f"""ClusterName=scenebench-test
SlurmctldHost={self.host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SrunPortRange={free_port()}-{free_port()}
{shared_settings(self.munge_socket, task_plugin)}StateSaveLocation={f}/state
SlurmdSpoolDir={f}/spool
TmpFS={f}/tmp
SlurmctldPidFile={f}/slurmctld.pid
SlurmdPidFile={f}/slurmd.pid
SlurmctldLogFile={f}/log/slurmctld.log
SlurmdLogFile={f}/log/slurmd.log
NodeName={self.host} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN
PartitionName=test Nodes={self.host} Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
""")

    def start(self):
        self.write_configuration()
        self.spawn("munged", munged_command(os.path.join(self.folder, "munge")))
        self.wait_for(lambda: os.path.exists(self.munge_socket), "munged's socket")
        self.spawn("slurmctld", [daemon("slurmctld"), "-D", "-i"])
        self.spawn("slurmd", [daemon("slurmd"), "-D", "-N", self.host])
        self.wait_for(self.node_is_idle, "the node to be idle", timeout=60)

    def spawn(self, name, command):
        with open(os.path.join(self.folder, "log", f"{name}.out"), "w") as log:
            self.processes.append(subprocess.Popen(command, env=self.env, stdout=log,
                                                   stderr=subprocess.STDOUT))

    def node_is_idle(self):
        result = subprocess.run(["sinfo", "-h", "-o", "%T"], env=self.env, capture_output=True,
                                text=True, timeout=20)
        return result.stdout.strip() == "idle"

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for process in self.processes:
                if process.poll() is not None:
                    raise RuntimeError(f"{process.args[0]} ended with status {process.returncode} "
                                       f"waiting for {what}: {self.logs()}")
            if condition():
                return
            time.sleep(0.2)
        raise RuntimeError(f"timed out waiting for {what}: {self.logs()}")

    def logs(self):
        text = []
        for name in sorted(os.listdir(os.path.join(self.folder, "log"))):
            with open(os.path.join(self.folder, "log", name), errors="replace") as f:
                text.append(f"--- {name}\n" + "".join(f.readlines()[-15:]))
        return "\n".join(text)

    def step_daemons(self):
        """The pids of this cluster's slurmstepd processes: slurmd forks one
        per step, which outlives slurmd where a task of its step hangs."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/comm") as f:
                    name = f.read().strip()
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:
                continue  # gone, or not ours to read
            if name == "slurmstepd" and f"SLURM_CONF={self.conf}".encode() in environment:
                found.append(int(entry))
        return found

    def stop(self):
        """Stops every daemon started, by its pid: slurmd, slurmctld, munged,
        and then any of the cluster's step daemons (and their tasks) left."""
        steps = self.step_daemons()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 10
        for process in reversed(self.processes):
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []
        for pid in steps + self.step_daemons():
            for target in [pid] + children_of(pid):
                try:
                    os.kill(target, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def run(self, command, timeout=300):
        return subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=timeout)
