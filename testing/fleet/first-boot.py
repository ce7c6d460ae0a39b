#!/usr/bin/env python3
# A fleet host's first boot, as cloud-init runs it:
#
#   first-boot.py lock-held|cloud-init HOST CONTROLLER_LOG
#   first-boot.py user-data FILE
#
# lock-held and cloud-init play a first boot still going: hold the dpkg lock,
# or play a running cloud-init, until the controller's output shows Ansible
# waiting for it on this host; then let go and note it in the host's
# package-manager log. They print "ready" once they hold on.
#
# user-data does what cloud-init does with the user data FILE at first boot,
# run on the host (over SSH): checks that its packages are installed (the
# host's package manager is the recording stand-in, and this machine has
# them), writes its write_files (root-owned, with their permissions), then
# runs its runcmd with standard output and error appended to
# /var/log/cloud-init-output.log, as cloud-init's final stage does. Exits
# with the first failing command's status, else 0.
import fcntl, json, os, subprocess, sys, time
if sys.argv[1] == "user-data":
    import yaml
    with open(sys.argv[2]) as source:
        data = yaml.safe_load(source)
    for package in data.get("packages", []):
        query = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
        if query.stdout != "install ok installed":
            sys.exit(f"first-boot.py: the user data needs the package {package}: run scripts/setup")
    for entry in data.get("write_files", []):
        os.makedirs(os.path.dirname(entry["path"]), exist_ok=True)
        with open(entry["path"], "w") as out:
            out.write(entry["content"])
        os.chown(entry["path"], 0, 0)
        os.chmod(entry["path"], int(entry.get("permissions", "0644"), 8))
    status = 0
    with open("/var/log/cloud-init-output.log", "a") as output:
        for command in data.get("runcmd", []):
            ran = subprocess.run(command, shell=isinstance(command, str), stdin=subprocess.DEVNULL,
                                 stdout=output, stderr=subprocess.STDOUT)
            status = status or ran.returncode
    sys.exit(status)
what, host, log = sys.argv[1:4]
def note(line):
    with open("/var/log/package-manager.log", "a") as out:
        out.write(line + "\n")
if what == "lock-held":
    lock = os.open("/var/lib/dpkg/lock-frontend", os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(lock, fcntl.LOCK_EX)
else:
    os.makedirs("/run/cloud-init", exist_ok=True)
    def status(stage, finished):
        with open("/run/cloud-init/status.json", "w") as out:
            json.dump({"v1": {"stage": stage, "datasource": "DataSourceNoCloud",
                              "init": {"start": 1.0, "finished": finished, "errors": []}}}, out)
    status("init", 0)
print("ready", flush=True)
deadline = time.monotonic() + 1200
while time.monotonic() < deadline:
    with open(log, errors="replace") as out:
        if f"FAILED - RETRYING: [{host}]" in out.read():
            break
    time.sleep(0.1)
if what == "lock-held":
    note("dpkg lock released")
    os.close(lock)
else:
    status(None, 2.0)
    with open("/run/cloud-init/result.json", "w") as out:
        json.dump({"v1": {"datasource": "DataSourceNoCloud", "errors": []}}, out)
    note("cloud-init finished")
