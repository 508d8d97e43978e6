"""An --on-alert command: appends a JSON line to hook.log beside itself with its arguments,
the KESSNAR_* variables and the content of the KESSNAR_JSON file. With --hang-once its
first run then sleeps for a minute, as a hook that hangs; later runs end at once."""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

path = os.environ.get("KESSNAR_JSON")
try:
    with open(path, encoding="utf-8") as file:
        document = file.read()
except (TypeError, OSError):
    document = None
entry = {"argv": sys.argv[1:], "pid": os.getpid(), "started": time.time(),
         "json_path": path, "json": document}
for name in ("KESSNAR_STATUS", "KESSNAR_PREVIOUS_STATUS", "KESSNAR_REASON", "KESSNAR_TIME"):
    entry[name] = os.environ.get(name)
with open(os.path.join(HERE, "hook.log"), "a", encoding="utf-8") as log:
    log.write(json.dumps(entry) + "\n")

marker = os.path.join(HERE, "hung")
if "--hang-once" in sys.argv[1:] and not os.path.exists(marker):
    open(marker, "w").close()
    time.sleep(60)
