#!/usr/bin/env python3
# A fleet host's first boot, still going: holds the dpkg lock (lock-held), or
# plays a running cloud-init (cloud-init), until the controller's output
# shows Ansible waiting for it on this host; then lets go and notes it in the
# host's package-manager log. Prints "ready" once it holds on.
#
#   first-boot.py lock-held|cloud-init HOST CONTROLLER_LOG
import fcntl, json, os, sys, time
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
deadline = time.monotonic() + 300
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
