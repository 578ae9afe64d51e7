#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A desktop notification service for the tests, on the session bus: each
# notice it is given becomes one JSON line in the file $1. With --markup it
# says that it reads markup in the body, as many services do.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log, markup):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log, self.markup, self.last = log, markup, 0

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"] + (["body-markup"] if self.markup else [])

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "wavemill tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        notice = {"app": str(app), "icon": str(icon), "summary": str(summary), "body": str(body),
                  "hints": {str(k): str(v) for k, v in hints.items()}}
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(notice) + "\n")
        return dbus.UInt32(self.last)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, number):
        pass


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
service = Notifications(bus, sys.argv[1], "--markup" in sys.argv[2:])
name = dbus.service.BusName(NAME, bus, do_not_queue=True)
GLib.MainLoop().run()
