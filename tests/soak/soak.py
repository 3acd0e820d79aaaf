#!/usr/bin/python3
"""The desktop program left running, as a practice leaves it for months.

ketramail runs under Xvfb on the real Dovecot and Postfix of tests/rig, with
repetition on and an interval of a few seconds, behind a fault proxy on loopback
that refuses some connections and cuts others at a random byte. Outgoing files
appear in the export directory and messages with attachments arrive in the
practice's mailbox all the time. At the end every file is accounted for: sent
(in the data mailbox), received (in the import directory) or still waiting (in
the export directory or the mailbox). Memory, descriptors and threads of the
program are sampled throughout and printed.

Fails on a lost file, on memory growth beyond 20 MiB, or on descriptor growth.

    soak.py BUILD [--minutes M] [--interval S] [--refuse P] [--cut P]
"""
import argparse
import email
import email.policy
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from email.message import EmailMessage

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RIG = os.path.join(ROOT, "tests", "rig", "mailrig.sh")
PRACTICE = "practice@ketra.test"


def log(text):
    print(text, flush=True)


class FaultProxy:
    """Forwards loopback connections to `target`; refuses a share of them (a
    reset right after the accept) and cuts a share at a random byte of the
    conversation."""

    def __init__(self, target, refuse, cut, seed):
        self.target = target
        self.refuse = refuse
        self.cut = cut
        self.random = random.Random(seed)
        self.lock = threading.Lock()
        self.counts = {"connections": 0, "refused": 0, "cut": 0}
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.counts["connections"] += 1
                roll = self.random.random()
                limit = None
                if roll < self.refuse:
                    self.counts["refused"] += 1
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                    client.close()
                    continue
                if roll < self.refuse + self.cut:
                    self.counts["cut"] += 1
                    limit = self.random.randint(0, 60000)
            threading.Thread(target=self.pipe, args=(client, limit), daemon=True).start()

    def pipe(self, client, limit):
        try:
            server = socket.create_connection(self.target, 5)
        except OSError:
            client.close()
            return
        left = [limit]
        done = threading.Event()

        def forward(src, dst):
            try:
                while not done.is_set():
                    data = src.recv(16384)
                    if not data:
                        break
                    with self.lock:
                        if left[0] is not None:
                            if len(data) >= left[0]:
                                data = data[: left[0]]
                                left[0] = 0
                            else:
                                left[0] -= len(data)
                    if data:
                        dst.sendall(data)
                    if left[0] == 0:
                        break
            except OSError:
                pass
            done.set()
            for s in (client, server):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        a = threading.Thread(target=forward, args=(client, server), daemon=True)
        b = threading.Thread(target=forward, args=(server, client), daemon=True)
        a.start()
        b.start()
        a.join()
        b.join()
        client.close()
        server.close()

    def stop(self):
        self.stopping = True
        self.listener.close()


def cli(build, env, *args, stdin=None):
    subprocess.run([os.path.join(build, "src", "cli", "ketra-cli"), *args], env=env, input=stdin,
                   check=True, stdout=subprocess.DEVNULL)


def maildir_files(rig_dir, address):
    local, domain = address.split("@")
    base = os.path.join(rig_dir, "mail", domain, local)
    files = []
    for sub in ("new", "cur"):
        d = os.path.join(base, sub)
        if os.path.isdir(d):
            files += [os.path.join(d, f) for f in sorted(os.listdir(d))]
    return files


def deliver(rig_dir, address, message):
    """Drops a message into the account's maildir as a delivery agent does: written
    into tmp/ as the mailbox's owner, then renamed into new/, so that the server
    never sees it half-written."""
    local, domain = address.split("@")
    base = os.path.join(rig_dir, "mail", domain, local)
    owner = os.stat(base)
    name = "%d.%d_%d.soak" % (time.time_ns(), os.getpid(), random.getrandbits(32))
    staged = os.path.join(base, "tmp", name)
    with open(staged, "wb") as f:
        f.write(message)
    os.chown(staged, owner.st_uid, owner.st_gid)
    os.chmod(staged, 0o600)
    os.rename(staged, os.path.join(base, "new", name))


def attachment_names(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    return [part.get_filename() for part in message.iter_attachments() if part.get_filename()]


def sample(pid):
    rss = threads = fds = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        fds = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None
    return rss, fds, threads


def free_display():
    for n in range(90, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return n
    raise RuntimeError("no free X display")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--minutes", type=float, default=3)
    parser.add_argument("--interval", type=int, default=2, help="the program's repetition, in seconds")
    parser.add_argument("--refuse", type=float, default=0.05)
    parser.add_argument("--cut", type=float, default=0.15)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.join(build, "src", "gui", "ketramail")
    if os.geteuid() != 0:
        sys.exit("soak: the mail servers need root")

    data_address = "data@ketra.example"
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("KETRA_DATA_ADDRESS:STRING="):
                data_address = line.split("=", 1)[1].strip() or data_address

    work = tempfile.mkdtemp(prefix="ketra-soak.")
    os.chmod(work, 0o755)  # the servers' users walk into it
    rig_dir = os.path.join(work, "rig")
    processes = []
    proxies = []
    failed = []
    try:
        subprocess.run(["bash", RIG, "start", rig_dir, PRACTICE, data_address], check=True,
                       stdout=subprocess.DEVNULL)
        rig = {}
        with open(os.path.join(rig_dir, "rig.env")) as f:
            for line in f:
                if "=" in line:
                    name, value = line.rstrip("\n").split("=", 1)
                    rig[name] = value.strip("'\"")
        smtp = FaultProxy(("127.0.0.1", int(rig["RIG_SMTP_PORT"])), args.refuse, args.cut, args.seed)
        pop3 = FaultProxy(("127.0.0.1", int(rig["RIG_POP3_PORT"])), args.refuse, args.cut, args.seed + 1)
        proxies = [smtp, pop3]

        export_dir = os.path.join(work, "export") + "/"
        import_dir = os.path.join(work, "import") + "/"
        app_dir = os.path.join(work, "app")
        for d in (export_dir, import_dir, app_dir, os.path.join(work, "staging"), os.path.join(work, "runtime")):
            os.makedirs(d, exist_ok=True)
        os.chmod(os.path.join(work, "runtime"), 0o700)
        env = dict(os.environ, KETRA_REGISTRY=os.path.join(work, "registry.ini"), KETRA_APPDIR=app_dir,
                   KETRA_CA_FILE=rig["RIG_CA_FILE"], XDG_RUNTIME_DIR=os.path.join(work, "runtime"),
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"))
        for name, value in (("Jmeno", "Soak"), ("Username", PRACTICE), ("Host", rig["RIG_HOST"]),
                            ("SMTP", str(smtp.port)), ("POP3", str(pop3.port)), ("Adr", export_dir),
                            ("AdrImp", import_dir), ("SMTPpovolit", "1"), ("POPpovolit", "1"),
                            ("Opakovat", "1"), ("Interval", str(args.interval)), ("LogView", "1"),
                            ("LastUpdate", "99999")):
            cli(build, env, "settings", "set", name, value)
        cli(build, env, "login", stdin=(rig["RIG_PASSWORD"] + "\n").encode())

        display = free_display()
        xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.1)
        window_log = open(os.path.join(work, "ketramail.out"), "w")
        window = subprocess.Popen([program, "noupdate"], env=dict(env, DISPLAY=":%d" % display,
                                  QT_QPA_PLATFORM="xcb"), stdout=window_log, stderr=subprocess.STDOUT)
        processes.append(window)
        log("== soak: ketramail (PID %d) for %.1f min, repetition every %d s, proxy refusing %.0f%% and "
            "cutting %.0f%% of connections (seed %d)" % (window.pid, args.minutes, args.interval,
                                                       args.refuse * 100, args.cut * 100, args.seed))

        made_out = []  # every outgoing file: subdirectory/name
        made_in = []  # every attachment delivered to the practice
        stop = threading.Event()
        rnd = random.Random(args.seed + 2)

        def produce_outgoing():
            n = 0
            while not stop.is_set():
                for _ in range(rnd.randint(1, 6)):
                    sub = "sub%d" % rnd.randint(1, 3)
                    os.makedirs(os.path.join(export_dir, sub), exist_ok=True)
                    name = "out%06d.xml" % n
                    n += 1
                    staged = os.path.join(work, "staging", name)
                    with open(staged, "wb") as f:
                        f.write(("<dasta soubor='%s'>" % name).encode() + os.urandom(rnd.randint(10, 30000)).hex().encode())
                    os.rename(staged, os.path.join(export_dir, sub, name))  # appears whole
                    made_out.append(sub + "/" + name)
                stop.wait(rnd.uniform(0.2, 1.5))

        def produce_incoming():
            n = 0
            while not stop.is_set():
                m = EmailMessage()
                m["From"] = "Laborator <lab@ketra.test>"
                m["To"] = PRACTICE
                m["Subject"] = "Vysledky"
                m.preamble = "Vysledky %d\n" % n
                names = []
                for _ in range(rnd.randint(1, 3)):
                    name = "in%06d.xml" % len(made_in + names)
                    names.append(name)
                    m.add_attachment(os.urandom(rnd.randint(10, 20000)), maintype="application",
                                     subtype="octet-stream", filename=name)
                made_in.extend(names)  # before it can be received
                deliver(rig_dir, PRACTICE, bytes(m))
                n += 1
                stop.wait(rnd.uniform(0.5, 3))

        def guarded(produce):
            def run():
                try:
                    produce()
                except Exception as e:  # a broken producer fails the soak, never silently
                    failed.append("%s stopped: %r" % (produce.__name__, e))
                    stop.set()
            return run

        producers = [threading.Thread(target=guarded(produce_outgoing)),
                     threading.Thread(target=guarded(produce_incoming))]
        for p in producers:
            p.start()

        samples = []
        start = time.time()
        end = start + args.minutes * 60
        step = 5 if args.minutes <= 10 else 15
        while time.time() < end and not stop.is_set():
            if window.poll() is not None:
                failed.append("ketramail ended by itself (status %s)" % window.returncode)
                break
            s = sample(window.pid)
            if s:
                samples.append((time.time() - start, *s))
            time.sleep(step)
        stop.set()
        for p in producers:
            p.join()

        # Let the program take what is still waiting, a few intervals.
        drain_end = time.time() + max(30, 8 * args.interval)
        while time.time() < drain_end and window.poll() is None:
            waiting_out = sum(len(files) for _, _, files in os.walk(export_dir))
            waiting_in = len(maildir_files(rig_dir, PRACTICE))
            if waiting_out == 0 and waiting_in == 0:
                break
            time.sleep(1)
        s = sample(window.pid)
        if s:
            samples.append((time.time() - start, *s))
        if window.poll() is None:
            window.send_signal(signal.SIGTERM)
            window.wait(10)
        # Postfix's last deliveries.
        for _ in range(60):
            queued = 0
            for queue in ("maildrop", "incoming", "active", "deferred"):
                for _, _, files in os.walk(os.path.join(rig_dir, "postfix", "queue", queue)):
                    queued += len(files)
            if queued == 0:
                break
            time.sleep(1)

        # Accounting.
        sent = {}
        for path in maildir_files(rig_dir, data_address):
            for name in attachment_names(path):
                sent[name] = sent.get(name, 0) + 1
        waiting_out = set()
        for root, _, files in os.walk(export_dir):
            waiting_out.update(files)
        lost_out = [f for f in made_out if f.split("/")[1] not in sent and f.split("/")[1] not in waiting_out]
        twice_out = sorted(n for n, c in sent.items() if c > 1)
        received = {}
        for name in os.listdir(import_dir):
            base = name.rsplit("_", 1)[0] if "_" in name and name.rsplit("_", 1)[1].isdigit() else name
            received[base] = received.get(base, 0) + 1
        waiting_in = set()
        for path in maildir_files(rig_dir, PRACTICE):
            waiting_in.update(attachment_names(path))
        lost_in = [n for n in made_in if n not in received and n not in waiting_in]
        twice_in = sorted(n for n, c in received.items() if c > 1)

        log("")
        log("== files")
        log("   outgoing: %d made, %d sent (%d of them more than once), %d still waiting, %d lost"
            % (len(made_out), len([f for f in made_out if f.split('/')[1] in sent]), len(twice_out),
               len(waiting_out), len(lost_out)))
        log("   incoming: %d delivered, %d received (%d of them more than once), %d still waiting, %d lost"
            % (len(made_in), len([n for n in made_in if n in received]), len(twice_in), len(waiting_in),
               len(lost_in)))
        log("   connections through the proxy: SMTP %(connections)d (%(refused)d refused, %(cut)d cut)" % smtp.counts
            + ", POP3 %(connections)d (%(refused)d refused, %(cut)d cut)" % pop3.counts)
        log("")
        log("== the program over time")
        log("   %8s %10s %6s %8s" % ("seconds", "RSS MiB", "fds", "threads"))
        every = max(1, len(samples) // 40)
        for i, (t, rss, fds, threads) in enumerate(samples):
            if i % every == 0 or i == len(samples) - 1:
                log("   %8.0f %10.1f %6d %8d" % (t, rss / 1024, fds, threads))

        if lost_out:
            failed.append("outgoing files lost: %s" % ", ".join(lost_out[:10]))
        if lost_in:
            failed.append("incoming files lost: %s" % ", ".join(lost_in[:10]))
        if len(samples) >= 4:
            quarter = max(1, len(samples) // 4)
            # After the first quarter (start-up, caches) against the last quarter.
            early = sorted(s[1] for s in samples[quarter: 2 * quarter])
            late = sorted(s[1] for s in samples[-quarter:])
            growth = late[len(late) // 2] - early[len(early) // 2]
            log("   memory growth (median of the last quarter against the second): %.1f MiB" % (growth / 1024))
            if growth > 20 * 1024:
                failed.append("memory grew by %.1f MiB" % (growth / 1024))
            early_fds = max(s[2] for s in samples[quarter: 2 * quarter])
            late_fds = min(s[2] for s in samples[-quarter:])
            log("   descriptors: at most %d in the second quarter, at least %d in the last" % (early_fds, late_fds))
            if late_fds > early_fds:
                failed.append("descriptors grew from %d to %d" % (early_fds, late_fds))
        else:
            failed.append("too few samples of the program (%d)" % len(samples))
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        for proxy in proxies:
            proxy.stop()
        subprocess.run(["bash", RIG, "stop", rig_dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if failed and os.path.exists(os.path.join(work, "ketramail.out")):
            shutil.copy(os.path.join(work, "ketramail.out"), "/tmp/ketra-soak-ketramail.out")
        shutil.rmtree(work, ignore_errors=True)
    log("")
    if failed:
        log("== soak FAILED: " + "; ".join(failed))
        sys.exit(1)
    log("== soak passed")


if __name__ == "__main__":
    main()
