#!/usr/bin/env python3
"""The group server through the loss of its database's machine.

    tests/failover/test_failover.py SERVER_PROGRAM

Starts, privately, what a company's failover deployment runs (docs/deployment.md, "Failover"):
a three-member etcd, three PostgreSQL nodes under Patroni with synchronous replication, and two
instances of SERVER_PROGRAM following the primary through a multi-host URI with
target_session_attrs=read-write. Clients on both instances make changes (new groups and board
messages, each with a name of its own) and record every answer; under that load the primary's
machine is lost (its Patroni and PostgreSQL stopped, then killed, at once). The load goes on
until both instances serve again. As root, each instance runs in a network namespace of its own;
then the network between the first instance and the new primary is cut (nftables drops its
packets) while the second serves on, and healed. Then a checker compares every answer with the
final state:

- every "Done" change is there, once, with the id its answer gave;
- a "busy" change is not there (busy means nothing was changed);
- an "unknown-outcome" answer, or none (the connection lost), may be either: counted;
- any other answer is wrong; no change is there twice, nor one nobody sent;
- both instances serve again within 30 seconds of the loss, and the first within 30 seconds of
  the heal.

It prints the time without service and the changes per second before and after (and through
the cut), and its own timings. Everything runs in a folder of its own under /tmp, on loopback ports found free, with
passwords made for the run; as root, etcd, Patroni and PostgreSQL run as the unprivileged user
plexaro-pg. A guard process of its own session stops every process and removes the folder when
this program ends, however it ends (killed included). Exits 0 only when every check passed;
without Patroni or etcd (scripts/setup installs them) it fails, saying so.
"""
import json
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

PATRONI = "/usr/bin/patroni"
ETCD = "/usr/bin/etcd"
NODES = 3
CLIENTS_PER_INSTANCE = 3
# Changes acknowledged before the loss, and after both instances serve again; then the
# bounds on every wait, in seconds.
BEFORE = 1500
AFTER = 1500
# Changes the second instance acknowledges while the first one's network is cut.
CUT_SERVED = 150
SERVICE_BOUND = 30.0
START_BOUND = 120.0
ANSWER_BOUND = 30.0
DEMO_PASSWORD = "plexaro-demo"

# The guard: reads the process groups to end, one a line (and "ns NAME" for the network
# namespaces to delete, "link NAME" for the links), until its input closes (this program ended), then kills them, and the
# PostgreSQL servers the run's nodes left, deletes the namespaces and removes the folder.
GUARD = r"""
import os, signal, sys, shutil, time
base = sys.argv[1]
groups = []
namespaces = []
links = []
for line in sys.stdin:
    line = line.strip()
    if line.startswith("ns "):
        namespaces.append(line[3:])
    elif line.startswith("link "):
        links.append(line[5:])
    elif line:
        groups.append(int(line))
def postmasters():
    found = []
    for n in os.listdir(base) if os.path.isdir(base) else []:
        try:
            with open(os.path.join(base, n, "data", "postmaster.pid")) as f:
                found.append(int(f.readline()))
        except (OSError, ValueError):
            pass
    return found
def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found
victims = []
for pid in postmasters():
    victims += [pid] + children(pid)
for pid in victims:
    try: os.kill(pid, signal.SIGKILL)
    except OSError: pass
for group in groups:
    try: os.killpg(group, signal.SIGKILL)
    except OSError: pass
def alive():
    # What is left of the run: the postmasters and their children, and the groups (not zombies).
    left = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != "Z" and (int(entry) in victims or int(fields[2]) in groups):
                left.append(int(entry))
    return left
# Until every one is gone (at most ten seconds), then the folder.
deadline = time.monotonic() + 10
while time.monotonic() < deadline and alive():
    time.sleep(0.05)
import subprocess
# The machine's ends of the links too: the kernel lets a namespace's go only some time after.
for link in links:
    subprocess.run(["ip", "link", "delete", link], stderr=subprocess.DEVNULL, timeout=30)
for namespace in namespaces:
    subprocess.run(["ip", "netns", "delete", namespace], stderr=subprocess.DEVNULL, timeout=30)
shutil.rmtree(base, ignore_errors=True)
"""


class Failure(Exception):
    pass


def log(text):
    print("failover: " + text, flush=True)


def wait_for(what, check, bound):
    """Calls check until it returns something true, at most bound seconds; returns it."""
    deadline = time.monotonic() + bound
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise Failure(what + " did not happen within %.0f s" % bound)
        time.sleep(0.1)


def free_ports(count):
    """Loopback ports free now: all bound at once (so distinct), then let go."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def http_json(url, bound=2.0):
    try:
        with urllib.request.urlopen(url, timeout=bound) as answer:
            return json.loads(answer.read().decode())
    except (OSError, ValueError, urllib.error.URLError):
        return None


class Run:
    """The processes of the run, each in a session of its own, known to the guard."""

    def __init__(self, base):
        self.base = base
        self.processes = {}
        self.guard = subprocess.Popen([sys.executable, "-c", GUARD, base], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True, text=True)
        self.user = None
        if os.getuid() == 0:
            try:
                self.user = pwd.getpwnam("plexaro-pg")
            except KeyError:
                self.user = pwd.getpwnam("nobody")

    def own(self, path, mode=0o700):
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        if self.user:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)

    def write(self, path, text, mode=0o600):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        if self.user:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)

    def tell_guard(self, line):
        self.guard.stdin.write(line + "\n")
        self.guard.stdin.flush()

    def start(self, name, command, unprivileged, environment=None):
        user = self.user if unprivileged else None

        def become():
            os.setsid()
            if user:
                os.setgroups([])
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)

        env = dict(os.environ)
        if user:
            env["HOME"] = self.base
        env.update(environment or {})
        out = open(os.path.join(self.base, name + ".log"), "w")
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   preexec_fn=become, env=env, cwd=self.base)
        out.close()
        self.tell_guard("%d" % process.pid)
        self.processes[name] = process
        return process

    def log_text(self, name):
        try:
            with open(os.path.join(self.base, name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop_all(self):
        # The servers stop as a deployment stops them (bounded); the cluster, whose data goes with
        # the folder, the guard kills.
        for prefix in ("server",):
            group = [(n, p) for n, p in self.processes.items() if n.startswith(prefix) and p.poll() is None]
            for _, process in group:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except OSError:
                    pass
            deadline = time.monotonic() + 15
            for name, process in group:
                try:
                    process.wait(max(0.1, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    log("%s did not stop within 15 s of SIGTERM:\n%s" % (name, "\n".join(self.log_text(name).splitlines()[-8:])))
        self.guard.stdin.close()
        try:
            self.guard.wait(30)
        except subprocess.TimeoutExpired:
            pass


def ip(*arguments, namespace=None, check=True):
    """A command (ip, nft), in namespace when given."""
    command = (["ip", "netns", "exec", namespace] if namespace else []) + list(arguments)
    answer = subprocess.run(command, capture_output=True, text=True, timeout=30)
    if check and answer.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(command), answer.stderr.strip()))
    return answer


class Network:
    """Each instance in a network namespace of its own, joined to the machine's by a pair of
    virtual links (a /30 of a 10.213.x.0/24 no interface has), so that the network between an
    instance and a database node can be cut there with nftables. Only as root; otherwise the
    instances run beside the nodes on loopback and the cut is not tried."""

    def __init__(self, run):
        self.run = run
        self.available = False
        self.namespaces = []
        if os.getuid() != 0 or not shutil.which("ip") or not shutil.which("nft"):
            self.reason = "needs root, ip and nft (scripts/setup installs nftables)"
            return
        used = ip("ip", "-o", "-4", "addr", "show").stdout
        tag = secrets.token_hex(2)
        for _ in range(50):
            third = secrets.randbelow(256)
            self.prefix = "10.213.%d." % third
            if self.prefix not in used:
                break
        else:
            self.reason = "no free 10.213.x.0/24"
            return
        try:
            for i in range(2):
                namespace = "plexaro-failover-%s-%d" % (tag, i)
                outside, inside = "pxf%sh%d" % (tag, i), "pxf%sn%d" % (tag, i)
                ip("ip", "netns", "add", namespace)
                run.tell_guard("ns " + namespace)
                self.namespaces.append(namespace)
                ip("ip", "link", "add", outside, "type", "veth", "peer", "name", inside, "netns", namespace)
                run.tell_guard("link " + outside)
                ip("ip", "addr", "add", self.host(i) + "/30", "dev", outside)
                ip("ip", "link", "set", outside, "up")
                ip("ip", "addr", "add", self.inside(i) + "/30", "dev", inside, namespace=namespace)
                ip("ip", "link", "set", inside, "up", namespace=namespace)
                ip("ip", "link", "set", "lo", "up", namespace=namespace)
        except Failure as failure:
            self.reason = str(failure)
            return
        self.available = True

    def host(self, i):
        """The machine's end of instance i's link: where it reaches the database nodes."""
        return self.prefix + str(4 * i + 1)

    def inside(self, i):
        """Instance i's own address."""
        return self.prefix + str(4 * i + 2)

    def cut(self, i, port):
        """Instance i's packets to the node on port are dropped (as by a broken link: no answer)."""
        namespace = self.namespaces[i]
        ip("nft", "add", "table", "inet", "plexaro_cut", namespace=namespace)
        ip("nft", "add chain inet plexaro_cut out { type filter hook output priority 0 ; }", namespace=namespace)
        ip("nft", "add", "rule", "inet", "plexaro_cut", "out", "ip", "daddr", self.host(i), "tcp", "dport", str(port), "drop",
           namespace=namespace)

    def heal(self, i):
        ip("nft", "delete", "table", "inet", "plexaro_cut", namespace=self.namespaces[i])


class Cluster:
    def __init__(self, run, network):
        self.network = network
        self.run = run
        ports = free_ports(4 * NODES)
        self.etcd_client = ports[0:NODES]
        self.etcd_peer = ports[NODES:2 * NODES]
        self.rest = ports[2 * NODES:3 * NODES]
        self.pg = ports[3 * NODES:4 * NODES]
        self.superuser_password = secrets.token_hex(16)
        bins = sorted(d for d in os.listdir("/usr/lib/postgresql") if os.path.exists(
            "/usr/lib/postgresql/%s/bin/initdb" % d)) if os.path.isdir("/usr/lib/postgresql") else []
        if not bins:
            raise Failure("no PostgreSQL server installed (scripts/setup installs Debian's postgresql)")
        self.bin = "/usr/lib/postgresql/%s/bin" % bins[-1]

    def start_etcd(self):
        initial = ",".join("etcd%d=http://127.0.0.1:%d" % (i, self.etcd_peer[i]) for i in range(NODES))
        token = "plexaro-" + secrets.token_hex(8)
        for i in range(NODES):
            data = os.path.join(self.run.base, "etcd%d" % i)
            self.run.own(data)
            self.run.start("etcd%d" % i, [
                ETCD, "--name", "etcd%d" % i, "--data-dir", data,
                "--listen-client-urls", "http://127.0.0.1:%d" % self.etcd_client[i],
                "--advertise-client-urls", "http://127.0.0.1:%d" % self.etcd_client[i],
                "--listen-peer-urls", "http://127.0.0.1:%d" % self.etcd_peer[i],
                "--initial-advertise-peer-urls", "http://127.0.0.1:%d" % self.etcd_peer[i],
                "--initial-cluster", initial, "--initial-cluster-token", token,
                "--initial-cluster-state", "new",
                # A loaded machine must not make the members elect again and again.
                "--heartbeat-interval", "200", "--election-timeout", "2000",
                "--log-level", "warn"], unprivileged=True)
        for i in range(NODES):
            wait_for("etcd member %d healthy" % i,
                     lambda i=i: (http_json("http://127.0.0.1:%d/health" % self.etcd_client[i]) or {}).get("health") == "true",
                     START_BOUND)

    def node_config(self, i):
        node = os.path.join(self.run.base, "node%d" % i)
        config = {
            "scope": "plexaro",
            "namespace": "/plexaro-test/",
            "name": "node%d" % i,
            "log": {"level": "WARNING"},
            "restapi": {"listen": "127.0.0.1:%d" % self.rest[i], "connect_address": "127.0.0.1:%d" % self.rest[i],
                        "authentication": {"username": "patroni", "password": self.rest_password}},
            "etcd3": {"hosts": ["127.0.0.1:%d" % p for p in self.etcd_client]},
            "bootstrap": {
                "dcs": {
                    "ttl": 10, "loop_wait": 1, "retry_timeout": 4,
                    "maximum_lag_on_failover": 16777216,
                    "synchronous_mode": True, "synchronous_mode_strict": True,
                    "postgresql": {
                        # A standby that had received more than the synchronous one (changes
                        # nobody was told were made) is rewound to follow the new primary.
                        "use_pg_rewind": True,
                        "parameters": {
                            "synchronous_commit": "on", "wal_level": "replica", "hot_standby": "on",
                            "max_connections": 100, "max_wal_senders": 10, "max_replication_slots": 10,
                            "wal_keep_size": "128MB", "shared_buffers": "32MB",
                            # Room for the predicate locks of SERIALIZABLE writes, which are kept
                            # while any older transaction runs: a cut instance's transaction
                            # runs on for up to 30 s (idle_in_transaction_session_timeout).
                            "max_pred_locks_per_transaction": 1024,
                        },
                    },
                },
                "initdb": [{"encoding": "UTF8"}, {"locale": "C.UTF-8"}],
            },
            "postgresql": {
                "listen": ",".join(["127.0.0.1"] + self.hosts()) + ":%d" % self.pg[i],
                "connect_address": "127.0.0.1:%d" % self.pg[i],
                "data_dir": os.path.join(node, "data"),
                "bin_dir": self.bin,
                "pgpass": os.path.join(node, "pgpass"),
                "use_unix_socket": True,
                "remove_data_directory_on_rewind_failure": True,
                "remove_data_directory_on_diverged_timelines": True,
                "authentication": {
                    "superuser": {"username": "plexaro", "password": self.superuser_password},
                    "replication": {"username": "replicator", "password": self.replication_password},
                },
                "parameters": {"unix_socket_directories": node, "unix_socket_permissions": "0700",
                               "dynamic_shared_memory_type": "posix", "log_min_messages": "warning"},
                # The node's socket, in a folder only its owner enters, is trusted; over TCP
                # every role needs its password.
                "pg_hba": ["local all all trust",
                           "host replication replicator 127.0.0.1/32 scram-sha-256",
                           "host all all 127.0.0.1/32 scram-sha-256"] +
                          (["host all all %s0/24 scram-sha-256" % self.network.prefix] if self.hosts() else []),
            },
            "watchdog": {"mode": "off"},
        }
        return node, config

    def start_patroni(self):
        if not os.path.exists(PATRONI) or not os.path.exists(ETCD):
            raise Failure("Patroni or etcd missing (scripts/setup installs Debian's patroni and etcd-server)")
        self.rest_password = secrets.token_hex(16)
        self.replication_password = secrets.token_hex(16)
        for i in range(NODES):
            node, config = self.node_config(i)
            self.run.own(node)
            path = os.path.join(node, "patroni.yml")
            # JSON is YAML.
            self.run.write(path, json.dumps(config, indent=1))
            self.run.start("patroni%d" % i, [PATRONI, path], unprivileged=True)

    def members(self):
        for port in self.rest:
            answer = http_json("http://127.0.0.1:%d/cluster" % port)
            if answer and "members" in answer:
                return answer["members"]
        return []

    def settled(self, alive):
        """The members when one leads and every other alive one is a streaming synchronous or plain replica."""
        members = [m for m in self.members() if m["name"] in alive]
        leaders = [m for m in members if m["role"] == "leader" and m["state"] == "running"]
        sync = [m for m in members if m["role"] == "sync_standby" and m["state"] in ("streaming", "running")]
        if len(members) == len(alive) and len(leaders) == 1 and sync:
            return members
        return None

    def hosts(self):
        """The addresses the instances reach the nodes on, beside loopback."""
        return [self.network.host(i) for i in range(2)] if self.network.available else []

    def uri(self, instance):
        address = self.network.host(instance) if self.network.available else "127.0.0.1"
        hosts = ",".join("%s:%d" % (address, p) for p in self.pg)
        return "postgresql://plexaro@%s/postgres?target_session_attrs=read-write&connect_timeout=2" % hosts

    def lose_machine(self, name):
        """The node's Patroni and PostgreSQL, and every process of theirs, stopped at once, then killed."""
        i = int(name[len("node"):])
        patroni = self.run.processes["patroni%d" % i]
        with open(os.path.join(self.run.base, name, "data", "postmaster.pid")) as f:
            postmaster = int(f.readline())
        victims = [patroni.pid, postmaster] + children_of(postmaster)
        for pid in victims:
            try:
                os.kill(pid, signal.SIGSTOP)
            except OSError:
                pass
        # From here the machine answers nothing.
        lost = time.monotonic()
        for pid in victims:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            os.killpg(patroni.pid, signal.SIGKILL)
        except OSError:
            pass
        patroni.wait(10)
        return lost

    def sql(self, node, query):
        """psql on the node's own socket; the rows as lists of fields."""
        i = int(node[len("node"):])
        command = [os.path.join(self.bin, "psql"), "-X", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                   "-h", os.path.join(self.run.base, node), "-p", str(self.pg[i]), "-U", "plexaro", "-d", "postgres",
                   "-c", query]
        answer = subprocess.run(command, capture_output=True, text=True, timeout=60)
        if answer.returncode != 0:
            raise Failure("psql failed: " + answer.stderr.strip())
        return [line.split("\t") for line in answer.stdout.splitlines() if line]


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


class Instance:
    def __init__(self, run, network, number, program, uri, password_file, seed):
        self.name = "server%d" % number
        self.address = network.inside(number - 1) if network.available else "127.0.0.1"
        arguments = [program, "--db", uri, "--db-password-file", password_file, "--listen", self.address + ":0",
                     "--pwhash-cost", "min"]
        if seed:
            arguments.append("--seed-demo")
        if network.available:
            # Plain TCP on the link of the namespace, which only this machine has.
            arguments = ["ip", "netns", "exec", network.namespaces[number - 1]] + arguments + ["--insecure-plaintext"]
        self.run = run
        self.process = run.start(self.name, arguments, unprivileged=False)

    def wait_listening(self):
        def port():
            if self.process.poll() is not None:
                raise Failure(self.name + " ended: " + self.run.log_text(self.name)[-2000:])
            for line in self.run.log_text(self.name).splitlines():
                if "listening on " in line:
                    return int(line.split("listening on ", 1)[1].split()[0].rsplit(":", 1)[1])
            return None
        self.port = wait_for(self.name + " listening", port, START_BOUND)
        return self.port


class Connection:
    """A host's connection: frames as lines, every read bounded."""

    def __init__(self, address, port, bound):
        self.socket = socket.create_connection((address, port), timeout=bound)
        self.buffer = b""

    def close(self):
        self.socket.close()

    def request(self, frame, bound):
        """The closing frame of frame's reply (notices and rows before it are passed over)."""
        content = frame["Content"]
        self.socket.sendall((json.dumps(frame, ensure_ascii=False) + "\n").encode())
        deadline = time.monotonic() + bound
        while True:
            while b"\n" not in self.buffer:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no answer to " + content)
                self.socket.settimeout(left)
                chunk = self.socket.recv(65536)
                if not chunk:
                    raise ConnectionError("the server closed the connection")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            answer = json.loads(line)
            kind = answer.get("Content")
            if content == "Login" and kind in ("LoginResult", "Error"):
                return answer
            if kind in ("Done", "Error") and answer.get("Request") == content:
                return answer


class LoadClient(threading.Thread):
    """Signs in as admin and makes changes until told to stop: in turn a new group and a new
    message on the client's own board, each named uniquely; records every answer."""

    def __init__(self, instance, number, stop):
        super().__init__(daemon=True)
        self.instance = instance
        self.number = number
        self.stop = stop
        self.board = "故障板%d" % number
        self.history = []  # (kind, name, sent, answered, answer or None, what went wrong)
        self.problem = None

    def connect(self):
        deadline = time.monotonic() + SERVICE_BOUND
        while True:
            try:
                connection = Connection(self.instance.address, self.instance.port, ANSWER_BOUND)
                answer = connection.request({"Content": "Login", "Account": "admin", "Password": DEMO_PASSWORD},
                                            ANSWER_BOUND)
                if answer.get("Content") == "LoginResult":
                    return connection
                connection.close()
                if answer.get("Code") != "busy":
                    raise Failure("sign-in refused: " + json.dumps(answer, ensure_ascii=False))
            except (OSError, ValueError):
                pass
            if time.monotonic() >= deadline:
                raise Failure("client %d could not sign in again within %.0f s" % (self.number, SERVICE_BOUND))
            time.sleep(0.2)

    def change(self, connection, kind, name):
        if kind == "group":
            frame = {"Sender": "admin", "Content": "CreateGroup", "GroupName": name, "GroupInfo": ""}
        else:
            frame = {"Sender": "admin", "Content": "AddShareMsg", "GroupID": "", "GroupName": self.board,
                     "MsgTitle": name, "MsgContent": "内容", "MsgMemo": "", "ID": ""}
        sent = time.monotonic()
        try:
            answer = connection.request(frame, ANSWER_BOUND)
            self.history.append((kind, name, sent, time.monotonic(), answer, None))
            return True
        except (OSError, ValueError) as lost:
            self.history.append((kind, name, sent, time.monotonic(), None, str(lost) or type(lost).__name__))
            return False

    def run(self):
        try:
            connection = self.connect()
            # The client's board, made before the load (tried again while busy).
            while True:
                if not self.change(connection, "group", self.board):
                    connection = self.connect()
                    continue
                last = self.history[-1][4]
                if last.get("Content") == "Done" or last.get("Code") == "duplicate-name":
                    break
                time.sleep(0.1)
            self.history.clear()
            self.ready = True
            i = 0
            while not self.stop.is_set():
                kind = "group" if i % 2 == 0 else "message"
                name = "故障%s%d-%d" % ("组" if kind == "group" else "帖", self.number, i)
                i += 1
                if not self.change(connection, kind, name):
                    connection.close()
                    connection = self.connect()
            connection.close()
        except Exception as failure:  # recorded: the main thread reports it
            self.problem = "client %d: %s" % (self.number, failure)


def check(history, groups, messages):
    """Every answer against the final state; the counts of each outcome, and the faults found."""
    faults = []
    counts = {"done": 0, "busy": 0, "unknown-outcome": 0, "unknown-outcome-present": 0, "lost": 0,
              "lost-present": 0}
    sent = set()
    for kind, name, _, _, answer, lost in history:
        table = groups if kind == "group" else messages
        sent.add((kind, name))
        rows = table.get(name, [])
        if len(rows) > 1:
            faults.append("%s %s is there %d times" % (kind, name, len(rows)))
            continue
        if answer is None:
            counts["lost"] += 1
            counts["lost-present"] += len(rows)
            continue
        if answer.get("Content") == "Done":
            counts["done"] += 1
            expected = answer.get("GroupID" if kind == "group" else "ID")
            if not rows:
                faults.append("%s %s answered Done (id %s) but is not there" % (kind, name, expected))
            elif rows[0] != expected:
                faults.append("%s %s answered Done with id %s but has id %s" % (kind, name, expected, rows[0]))
            continue
        code = answer.get("Code")
        if code == "busy":
            counts["busy"] += 1
            if rows:
                faults.append("%s %s answered busy but is there" % (kind, name))
        elif code == "unknown-outcome":
            counts["unknown-outcome"] += 1
            counts["unknown-outcome-present"] += len(rows)
        else:
            faults.append("%s %s got a wrong answer: %s" % (kind, name, json.dumps(answer, ensure_ascii=False)))
    for kind, table in (("group", groups), ("message", messages)):
        for name in table:
            if (kind, name) not in sent:
                faults.append("%s %s is there but was never sent" % (kind, name))
    return counts, faults


# The checker on made-up histories first: (what, history, groups in the end, messages in the
# end, the faults it must find). A history entry: (kind, name, answer or None when unanswered).
CHECKER_CASES = [
    ("Done and there", [("group", "g1", {"Content": "Done", "Request": "CreateGroup", "GroupID": "11"})],
     {"g1": ["11"]}, {}, []),
    ("Done but missing", [("message", "m1", {"Content": "Done", "Request": "AddShareMsg", "ID": "5"})],
     {}, {}, ["message m1 answered Done (id 5) but is not there"]),
    ("Done with another id", [("group", "g1", {"Content": "Done", "Request": "CreateGroup", "GroupID": "11"})],
     {"g1": ["12"]}, {}, ["group g1 answered Done with id 11 but has id 12"]),
    ("busy and absent", [("group", "g1", {"Content": "Error", "Request": "CreateGroup", "Code": "busy"})], {}, {}, []),
    ("busy but there", [("message", "m1", {"Content": "Error", "Request": "AddShareMsg", "Code": "busy"})],
     {}, {"m1": ["7"]}, ["message m1 answered busy but is there"]),
    ("unknown either way", [("group", "g1", {"Content": "Error", "Request": "CreateGroup", "Code": "unknown-outcome"}),
                            ("group", "g2", {"Content": "Error", "Request": "CreateGroup", "Code": "unknown-outcome"})],
     {"g1": ["11"]}, {}, []),
    ("unanswered either way", [("message", "m1", None), ("message", "m2", None)], {}, {"m2": ["3"]}, []),
    ("another error", [("group", "g1", {"Content": "Error", "Request": "CreateGroup", "Code": "internal"})], {}, {},
     ['group g1 got a wrong answer: {"Content": "Error", "Request": "CreateGroup", "Code": "internal"}']),
    ("made twice", [("message", "m1", None)], {}, {"m1": ["3", "4"]}, ["message m1 is there 2 times"]),
    ("never sent", [], {"g9": ["19"]}, {}, ["group g9 is there but was never sent"]),
]


def check_the_checker():
    wrong = []
    for what, entries, groups, messages, expected in CHECKER_CASES:
        history = [(kind, name, 0.0, 0.0, answer, None if answer else "lost") for kind, name, answer in entries]
        _, faults = check(history, groups, messages)
        if faults != expected:
            wrong.append("%s: found %r, expected %r" % (what, faults, expected))
    return wrong


def done_since(clients, start, instance=None):
    return sum(1 for c in clients if instance in (None, c.instance) for h in list(c.history)
               if h[3] >= start and h[4] and h[4].get("Content") == "Done")


def sent_since(clients, instance, start):
    """The answers (None: the connection lost) to instance's changes sent after start."""
    return [h[4] for c in clients if c.instance is instance for h in list(c.history) if h[2] > start]


def rate(history, start, end):
    done = sum(1 for _, _, _, answered, answer, _ in history
               if answer and answer.get("Content") == "Done" and start <= answered < end)
    return done / (end - start) if end > start else 0.0


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    began = time.monotonic()
    timings = []

    def mark(what):
        timings.append((what, time.monotonic()))

    wrong = check_the_checker()
    if wrong:
        for line in wrong:
            log("checker: " + line)
        log("FAIL")
        return 1
    base = tempfile.mkdtemp(prefix="plexaro-failover-")
    os.chmod(base, 0o755)
    run = Run(base)
    # SIGTERM and SIGINT end the run as an exception would, with the processes stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    stop = threading.Event()
    clients = []
    try:
        network = Network(run)
        if not network.available:
            log("the cut is not tried: " + network.reason)
        cluster = Cluster(run, network)
        cluster.start_etcd()
        mark("etcd up")
        cluster.start_patroni()
        alive = {"node%d" % i for i in range(NODES)}
        members = wait_for("three nodes, one leading and a synchronous standby", lambda: cluster.settled(alive),
                           START_BOUND)
        mark("patroni up")
        log("cluster: " + ", ".join("%s %s %s" % (m["name"], m["role"], m["state"]) for m in members))
        password_file = os.path.join(base, "db-password")
        with open(password_file, "w") as f:
            f.write(cluster.superuser_password + "\n")
        os.chmod(password_file, 0o600)
        first = Instance(run, network, 1, program, cluster.uri(0), password_file, True)
        first.wait_listening()
        second = Instance(run, network, 2, program, cluster.uri(1), password_file, False)
        second.wait_listening()
        instances = [first, second]
        mark("instances up")

        for n in range(2 * CLIENTS_PER_INSTANCE):
            clients.append(LoadClient(instances[n % 2], n, stop))
        for client in clients:
            client.start()
        wait_for("every client signed in with its board",
                 lambda: all(getattr(c, "ready", False) or c.problem for c in clients), START_BOUND)
        problems = [c.problem for c in clients if c.problem]
        if problems:
            raise Failure("; ".join(problems))
        loaded = time.monotonic()
        wait_for("%d changes acknowledged before the loss" % BEFORE, lambda: done_since(clients, loaded) >= BEFORE,
                 START_BOUND)
        leader = next(m["name"] for m in cluster.settled(alive) if m["role"] == "leader")
        killed = cluster.lose_machine(leader)
        mark("primary lost")
        log("lost the machine of %s (the primary) under load" % leader)
        alive.discard(leader)

        def served_again():
            answers = [c for c in clients if any(
                h[3] > killed and h[2] > killed and h[4] and h[4].get("Content") == "Done" for h in c.history)]
            instances_back = {c.instance.name for c in answers}
            return len(instances_back) == 2
        wait_for("both instances serving again", served_again, SERVICE_BOUND)
        back = time.monotonic()
        mark("service back")
        members = wait_for("a new leader", lambda: [m for m in cluster.members() if m["role"] == "leader"
                                                    and m["state"] == "running" and m["name"] in alive] and cluster.members(),
                           START_BOUND)
        new_leader = next(m["name"] for m in members if m["role"] == "leader")
        wait_for("%d changes acknowledged after the failover" % AFTER, lambda: done_since(clients, back) >= AFTER,
                 START_BOUND)
        ended = time.monotonic()
        cut = None
        if network.available:
            # The network between the first instance and the primary cut (its packets dropped,
            # as by a broken link: nothing answers), the other instance's path left whole.
            port = cluster.pg[int(new_leader[len("node"):])]
            cut_at = time.monotonic()
            network.cut(0, port)
            mark("cut")
            log("cut the network between server1 and %s (the primary)" % new_leader)
            wait_for("server1 answering a change sent after the cut with an error",
                     lambda: any(a and a.get("Content") == "Error" for a in sent_since(clients, first, cut_at)),
                     SERVICE_BOUND)
            wait_for("server2 serving through the cut", lambda: done_since(clients, cut_at, second) >= CUT_SERVED,
                     START_BOUND)
            healed = time.monotonic()
            network.heal(0)
            mark("healed")
            during = [a for a in sent_since(clients, first, cut_at) if a is None or a.get("Content") != "Done"]
            wait_for("server1 serving again after the cut",
                     lambda: any(a and a.get("Content") == "Done" for a in sent_since(clients, first, healed)),
                     SERVICE_BOUND)
            first_back = min(h[3] for c in clients if c.instance is first for h in c.history
                             if h[2] > healed and h[4] and h[4].get("Content") == "Done")
            wait_for("%d changes acknowledged on server1 after the cut" % (AFTER // 4),
                     lambda: done_since(clients, first_back, first) >= AFTER // 4, START_BOUND)
            mark("served after the cut")
            cut = (cut_at, healed, first_back, during)
        stop.set()
        for client in clients:
            client.join(ANSWER_BOUND + SERVICE_BOUND)
        mark("load stopped")
        log("cluster after: " + ", ".join("%s %s %s" % (m["name"], m["role"], m["state"]) for m in cluster.members()))
        problems = [c.problem for c in clients if c.problem or c.is_alive()]
        if problems:
            raise Failure("; ".join(str(p) for p in problems))

        history = [h for c in clients for h in c.history]
        groups, messages = {}, {}
        for gid, name in cluster.sql(new_leader, "SELECT id, name FROM chat_groups WHERE name LIKE '故障组%'"):
            groups.setdefault(name, []).append(gid)
        for mid, title in cluster.sql(new_leader, "SELECT id, title FROM board_messages WHERE title LIKE '故障帖%'"):
            messages.setdefault(title, []).append(mid)
        counts, faults = check(history, groups, messages)
        mark("checked")

        # Without service: from the loss to each instance's first "Done" for a change sent after it.
        gaps = []
        for instance in instances:
            firsts = [h[3] for c in clients if c.instance is instance for h in c.history
                      if h[2] > killed and h[4] and h[4].get("Content") == "Done"]
            gaps.append(min(firsts) - killed)
        log("answers: %d in all, %d Done, %d busy, %d unknown-outcome (%d of them made), %d unanswered "
            "(connection lost; %d of them made)" % (len(history), counts["done"], counts["busy"], counts["unknown-outcome"],
                                                    counts["unknown-outcome-present"], counts["lost"], counts["lost-present"]))
        log("without service after the loss: %s" % ", ".join(
            "%s %.1f s" % (i.name, g) for i, g in zip(instances, gaps)))
        log("changes per second: %.0f before (%.0f s), %.0f after (%.0f s), %d nproc" % (
            rate(history, loaded, killed), killed - loaded, rate(history, back, ended), ended - back, os.cpu_count()))
        if cut:
            cut_at, healed, first_back, during = cut
            second_history = [h for c in clients if c.instance is second for h in c.history]
            log("the cut (%.1f s): server1 answered the %d changes sent meanwhile with %s; server2 went on at %.0f "
                "changes/s; server1 served again %.1f s after the heal" % (
                    healed - cut_at, len(during), ", ".join("%d %s" % (n, k) for k, n in sorted(
                        {k: sum(1 for a in during if (a.get("Code") if a else "no answer") == k)
                         for k in {(a.get("Code") if a else "no answer") for a in during}}.items())) or "nothing else",
                    rate(second_history, cut_at, healed), first_back - healed))
            if first_back - healed > SERVICE_BOUND:
                faults.append("server1 served again %.1f s after the heal" % (first_back - healed))
        for fault in faults[:20]:
            log("FAULT: " + fault)
        wrong = [(c.instance.name, h[3] - killed) for c in clients for h in c.history
                 if h[4] and h[4].get("Content") == "Error" and h[4].get("Code") not in ("busy", "unknown-outcome")]
        if wrong:
            log("wrong answers from %s, %.1f s to %.1f s after the loss" % (
                ", ".join(sorted({w[0] for w in wrong})), min(w[1] for w in wrong), max(w[1] for w in wrong)))
        if max(gaps) > SERVICE_BOUND:
            faults.append("service came back after %.1f s" % max(gaps))
        if faults:
            raise Failure("%d faults in the history" % len(faults))
        return_code = 0
    except Exception as failure:
        if not isinstance(failure, Failure):
            traceback.print_exc()
        log("FAIL: %s" % failure)
        for name in sorted(run.processes):
            if name.startswith(("patroni", "server")):
                # A server's log without its lines of requests served.
                lines = [line for line in run.log_text(name).splitlines() if " ok " not in line]
                if lines:
                    log("--- last lines of %s:\n%s" % (name, "\n".join(lines[-15:])))
        # The whole logs, where PLEXARO_FAILOVER_LOGS names a folder for them.
        keep = os.environ.get("PLEXARO_FAILOVER_LOGS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for name in run.processes:
                shutil.copy(os.path.join(base, name + ".log"), keep)
            log("logs kept in " + keep)
        return_code = 1
    finally:
        stop.set()
        run.stop_all()
        mark("stopped")
    previous = began
    shown = []
    for what, at in timings:
        shown.append("%s +%.1f s" % (what, at - previous))
        previous = at
    log("timings: " + ", ".join(shown) + " (%.1f s in all)" % (time.monotonic() - began))
    log("PASS" if return_code == 0 else "FAIL")
    return return_code


if __name__ == "__main__":
    sys.exit(main())
