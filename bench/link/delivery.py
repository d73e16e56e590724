#!/usr/bin/env python3
"""Delivery through a real phone link: two paired KDE Connect daemons (A, this computer,
and B) in network namespaces of their own (scripts/link-peers.sh), the companion on A's
session bus, beside the link's own command line (kdeconnect-cli) doing the same, run
alternately on this machine:

  1. click to hand-over: from starting `quelt-share --to B --text ...` until the
     companion's `handed` event for it, beside the time `kdeconnect-cli --share-text`
     takes to return; median and p90 of RUNS (30) each;
  2. a file of MB (200) MB: from starting `quelt-share --to B FILE`, or `kdeconnect-cli
     --share FILE`, until the file is complete in B's received folder (its size; its
     bytes are compared after each round); ROUNDS (3) rounds, MB/s and the ratio;
  3. FORWARDS (1,000) texts and FILES (100) small files planted in the outbox while B is
     stopped: the companion's VmRSS/VmHWM before and after, and the time until B, started
     again, has them all.

PARTS ("1 2 3") picks the parts to run; KEEP=1 keeps the run's folder (its logs).
Needs root (network namespaces); prints "skipped: <why>" and exits 0 where the peers
cannot run.

  bench/link/delivery.py [BUILD_DIR]
"""

import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(ROOT, "scripts", "link-peers.sh")
CLI = "kdeconnect-cli"
RUNS = int(os.environ.get("RUNS", "30"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
MB = int(os.environ.get("MB", "200"))
FORWARDS = int(os.environ.get("FORWARDS", "1000"))
FILES = int(os.environ.get("FILES", "100"))
LOST_AFTER = int(os.environ.get("LOST_AFTER", "60"))  # seconds after which a file counts as lost
PARTS = os.environ.get("PARTS", "1 2 3").split()


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def skip(why):
    print(f"skipped: {why}")
    sys.exit(0)


def now():
    return time.monotonic()


def median_p90(values):
    ordered = sorted(values)
    return statistics.median(ordered), ordered[math.ceil(0.9 * len(ordered)) - 1]


def ms(seconds):
    return f"{seconds * 1000:7.1f} ms"


def wait(what, predicate, timeout, step=0.01):
    end = now() + timeout
    while now() < end:
        result = predicate()
        if result:
            return result
        time.sleep(step)
    raise Failed(f"{what} (waited {timeout:g} s)")


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return f"VmRSS {values['VmRSS']:6d} kB  VmHWM {values['VmHWM']:6d} kB"


class Peers:
    """The run's peers as link-peers.sh describes them in peers.json."""

    def __init__(self, folder):
        self.folder = folder

    def up(self):
        out = subprocess.run([PEERS, "up", self.folder, "kdeconnect:A", "kdeconnect:B"],
                             capture_output=True, text=True, check=False)
        if out.returncode != 0:
            reason = (out.stderr.strip() or out.stdout.strip()).removeprefix("link-peers: ")
            raise Skip(reason or f"link-peers.sh up exited {out.returncode}")
        self.load()

    def load(self):
        with open(os.path.join(self.folder, "peers.json"), encoding="utf-8") as f:
            self.peers = {p["name"]: p for p in json.load(f)}

    def __getitem__(self, name):
        return self.peers[name]

    def command(self, verb, name):
        subprocess.run([PEERS, verb, self.folder, name], check=True,
                       stdout=subprocess.DEVNULL)
        self.load()

    def down(self):
        subprocess.run([PEERS, "down", self.folder], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Companion:
    """The companion on A's bus; every event it prints, with the time it was read."""

    def __init__(self, program, env, log):
        self.log = open(log + ".events", "wb")
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE,
                                        stderr=open(log, "wb"), stdin=subprocess.DEVNULL)
        self.events = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        wait("the companion did not start", lambda: self.find("ready"), 20)

    def read(self):
        for line in self.process.stdout:
            at = now()
            self.log.write(line)
            self.log.flush()
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append((at, event))

    def since(self, start):
        with self.lock:
            return self.events[start:]

    def mark(self):
        with self.lock:
            return len(self.events)

    def find(self, kind, start=0, match=lambda e: True):
        """The time and event of the first `kind` event from position `start` that matches."""
        for at, event in self.since(start):
            if kind in event and match(event):
                return at, event
        return None

    def count(self, kind, start=0, forwards=None):
        """How many `kind` events from position `start`, only of `forwards` when given."""
        return sum(1 for _, event in self.since(start)
                   if kind in event and (forwards is None or forward_of(event) in forwards))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


KINDS = ("received", "handed", "sent", "retry", "refused", "delivered", "undeliverable", "told",
         "error")


def forward_of(event):
    for kind in KINDS[:7]:
        if kind in event:
            value = event[kind]
            return value["id"] if kind == "received" else value
    return None


def texts_in(folder, seen):
    """The texts a KDE Connect daemon received, from the kdeconnect-XXXXXX.txt files it
    writes in its working folder; `seen` caches what was read (name -> text)."""
    for name in os.listdir(folder):
        if name.startswith("kdeconnect-") and name not in seen:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                seen[name] = f.read()
    return seen


def while_arriving(arrived, count, quiet=60):
    """Waits until `arrived()` reaches `count`, or nothing new came for `quiet` seconds.
    Returns how many arrived and when the last of them was seen."""
    got, last, last_at = 0, -1, now()
    while got < count and now() - last_at < quiet:
        got = arrived()
        if got != last:
            last, last_at = got, now()
        time.sleep(0.05)
    return got, last_at


def files_at(folder, expected):
    """How many of the (name, content) files are complete in `folder`."""
    n = 0
    for name, content in expected:
        try:
            if os.stat(os.path.join(folder, name)).st_size == len(content):
                n += 1
        except FileNotFoundError:
            pass
    return n


def small(i):
    return (f"small file {i}\n" * 64).encode()


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


class Bench:
    def __init__(self, build, work):
        self.work = work
        self.share = os.path.join(
            build, "Quelt.app/Contents/PlugIns/QueltShare.appex/Contents/MacOS/quelt-share")
        self.companion_program = os.path.join(build, "org.quelt.Quelt")
        self.peers = Peers(os.path.join(work, "peers"))
        self.companion = None
        self.seen = {}
        self.lost = False

    def start(self):
        self.peers.up()
        a = self.peers["A"]
        self.b = self.peers["B"]["id"]
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(DBUS_SESSION_BUS_ADDRESS=a["bus"],
                        XDG_DATA_HOME=os.path.join(self.work, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                        XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.companion = Companion(self.companion_program, self.env,
                                   os.path.join(self.work, "companion.err"))
        wait("B is not among the devices the companion offers", self.lists_b, 20, 0.1)

    def stop(self):
        if self.companion:
            self.companion.stop()
        self.peers.down()

    def lists_b(self):
        out = subprocess.run([self.share, "--devices"], env=self.env, capture_output=True,
                             text=True, check=False)
        return f"{self.b}\t" in out.stdout

    def b_texts(self):
        return texts_in(self.peers["B"]["cwd"], self.seen)

    def b_has_text(self, text):
        return text in self.b_texts().values()

    def quelt_share(self, *args):
        subprocess.run([self.share, "--to", self.b, *args], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def cli(self, *args):
        subprocess.run([CLI, "--device", self.b, *args], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def forward_of(self, mark, predicate):
        """The id of the first forward received from `mark` whose request matches."""
        found = wait("the companion received no such forward",
                     lambda: self.companion.find("received", mark,
                                                 lambda e: predicate(e["received"])), 30)
        return found[1]["received"]["id"]

    def delivered(self, mark, forward, timeout=30):
        return wait(f"forward {forward} was not delivered",
                    lambda: self.companion.find("delivered", mark,
                                                lambda e: e["delivered"] == forward), timeout)

    # 1. ------------------------------------------------------------------------------
    def hand_over(self):
        quelt, returned, cli = [], [], []
        for run in range(RUNS):
            for side in (("quelt", "cli") if run % 2 == 0 else ("cli", "quelt")):
                text = f"bench {side} {run} {uuid.uuid4()}"
                mark = self.companion.mark()
                t0 = now()
                if side == "quelt":
                    self.quelt_share("--text", text)
                    returned.append(now() - t0)
                    forward = self.forward_of(
                        mark, lambda r, text=text: r["items"] == [{"text": {"_0": text}}])
                    at, _ = wait("no handed event",
                                 lambda: self.companion.find(
                                     "handed", mark, lambda e: e["handed"] == forward), 30)
                    quelt.append(at - t0)
                    self.delivered(mark, forward)
                else:
                    self.cli("--share-text", text)
                    cli.append(now() - t0)
                wait(f"B did not receive {text!r}", lambda text=text: self.b_has_text(text), 30)
        qm, qp = median_p90(quelt)
        rm, rp = median_p90(returned)
        cm, cp = median_p90(cli)
        print(f"1. click to hand-over, a text, {RUNS} runs each, alternating")
        print(f"   quelt-share --to B --text … until handed:  median {ms(qm)}  p90 {ms(qp)}")
        print(f"     (quelt-share itself returned:           median {ms(rm)}  p90 {ms(rp)})")
        print(f"   kdeconnect-cli --share-text until it returns: median {ms(cm)}  p90 {ms(cp)}")
        print(f"   ratio of medians quelt / kdeconnect-cli: {qm / cm:.2f}"
              f"; every text arrived at B ({2 * RUNS})")

    # 2. ------------------------------------------------------------------------------
    def throughput(self):
        size = MB * 1000 * 1000
        source = os.path.join(self.work, "bench.bin")
        with open(source, "wb") as f:
            left = size
            while left:
                block = os.urandom(min(left, 1 << 20))
                f.write(block)
                left -= len(block)
        received = os.path.join(self.peers["B"]["received"], "bench.bin")

        def complete():
            try:
                return os.stat(received).st_size == size
            except FileNotFoundError:
                return False

        rates = {"quelt": [], "cli": []}
        lost = {"quelt": 0, "cli": 0}
        names = {"quelt": "quelt-share", "cli": "kdeconnect-cli"}
        staged = []
        print(f"2. a file of {MB} MB until complete at B, {ROUNDS} rounds, alternating")
        for round_ in range(ROUNDS):
            for side in (("quelt", "cli") if round_ % 2 == 0 else ("cli", "quelt")):
                for name in os.listdir(self.peers["B"]["received"]):  # what a lost one left
                    os.unlink(os.path.join(self.peers["B"]["received"], name))
                mark = self.companion.mark()
                t0 = now()
                if side == "quelt":
                    self.quelt_share(source)
                    staged.append(now() - t0)
                else:
                    self.cli("--share", source)
                try:
                    wait(f"{side}: the file is not complete at B", complete, LOST_AFTER, 0.005)
                except Failed:
                    jobs = [e["transfer"] for _, e in self.companion.since(mark) if "transfer" in e]
                    events = [k for _, e in self.companion.since(mark) for k in KINDS if k in e]
                    print(f"   round {round_ + 1} {names[side]}: LOST, not at B after {LOST_AFTER} s;"
                          f" the link's send jobs meanwhile: {jobs}; the companion's events: {events}")
                    lost[side] += 1
                    self.lost = True
                    continue
                seconds = now() - t0
                rates[side].append(MB / seconds)
                if not same_bytes(source, received):
                    raise Failed(f"{side}: the file at B differs from the one sent")
                if side == "quelt":
                    forward = self.forward_of(mark, lambda r: True)
                    self.delivered(mark, forward, 60)
                # The next share waits for the link's transfer job to end (the companion
                # hears it as the desktop's job-view service): one given to the link while
                # the last is finishing can be lost.
                wait("the link's transfer did not end",
                     lambda: self.companion.find(
                         "transfer", mark, lambda e: e["transfer"].get("stage") == "ended"), 60)
                print(f"   round {round_ + 1} {names[side]}:"
                      f" {seconds:6.2f} s  {MB / seconds:6.1f} MB/s  (same bytes)"
                      + (f"; quelt-share returned after {staged[-1]:.2f} s" if side == "quelt" else ""))
                os.unlink(received)
        if lost["quelt"] or lost["cli"]:
            print(f"   lost: quelt-share {lost['quelt']}, kdeconnect-cli {lost['cli']} of {ROUNDS} each")
        if not rates["quelt"] or not rates["cli"]:
            return
        q, c = statistics.median(rates["quelt"]), statistics.median(rates["cli"])
        print(f"   median quelt-share {q:.1f} MB/s, kdeconnect-cli {c:.1f} MB/s;"
              f" quelt / kdeconnect-cli {q / c:.3f}"
              f" (quelt-share's own staging copy: median {statistics.median(staged):.2f} s)")
        os.unlink(source)

    # 3. ------------------------------------------------------------------------------
    def plant(self, count, kind):
        outbox = wait("no ready event", lambda: self.companion.find("ready"), 1)[1]["ready"]["outbox"]
        expected, forwards = [], set()
        for i in range(count):
            forward = str(uuid.uuid4()).upper()
            forwards.add(forward)
            if kind == "text":
                text = f"queued {i} {forward}"
                item = {"text": {"_0": text}}
                expected.append(text)
            else:
                payload = f"{forward}-0"
                name = f"small-{i}.txt"
                content = small(i)
                fd = os.open(os.path.join(outbox, payload), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                os.write(fd, content)
                os.close(fd)
                item = {"file": {"file": payload, "name": name}}
                expected.append((name, content))
            request = {"v": 1, "id": forward, "createdAt": int(time.time() * 1000),
                       "recipient": self.b, "items": [item]}
            temporary = os.path.join(outbox, f".{forward}.tmp")
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.write(fd, json.dumps(request).encode())
            os.close(fd)
            os.rename(temporary, os.path.join(outbox, f"{forward}.json"))
        return expected, forwards

    def cli_files(self, count):
        """The link's command line with as many small files, one after the other."""
        folder = os.path.join(self.work, "cli")
        os.mkdir(folder)
        expected = [(f"cli-{i}.txt", small(i)) for i in range(count)]
        for name, content in expected:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        t0 = now()
        for name, _ in expected:
            self.cli("--share", os.path.join(folder, name))
        returned = now() - t0
        got, last_at = while_arriving(lambda: files_at(self.peers["B"]["received"], expected), count)
        print(f"   kdeconnect-cli --share, {count} small files one after the other (B there):"
              f" {got} of {count} at B after {last_at - t0:.2f} s (the commands took {returned:.2f} s)")
        if got < count:
            self.lost = True

    def queued(self, count, kind):
        pid = self.companion.process.pid
        print(f"   quelt: {count} planted in the outbox while B is away, then B started again")
        print(f"   companion before:              {memory(pid)}")
        self.peers.command("stop", "B")
        wait("B is still offered after it stopped", lambda: not self.lists_b(), 20, 0.1)
        expected, forwards = self.plant(count, kind)
        mark = self.companion.mark()
        t0 = now()
        subprocess.run([self.companion_program, "--wake", "quelt://outbox"], env=self.env,
                       check=True, stdout=subprocess.DEVNULL)
        wait(f"the companion did not receive all {count}",
             lambda: self.companion.count('received', mark, forwards) >= count, 120, 0.05)
        print(f"   all {count} received in {now() - t0:.2f} s;"
              f" {self.companion.count('handed', mark, forwards)} handed while B is away")
        print(f"   companion, all waiting:        {memory(pid)}")
        received = self.peers["B"]["received"]
        t0 = now()
        self.peers.command("start", "B")
        reachable = now() - t0

        if kind == "text":
            wanted = set(expected)

            def arrived():
                return len(wanted & set(self.b_texts().values()))
        else:
            def arrived():
                return files_at(received, expected)

        got, last_at = while_arriving(arrived, count)
        everything = last_at - t0
        if got < count:
            print(f"   B started again: reachable from A after {reachable:.2f} s; only {got} of"
                  f" {count} at B, none more in the 60 s after {everything:.2f} s; companion:"
                  f" {self.companion.count('handed', mark, forwards)} handed,"
                  f" {self.companion.count('sent', mark, forwards)} sent,"
                  f" {self.companion.count('delivered', mark, forwards)} delivered,"
                  f" {self.companion.count('retry', mark, forwards)} retried,"
                  f" {self.companion.count('refused', mark, forwards)} refused by the link"
                  f" ({self.companion.count('told', mark)} notices to the user)")
            print(f"   companion after:               {memory(pid)}")
            self.lost = True
            return
        wait(f"not all {count} delivered",
             lambda: self.companion.count('delivered', mark, forwards) >= count, 120, 0.05)
        done = now() - t0
        if kind == "file":
            for name, content in expected:
                with open(os.path.join(received, name), "rb") as f:
                    if f.read() != content:
                        raise Failed(f"{name} at B differs from the one sent")
        print(f"   B started again: reachable from A after {reachable:.2f} s; all {count} at B"
              f" after {everything:.2f} s; all delivered (events) after {done:.2f} s;"
              f" {self.companion.count('retry', mark, forwards)} retried")
        print(f"   companion after:               {memory(pid)}")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default"))
    if os.geteuid() != 0:
        skip("needs root (the peers run in network namespaces)")
    if not shutil.which(CLI):
        skip("kdeconnect-cli is not installed (package kdeconnect)")
    bench = Bench(build, tempfile.mkdtemp(prefix="quelt-link.", dir=os.environ.get("TMPDIR", "/var/tmp")))
    for program in (bench.share, bench.companion_program):
        if not os.access(program, os.X_OK):
            print(f"build quelt-share and quelt-companion first ({program})", file=sys.stderr)
            sys.exit(2)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        bench.start()
        print(f"peers: two KDE Connect daemons, A and B; {os.cpu_count()} cores;"
              f" load average {os.getloadavg()[0]:.2f}")
        if "1" in PARTS:
            bench.hand_over()
        if "2" in PARTS:
            bench.throughput()
        if "3" in PARTS:
            print(f"3. {FORWARDS} texts")
            bench.queued(FORWARDS, "text")
            if FILES:
                # The link's command line first: the burst below can leave its file
                # transfers stuck.
                print(f"3. {FILES} small files of {len(small(FILES))} bytes")
                bench.cli_files(FILES)
                bench.queued(FILES, "file")
    except Skip as why:
        skip(why)
    except Failed as why:
        print(f"failed: {why}", file=sys.stderr)
        return 1
    finally:
        bench.stop()
        if os.environ.get("KEEP"):
            print(f"kept {bench.work}")
        else:
            shutil.rmtree(bench.work, ignore_errors=True)
    return 1 if bench.lost else 0


if __name__ == "__main__":
    sys.exit(main())
