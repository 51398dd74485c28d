"""A virtual cluster for tests: a head node and N nodes, each a network
namespace of its own on a bridge of its own (in a namespace of its own too),
with its own host name (a persistent UTS namespace), its own address in a
private /24 that no interface of the machine has, its own /etc/hosts, a
node-local folder for Slurm's spool and temporary files, and processors of its
own. munged runs on the machine (its Unix socket in the cluster's folder),
slurmctld on the head node, one slurmd per node pinned to the node's
processors. A node's link can be cut (nftables on the bridge), delayed
(vde_switch and wirefilter between the node and the bridge), and the node
killed outright.

Every process it starts runs in one of its namespaces, whose ports are
therefore all free, and everything it makes is removed when the cluster is
left: processes by pid (the daemons it started, then every process left in
its namespaces), namespaces and mounts by the names it gave them, which carry
the test's pid, so that what a test killed outright left is found and removed
by the next (remove_stale)."""

import contextlib
import ipaddress
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time

import slurm_cluster  # beside this file

PACKAGES = "nftables vde2 iproute2 iputils-ping"
COMMANDS = ("ip", "ping", "nsenter", "unshare", "taskset", "nft", "vde_switch", "wirefilter")
# No SrunPortRange: with one, srun of a heterogeneous job failed now and then
# to bind any port of the range ("all ports in range exhausted"), with 200
# ports and with 3000, and the step then hung to its time limit. The
# namespaces have no firewall between their ports.
SLURM_PORTS = "SlurmctldPort=6817\nSlurmdPort=6818"
# Runs "$@" on a node: in a mount namespace of its own, where the node's hosts
# file and folder are bound in place, then in the node's network and UTS
# namespaces. /sys stays the machine's: slurmd reads its cgroup mounts.
ON_NODE = """hosts=$0 node_folder=$1 shared_folder=$2 net=$3 uts=$4; shift 4
mount --bind "$hosts" /etc/hosts &&
mount --bind "$node_folder" "$shared_folder" &&
exec nsenter --net="$net" --uts="$uts" -- "$@\""""

# MPI's traffic held to TCP on the nodes' links: left to itself, each MPI
# would see one machine and use shared memory between the namespaces.
TRANSPORTS = {
    "openmpi": {"OMPI_MCA_pml": "ob1", "OMPI_MCA_btl": "self,tcp",
                "OMPI_MCA_btl_tcp_if_include": "eth0", "OMPI_MCA_oob_tcp_if_include": "eth0"},
    "mpich": {"UCX_TLS": "self,tcp", "UCX_NET_DEVICES": "eth0"},
}


def missing():
    """Why no virtual cluster can be made here, or None."""
    why = slurm_cluster.missing()
    if why:
        return why
    absent = [name for name in COMMANDS if shutil.which(name) is None]
    if absent:
        return f"{', '.join(absent)} not installed (Debian: {PACKAGES})"
    if len(os.sched_getaffinity(0)) < 2:
        return "two nodes need two processors of their own, and this test has one"
    probe = f"sbvc{os.getpid()}probe"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return f"no network namespace can be made here: {made.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def unused_subnet():
    """A /24 of 10.0.0.0/8 that no address or route of this machine touches."""
    taken = []
    for kind in ("addr", "route"):
        listed = subprocess.run(["ip", "-4", "-o", kind], capture_output=True, text=True).stdout
        for word in listed.split():
            try:
                taken.append(ipaddress.ip_network(word, strict=False))
            except ValueError:
                pass
    for _ in range(100):
        second, third = random.randrange(100, 250), random.randrange(256)
        subnet = ipaddress.ip_network(f"10.{second}.{third}.0/24")
        if not any(subnet.overlaps(t) for t in taken):
            return subnet
    raise RuntimeError("no free /24 in 10.0.0.0/8")


def is_running(pid):
    """Whether pid runs: exists and has not ended (a zombie whose parent has
    not yet reaped it has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def remove_stale(work):
    """Removes what a cluster whose test was killed outright left: the
    namespaces named after a pid that no longer runs, every process in them,
    and the folders below work named after such a pid, with their host-name
    mounts."""
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for line in listed.splitlines():
        name = line.split()[0] if line.split() else ""
        owner = re.fullmatch(r"sbvc([0-9]+)(?:net|h|n[0-9]+|probe)", name)
        if owner and not is_running(int(owner[1])):
            kill_all(VirtualCluster.namespace_pids(name))
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
    with open("/proc/self/mounts") as mounts:
        points = [line.split()[1] for line in mounts]
    for point in points:
        owner = re.match(re.escape(os.path.abspath(work)) + r"/cluster-([0-9]+)-[^/]+/uts/", point)
        if owner and not is_running(int(owner[1])):
            subprocess.run(["umount", point], capture_output=True)
    for folder in os.listdir(work):
        owner = re.fullmatch(r"cluster-([0-9]+)-.+", folder)
        if owner and not is_running(int(owner[1])):
            shutil.rmtree(os.path.join(work, folder), ignore_errors=True)


@contextlib.contextmanager
def cluster_folder(base):
    """A folder of a cluster's own below base (slurm_cluster.daemons_folder's),
    what killed tests left there removed first. A test ended by its timeout
    leaves through the cluster's teardown, at once: SIGTERM is raised as a
    KeyboardInterrupt, since unittest takes a SystemExit for one test's
    error and goes on to the next, but stops the run on a KeyboardInterrupt."""
    remove_stale(base)

    def interrupted(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    with tempfile.TemporaryDirectory(dir=base, prefix=f"cluster-{os.getpid()}-") as folder:
        os.chmod(folder, 0o755)  # munged's socket lies below it
        yield folder


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Node:
    def __init__(self, name, namespace, address, processors):
        self.name, self.namespace, self.address = name, namespace, address
        self.processors = processors  # list of processor numbers
        self.port = None              # its veth's end on the bridge
        self.slurmd = None

    @property
    def cpu_list(self):
        return ",".join(str(p) for p in self.processors)


class VirtualCluster:
    """folder: the cluster's own, traversable by the munge user. nodes: how
    many; fewer where the test has fewer processors than that, each node
    given an equal share of the test's processors. With shared_processors=N,
    exactly that many nodes of N processors each, dealt round from the test's
    (nodes then share processors: for a fleet's scale, not its timing).
    settings: more lines of slurm.conf."""

    def __init__(self, folder, nodes=4, shared_processors=None, settings=""):
        self.folder = folder
        self.settings = settings
        processors = sorted(os.sched_getaffinity(0))
        count = nodes if shared_processors else max(2, min(nodes, len(processors)))
        share = len(processors) // count
        self.tag = f"sbvc{os.getpid()}"
        self.bridge_namespace = f"{self.tag}net"
        self.subnet = unused_subnet()
        hosts = list(self.subnet.hosts())
        self.head = Node("head", f"{self.tag}h", str(hosts[9]), processors)

        def processors_of(i):
            if shared_processors:
                return [processors[(i * shared_processors + j) % len(processors)]
                        for j in range(shared_processors)]
            return processors[i * share:(i + 1) * share]
        self.nodes = [Node(f"node{i + 1}", f"{self.tag}n{i + 1}", str(hosts[10 + i]),
                           processors_of(i)) for i in range(count)]
        self.conf = os.path.join(folder, "slurm", "slurm.conf")
        self.munge_socket = os.path.join(folder, "munge", "munge.socket")
        self.processes = []        # daemons and helpers, stopped by pid
        self.namespaces_made = []
        self.uts_files = []
        self.delays = {}           # node name: (vde_switch, wirefilter)
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def __enter__(self):
        try:
            self.make_network()
            self.start_slurm()
        except BaseException:
            self.remove()
            raise
        return self

    def __exit__(self, *_):
        self.remove()

    def node(self, name):
        return next(n for n in [self.head, *self.nodes] if n.name == name)

    # The network.

    def ip(self, *arguments, namespace=None):
        command = ["ip", *(("-n", namespace) if namespace else ()), *arguments]
        subprocess.run(command, check=True, capture_output=True, text=True)

    def add_namespace(self, name):
        self.ip("netns", "add", name)
        self.namespaces_made.append(name)
        self.ip("link", "set", "lo", "up", namespace=name)

    def make_network(self):
        os.makedirs(os.path.join(self.folder, "uts"), exist_ok=True)
        os.makedirs(os.path.join(self.folder, "node"), exist_ok=True)
        self.add_namespace(self.bridge_namespace)
        self.ip("link", "add", "br0", "type", "bridge", "stp_state", "0", "forward_delay", "0",
                namespace=self.bridge_namespace)
        self.ip("link", "set", "br0", "up", namespace=self.bridge_namespace)
        everyone = [self.head, *self.nodes]
        hosts_text = "127.0.0.1 localhost\n" + "".join(f"{n.address} {n.name}\n" for n in everyone)
        for index, node in enumerate(everyone):
            self.add_namespace(node.namespace)
            node.port = f"p{index}"
            self.ip("link", "add", node.port, "netns", self.bridge_namespace, "type", "veth",
                    "peer", "name", "eth0", "netns", node.namespace)
            self.ip("link", "set", node.port, "master", "br0", "up",
                    namespace=self.bridge_namespace)
            self.ip("addr", "add", f"{node.address}/24", "dev", "eth0", namespace=node.namespace)
            self.ip("link", "set", "eth0", "up", namespace=node.namespace)
            own = os.path.join(self.folder, "nodes", node.name)
            os.makedirs(os.path.join(own, "spool"), exist_ok=True)
            os.makedirs(os.path.join(own, "tmp"), exist_ok=True)
            with open(os.path.join(own, "hosts"), "w") as f:
                f.write(hosts_text)
            uts = os.path.join(self.folder, "uts", node.name)
            open(uts, "w").close()
            subprocess.run(["unshare", f"--uts={uts}", "hostname", node.name], check=True)
            self.uts_files.append(uts)

    def set_host_name(self, name, host_name):
        """Names the node called name host_name from now on, for the programs
        that ask (Slurm knows it by name still)."""
        subprocess.run(["nsenter", f"--uts={os.path.join(self.folder, 'uts', name)}", "hostname",
                        host_name], check=True)

    def on(self, name, command):
        """The command line that runs command on the node called name."""
        node = self.node(name)
        own = os.path.join(self.folder, "nodes", name)
        return ["unshare", "--mount", "--propagation", "slave", "--", "sh", "-c", ON_NODE,
                os.path.join(own, "hosts"), own, os.path.join(self.folder, "node"),
                f"/run/netns/{node.namespace}", os.path.join(self.folder, "uts", name), *command]

    def in_bridge(self, *command, stdin=None):
        return subprocess.run(["ip", "netns", "exec", self.bridge_namespace, *command],
                              input=stdin, check=True, capture_output=True, text=True)

    # Slurm.

    def write_slurm_configuration(self):
        for sub in ("munge", "slurm/state", "slurm/log"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        shutil.chown(os.path.join(self.folder, "munge"), "munge", "munge")
        os.chmod(os.path.join(self.folder, "munge"), 0o755)
        s = os.path.join(self.folder, "slurm")
        node = os.path.join(self.folder, "node")  # each node's own folder, bound here
        names = ",".join(n.name for n in self.nodes)
        with open(self.conf, "w") as out:
            out.write(f"""ClusterName=virtual
SlurmctldHost=head({self.head.address})
{SLURM_PORTS}
{slurm_cluster.shared_settings(self.munge_socket, "task/none")}StateSaveLocation={s}/state
SlurmdSpoolDir={node}/spool
TmpFS={node}/tmp
SlurmctldPidFile={s}/slurmctld.pid
SlurmdPidFile={s}/slurmd.%n.pid
SlurmctldLogFile={s}/log/slurmctld.log
SlurmdLogFile={s}/log/slurmd.%n.log
SlurmdTimeout=30
{self.settings}""")
            for n in self.nodes:
                out.write(f"NodeName={n.name} NodeAddr={n.address} CPUs={len(n.processors)} "
                          "State=UNKNOWN\n")
            out.write(f"PartitionName=virtual Nodes={names} Default=YES MaxTime=INFINITE "
                      "State=UP OverSubscribe=NO\n")

    def spawn(self, label, command):
        with open(os.path.join(self.folder, "slurm", "log", f"{label}.out"), "a") as log:
            process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def start_slurmd(self, node):
        node.slurmd = self.spawn(f"slurmd.{node.name}", self.on(node.name, [
            "taskset", "-c", node.cpu_list, slurm_cluster.daemon("slurmd"), "-D", "-N", node.name]))

    def start_slurm(self):
        self.write_slurm_configuration()
        # On the head node, as every process of the cluster, though it talks
        # only on its Unix socket: the teardown of a test killed outright finds it.
        self.spawn("munged", self.on("head", slurm_cluster.munged_command(
            os.path.join(self.folder, "munge"))))
        self.wait_for(lambda: os.path.exists(self.munge_socket), "munged's socket")
        self.spawn("slurmctld", self.on("head", [slurm_cluster.daemon("slurmctld"), "-D", "-i"]))
        for node in self.nodes:
            self.start_slurmd(node)
        self.wait_until_idle(timeout=90)

    def node_states(self):
        listed = subprocess.run(self.on("head", ["sinfo", "-h", "-N", "-o", "%N %T"]),
                                env=self.env, capture_output=True, text=True, timeout=30)
        return dict(line.split() for line in listed.stdout.splitlines() if len(line.split()) == 2)

    def wait_until_idle(self, timeout=120):
        names = {n.name for n in self.nodes}
        self.wait_for(lambda: {n for n, s in self.node_states().items() if s == "idle"} == names,
                      "every node to be idle", timeout)

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.3)
        raise RuntimeError(f"timed out waiting for {what}: {self.logs()}")

    def logs(self):
        text = []
        folder = os.path.join(self.folder, "slurm", "log")
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), errors="replace") as f:
                text.append(f"--- {name}\n" + "".join(f.readlines()[-12:]))
        return "\n".join(text)

    def run_on_head(self, command, env=None, timeout=300):
        """Runs command on the head node, returning the finished process and
        its wall time; env is added to the cluster's environment."""
        start = time.monotonic()
        result = subprocess.run(self.on("head", command), env={**self.env, **(env or {})},
                                capture_output=True, text=True, timeout=timeout)
        return result, time.monotonic() - start

    def start_on_head(self, command, env=None):
        process = subprocess.Popen(self.on("head", command), env={**self.env, **(env or {})},
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.processes.append(process)
        return process

    # Faults.

    def cut(self, name):
        """Drops every frame to or from the node at the bridge: neither side is told."""
        node = self.node(name)
        table = f"cut{node.port}"
        self.in_bridge("nft", "-f", "-", stdin=f"""table bridge {table} {{
  chain forward {{ type filter hook forward priority 0; policy accept;
    iifname "{node.port}" drop; oifname "{node.port}" drop; }}
}}
""")

    def restore(self, name):
        self.in_bridge("nft", "delete", "table", "bridge", f"cut{self.node(name).port}")

    def delay(self, name, milliseconds, jitter):
        """Puts the node's link through wirefilter, which delays each frame
        each way by milliseconds plus or minus jitter: the node's port moves to
        a bridge of its own with a tap that vde_switch serves, wirefilter joins
        that switch to a second tap on the main bridge."""
        node = self.node(name)
        near, far, own_bridge = f"t{node.port}a", f"t{node.port}b", f"b{node.port}"
        for tap in (near, far):
            self.ip("tuntap", "add", "dev", tap, "mode", "tap", namespace=self.bridge_namespace)
        self.ip("link", "add", own_bridge, "type", "bridge", "stp_state", "0", "forward_delay", "0",
                namespace=self.bridge_namespace)
        self.ip("link", "set", node.port, "nomaster", namespace=self.bridge_namespace)
        self.ip("link", "set", node.port, "master", own_bridge, namespace=self.bridge_namespace)
        self.ip("link", "set", near, "master", own_bridge, namespace=self.bridge_namespace)
        self.ip("link", "set", far, "master", "br0", namespace=self.bridge_namespace)
        for link in (own_bridge, near, far):
            self.ip("link", "set", link, "up", namespace=self.bridge_namespace)
        switch_socket = os.path.join(self.folder, f"vde.{name}")
        in_bridge = ["ip", "netns", "exec", self.bridge_namespace]
        # Both read commands from their standard input and end at its end: it stays open.
        switch = subprocess.Popen([*in_bridge, "vde_switch", "--hub", "--tap", near, "--sock",
                                   switch_socket], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.processes.append(switch)
        self.wait_for(lambda: os.path.exists(os.path.join(switch_socket, "ctl")), "vde_switch")
        wire = subprocess.Popen([*in_bridge, "wirefilter", "-v", f"{switch_socket}:tap://{far}",
                                 "-d", f"{milliseconds}+{jitter}"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(wire)
        self.delays[name] = (switch, wire)
        self.wait_for(lambda: self.reaches("node1" if name != "node1" else "head", name),
                      f"{name} through wirefilter")

    def undelay(self, name):
        node = self.node(name)
        for process in self.delays.pop(name):
            stop_process(process)
        self.ip("link", "set", node.port, "nomaster", namespace=self.bridge_namespace)
        self.ip("link", "set", node.port, "master", "br0", namespace=self.bridge_namespace)
        for link in (f"t{node.port}a", f"t{node.port}b", f"b{node.port}"):
            self.ip("link", "del", link, namespace=self.bridge_namespace)

    def reaches(self, source, target):
        ping = subprocess.run(self.on(source, ["ping", "-c", "1", "-W", "1", target]),
                              capture_output=True)
        return ping.returncode == 0

    def round_trip_ms(self, source, target, count=5):
        ping = subprocess.run(
            self.on(source, ["ping", "-q", "-c", str(count), "-i", "0.2", target]),
            capture_output=True, text=True, timeout=30)
        # rtt min/avg/max/mdev = a/b/c/d ms
        return float(ping.stdout.rsplit("=", 1)[1].split("/")[1])

    def pids_of(self, name):
        listed = subprocess.run(["ip", "netns", "pids", self.node(name).namespace],
                                capture_output=True, text=True)
        return [int(p) for p in listed.stdout.split()]

    def kill_node(self, name):
        """Kills every process of the node at once (its slurmd, step daemons
        and tasks), as a crash would; its kernel stays, so its sockets close."""
        killed = self.pids_of(name)
        kill_all(killed)
        node = self.node(name)
        if node.slurmd:
            node.slurmd.wait()
        return killed

    def restart_node(self, name):
        self.start_slurmd(self.node(name))
        self.wait_until_idle()

    def busy(self, name, processors):
        """A busy loop on each of the given processors, run on the node so
        that the cluster's teardown finds it; stop them with stop_process.
        Each runs in a session of its own: with the scheduler's autogroups,
        a loop in the test's session would share that session's weight with
        whatever else the session runs on other processors, and yield."""
        loop = ["sh", "-c", "while :; do :; done"]
        loops = [subprocess.Popen(self.on(name, ["taskset", "-c", str(processor), *loop]),
                                  start_new_session=True)
                 for processor in processors]
        self.processes.extend(loops)
        return loops

    # Teardown.

    def remove(self):
        for name in list(self.delays):
            for process in self.delays.pop(name):
                stop_process(process)
        for process in reversed(self.processes):
            stop_process(process)
        self.processes = []
        for _ in range(3):  # what the daemons forked, down to the tasks
            left = [pid for ns in self.namespaces_made for pid in self.namespace_pids(ns)]
            if not left:
                break
            kill_all(left)
            time.sleep(0.5)
        for name in reversed(self.namespaces_made):
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
        self.namespaces_made = []
        for uts in self.uts_files:
            subprocess.run(["umount", uts], capture_output=True)
        self.uts_files = []

    @staticmethod
    def namespace_pids(namespace):
        listed = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True)
        return [int(p) for p in listed.stdout.split()]


def stop_process(process, grace=5):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
