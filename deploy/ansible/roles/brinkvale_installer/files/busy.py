"""Tells whether a fresh machine is still busy with its own setup.

  busy.py CHECK...       each of:
    cloud-init           cloud-init has not finished its boot stages
    package-lock         another program holds the dpkg or rpm lock

Exit status 0 when every check finds the machine free, 1 when one finds it
busy (with what holds it on standard output), else 2 when one cannot answer.
Only looks: it takes no lock and starts nothing that changes the machine.
"""
import fcntl
import os
import shutil
import struct
import subprocess
import sys

# The locks apt, dpkg, dnf, yum, microdnf and zypper take while they work.
LOCKS = (
    "/var/lib/dpkg/lock-frontend",
    "/var/lib/dpkg/lock",
    "/var/lib/apt/lists/lock",
    "/var/cache/apt/archives/lock",
    "/var/lib/rpm/.rpm.lock",
)

# struct flock on Linux x86-64: l_type, l_whence, l_start, l_len, l_pid.
FLOCK = "hhqqi4x"


def lock_holder(path):
    """The pid holding a write lock on path, or None (also when absent)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    try:
        query = struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        l_type, _, _, _, pid = struct.unpack(FLOCK, fcntl.fcntl(fd, fcntl.F_GETLK, query))
        return None if l_type == fcntl.F_UNLCK else pid
    finally:
        os.close(fd)


def program(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def package_lock():
    busy = 0
    for path in LOCKS:
        pid = lock_holder(path)
        if pid is not None:
            print(f"{path} is held by process {pid} ({program(pid)})")
            busy = 1
    return busy


def cloud_init():
    # Without a status.json cloud-init reports "not run" also on machines
    # where it never runs; by the time sshd answers, a cloud-init that does
    # run has started, so only "running" means wait.
    command = shutil.which("cloud-init")
    if command is None:
        print("cloud-init is not installed")
        return 0
    status = subprocess.run([command, "status"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    lines = status.stdout.splitlines()
    if not lines or not lines[-1].startswith("status: "):
        print(f"cloud-init status exited with {status.returncode}: {status.stdout}{status.stderr}", end="")
        return 2
    print(f"cloud-init {lines[-1]}")
    return 1 if lines[-1] == "status: running" else 0


def main(argv):
    checks = {"cloud-init": cloud_init, "package-lock": package_lock}
    if len(argv) < 2 or any(name not in checks for name in argv[1:]):
        print(f"usage: {argv[0]} {{{'|'.join(checks)}}}...", file=sys.stderr)
        return 2
    statuses = []
    for name in argv[1:]:
        try:
            statuses.append(checks[name]())
        except OSError as err:
            print(f"busy.py {name}: {err}")
            statuses.append(2)
    return 1 if 1 in statuses else max(statuses)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
