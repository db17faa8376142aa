#!/usr/bin/env python3
"""Power cuts on a board: every bulletin and session file is the earlier one
or the run's, whole, whatever moment the power goes.

    tests/powercut/power-cuts.py KESTRAVO [--cuts N] [--fs ext4,xfs] [--tools DIR]

For each file system a sparse image in a temporary directory is made and
mounted on a loop device; a sample board (make_sample_bbs) is
laid out on it, its bulletins beside it. Then, N times (half of them right
after a run, half at a random moment during one):

  - one user is added to USERS.DAT, so the counts move and both bulletins are
    made anew, and both session files are cut short, so that writing them
    back makes them grow; all of it is synced: the earlier state is on disk;
  - a run of the same board on a copy in memory gives the run's bytes;
  - the run on the image, and the cut: the file system's shutdown ioctl
    (EXT4_IOC_SHUTDOWN, which XFS shares as XFS_IOC_GOINGDOWN) with the
    log-flush flag, as xfstests cuts the power: the journal is committed,
    whatever data has not been written back is lost. During a run the cut
    comes from this process after a random delay within the run's length;
  - unmount, mount: every bulletin and session file must hold the earlier
    bytes or the run's, never anything else (empty, cut, mixed);
  - the next run must leave no scratch file behind.

The runs see the null device in place of /dev/tty0 (a private mount
namespace), so that no keyboard light flashes and a run takes milliseconds.
Needs root and loop devices: without them it says so and exits with 77
(CI=true: 1). Prints one summary line per file system and exits 1 when any
cut left a file in any other state.
"""
import argparse
import fcntl
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32): EXT4_IOC_SHUTDOWN, XFS_IOC_GOINGDOWN
LOGFLUSH = 1  # EXT4_GOING_FLAGS_LOGFLUSH, XFS_FSOP_GOING_FLAGS_LOGFLUSH
RECORD = 1781  # a user record of USERS.DAT
BULLETINS = ("KESTRAVO.ASC", "KESTRAVO.ANS")
SESSION = ("PCEDOOR.DA0", "EXPRESS.CF0")
NAMESPACE_MARK = "KESTRAVO_POWERCUT_NAMESPACE"
IMAGE_BYTES = {"ext4": 64 << 20, "xfs": 320 << 20}  # XFS wants about 300 MB at least


def cannot(why):
    print(f"power cuts: cannot run here: {why}", flush=True)
    sys.exit(1 if os.environ.get("CI") == "true" else 77)


def run(*args, **kwargs):
    return subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kwargs)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def scratch_names(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith(".") and n.endswith(".tmp"))


def describe(got, earlier, new):
    if got is None:
        return "missing"
    if len(got) == 0:
        return "empty"
    if earlier is not None and len(got) == len(earlier) and any(got) and not any(got[-64:]):
        return f"{len(got)} bytes ending in zeros"
    if not any(got):
        return f"{len(got)} zero bytes"
    return f"{len(got)} bytes, neither the earlier file ({len(earlier or b'')}) nor the run's ({len(new)})"


class Board:
    def __init__(self, kestravo, tools, root, fs):
        self.kestravo, self.tools, self.fs = kestravo, tools, fs
        self.root = root
        self.image = os.path.join(root, f"{fs}.img")
        self.mount = os.path.join(root, fs)
        self.mounted = False
        os.mkdir(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(IMAGE_BYTES[fs])  # sparse
        mkfs = ["mkfs.ext4", "-q", "-F"] if fs == "ext4" else ["mkfs.xfs", "-q", "-f"]
        run(*mkfs, self.image)
        self.mount_it()
        self.home = os.path.join(self.mount, "bbs")
        self.bulletins = os.path.join(self.mount, "bulletins")
        run(os.path.join(tools, "make_sample_bbs"), self.home)
        os.mkdir(self.bulletins)
        self.run_once()  # the earlier bulletins and session files
        os.sync()

    # Each mount attaches the image to a loop device of its own, which the
    # kernel detaches at the unmount (autoclear), or when this process's
    # mount namespace goes, should the stage be killed.
    def mount_it(self):
        run("mount", "-o", "loop", self.image, self.mount)
        self.mounted = True

    def unmount(self):
        run("umount", self.mount)
        self.mounted = False

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.mount], stderr=subprocess.DEVNULL)

    def spawn(self, home, work):
        env = dict(os.environ, PCEXPRESS=home)
        return subprocess.Popen([self.kestravo, "-L"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_once(self):
        return self.spawn(self.home, self.bulletins).wait()

    def files(self):
        return {name: read(os.path.join(self.bulletins, name)) for name in BULLETINS} | \
               {name: read(os.path.join(self.home, name)) for name in SESSION}

    def move_counts(self):
        """One user more, both session files cut short; all of it on disk."""
        users = os.path.join(self.home, "USERS.DAT")
        with open(users, "r+b") as f:
            data = f.read()
            f.write(data[-RECORD:])
            os.fsync(f.fileno())
        for name in SESSION:
            path = os.path.join(self.home, name)
            size = os.path.getsize(path)
            os.truncate(path, size * 2 // 3)
        os.sync()

    def reference(self, memory):
        """The run's bytes: the same board run on a copy in memory."""
        home = os.path.join(memory, "bbs")
        work = os.path.join(memory, "bulletins")
        shutil.rmtree(memory, ignore_errors=True)
        shutil.copytree(self.home, home)
        shutil.copytree(self.bulletins, work)
        start = time.monotonic()
        if self.spawn(home, work).wait() != 0:
            raise SystemExit("power cuts: the reference run failed")
        took = time.monotonic() - start
        made = {name: read(os.path.join(work, name)) for name in BULLETINS} | \
               {name: read(os.path.join(home, name)) for name in SESSION}
        return made, took

    def cut(self):
        fd = os.open(self.mount, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.ioctl(fd, SHUTDOWN, struct.pack("I", LOGFLUSH))
        finally:
            os.close(fd)


def cut_board(board, memory, cuts, rng):
    summary = {"cuts": 0, "empty bulletins": 0, "cuts emptying": 0, "bad files": 0,
               "leftovers kept": 0,
               "runs stopped": 0, "scratch files cut": 0}
    lines = []
    for i in range(cuts):
        during = i % 2 == 1
        board.move_counts()
        earlier = board.files()
        new, took = board.reference(memory)
        delay = rng.uniform(0, took) if during else 0
        process = board.spawn(board.home, board.bulletins)
        if during:
            time.sleep(delay)
        else:
            process.wait()
        board.cut()
        if process.wait() != 0:
            summary["runs stopped"] += 1  # the cut came before the run's end
        board.unmount()
        board.mount_it()
        summary["cuts"] += 1
        got = board.files()
        if any(got[name] == b"" for name in BULLETINS):
            summary["cuts emptying"] += 1
        when = f"at {delay * 1000:.2f} ms into the run" if during else "right after the run"
        for name, bytes_ in got.items():
            if bytes_ == earlier[name] or bytes_ == new[name]:
                continue
            # A run that crossed a minute writes another MinutesLeft: made
            # again now, the run's bytes may be those.
            if name in SESSION:
                again, _ = board.reference(memory)
                if bytes_ == again[name]:
                    continue
            summary["bad files"] += 1
            if name in BULLETINS and not bytes_:
                summary["empty bulletins"] += 1
            lines.append(f"  cut {i + 1} ({when}): {name} {describe(bytes_, earlier[name], new[name])}")
        left = scratch_names(board.bulletins) + scratch_names(board.home)
        summary["scratch files cut"] += len(left)
        if board.run_once() != 0:
            lines.append(f"  cut {i + 1}: the next run failed")
            summary["bad files"] += 1
        kept = scratch_names(board.bulletins) + scratch_names(board.home)
        if kept:
            summary["leftovers kept"] += len(kept)
            lines.append(f"  cut {i + 1}: the next run left {' '.join(kept)} (the cut left {len(left)})")
    return summary, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kestravo")
    parser.add_argument("--cuts", type=int, default=24)
    parser.add_argument("--fs", default="ext4,xfs")
    parser.add_argument("--tools", default=None, help="where make_sample_bbs is")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    kestravo = os.path.abspath(args.kestravo)
    tools = os.path.abspath(args.tools or os.path.join(os.path.dirname(kestravo), "tools"))

    if os.geteuid() != 0:
        cannot("needs root (loop devices, mounts, the shutdown ioctl)")
    for tool in ("losetup", "mount", "umount", "mkfs.ext4", "mkfs.xfs", "unshare"):
        if shutil.which(tool) is None:
            cannot(f"{tool} is missing")
    if not os.path.exists(os.path.join(tools, "make_sample_bbs")):
        cannot(f"no make_sample_bbs in {tools}")
    if os.environ.get(NAMESPACE_MARK) != "1":
        # Again in a private mount namespace, the null device over /dev/tty0.
        env = dict(os.environ, **{NAMESPACE_MARK: "1"})
        script = 'mount --make-rprivate / && { [ ! -e /dev/tty0 ] || mount --bind /dev/null /dev/tty0; } && exec "$@"'
        os.execvpe("unshare", ["unshare", "-m", "sh", "-c", script, "sh", sys.executable,
                               *sys.argv], env)
    if not os.path.exists("/dev/loop-control") and not any(
            n.startswith("loop") for n in os.listdir("/dev")):
        cannot("no loop devices")

    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    rng = random.Random(seed)
    print(f"power cuts: {os.path.basename(kestravo)}, {args.cuts} cuts on each file system, seed {seed}")
    failed = False
    scratch = tempfile.mkdtemp(prefix="kestravo-powercut-")
    memory = tempfile.mkdtemp(prefix="kestravo-powercut-ref-", dir="/dev/shm")
    try:
        for fs in args.fs.split(","):
            board = None
            try:
                try:
                    board = Board(kestravo, tools, scratch, fs)
                except subprocess.CalledProcessError as e:
                    cannot(f"{fs}: {' '.join(e.cmd)} failed")
                summary, lines = cut_board(board, memory, args.cuts, rng)
            finally:
                if board:
                    board.close()
            print(f"{fs}: {summary['cuts']} cuts ({summary['runs stopped']} stopped their run), "
                  f"{summary['cuts emptying']} left an empty bulletin "
                  f"({summary['empty bulletins']} bulletins), "
                  f"{summary['bad files']} files neither the earlier nor the run's, "
                  f"{summary['scratch files cut']} scratch files left by the cuts, "
                  f"{summary['leftovers kept']} of them kept by the next run")
            for line in lines:
                print(line)
            failed |= summary["bad files"] > 0 or summary["leftovers kept"] > 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(memory, ignore_errors=True)
    print("power cuts: " + ("FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
