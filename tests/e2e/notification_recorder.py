"""A desktop notification server for a private session bus (run it under dbus-run-session):
owns org.freedesktop.Notifications, appends each Notify call to LOG as a JSON line, runs
the command given after "--" and ends with it.

    notification_recorder.py LOG -- COMMAND...
"""

import json
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        urgency = hints.get("urgency")
        record = {"app_name": str(app_name), "summary": str(summary), "body": str(body),
                  "urgency": None if urgency is None else int(urgency)}
        with open(self.log, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        return dbus.UInt32(self.last_id)

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ("notification-recorder", "kessnar tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass


def main():
    log = sys.argv[1]
    command = sys.argv[sys.argv.index("--") + 1:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # The name is owned before the command starts: its first notification finds a server.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = Notifications(bus, log)
    child = subprocess.Popen(command)
    loop = GLib.MainLoop()
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, lambda *_: loop.quit())
    loop.run()
    del name, server


if __name__ == "__main__":
    main()
