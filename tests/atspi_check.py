# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader finds of the program's windows, through AT-SPI.

atspi_check.py main|convert|press NAME [ACTION]|expanded NAME|message START
Prints FAIL lines and exits 1 when a check fails."""
import re
import sys
import time

import pyatspi

MARKUP = re.compile(r"<\s*/?\s*[a-zA-Z!][^>]*>")


def program():
    desk = pyatspi.Registry.getDesktop(0)
    for _ in range(150):
        for i in range(desk.childCount):
            app = desk.getChildAtIndex(i)
            if app is not None and app.name == "wavemill":
                return app
        time.sleep(0.2)
    sys.exit("FAIL: the program is not on the accessibility bus")


def nodes(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from nodes(node.getChildAtIndex(i), depth + 1)


def actions(node):
    try:
        a = node.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def visible(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


TITLE = re.compile(r"^(Wavemill 2003|\d\d% - \d\d%\.)$")


def window(app, role):
    seen = []
    for _ in range(150):
        seen = [(w.getRoleName(), w.name) for w in (app.getChildAtIndex(i) for i in range(app.childCount)) if w]
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.getRoleName() == role and TITLE.match(w.name) and visible(w) \
                    and (w.name != "Wavemill 2003") == (what == "convert"):
                return w
        time.sleep(0.2)
    sys.exit(f"FAIL: no {role} window of the program among {seen}")


failures = []


def check(ok, text):
    if not ok:
        failures.append(text)


def find(root, role, name):
    return [n for n in nodes(root) if n.getRoleName() == role and n.name == name]


def common(root):
    # No clickable picture stays an image, nothing is named or described in markup.
    for n in nodes(root):
        role, acts = n.getRoleName(), actions(n)
        check(not (role == "image" and acts), f"an image that takes input: {n.name!r} {acts}")
        for text in (n.name, n.description):
            check(not MARKUP.search(text or ""), f"markup in {role} {n.name!r}: {text!r}")


def buttons(root, names):
    for name in names:
        found = find(root, "push button", name)
        check(found, f"no push button named {name!r}")
        for n in found:
            check("Press" in actions(n), f"{name!r} has no press action: {actions(n)}")


def main_window(app):
    frame = window(app, "frame")
    common(frame)
    buttons(frame, ["Add File", "Add CD", "Remove", "Play", "Convert", "Previous", "Pause", "Stop", "Next",
                    "Edit ID3 Tags", "Modify Settings", "Clear", "Apply"])
    for role, name in [("text", "Title"), ("text", "Album"), ("text", "Artist"), ("text", "Comment"),
                       ("combo box", "Genre"), ("combo box", "Year"), ("text", "Output folder"),
                       ("tree", "Files")]:
        check(find(frame, role, name), f"no {role} named {name!r}")
    for name in ["Title", "Genre"]:
        for n in [n for n in nodes(frame) if n.name == name and n.getRoleName() in ("text", "combo box")]:
            labels = [t for r in n.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                      for t in [r.getTarget(i) for i in range(r.getNTargets())]]
            check(labels and labels[0].name == name + ":", f"{name!r} is labelled by {[l.name for l in labels]}")
    for name in ["Edit ID3 Tags", "Modify Settings"]:
        for n in find(frame, "push button", name):
            check(n.getState().contains(pyatspi.STATE_EXPANDABLE), f"{name!r} is not expandable")


def convert_window(app):
    win = window(app, "frame")
    common(win)
    buttons(win, ["Go on in the background", "Abort"])
    for name in ["Progress of the current file", "Progress of the whole batch"]:
        check(find(win, "progress bar", name), f"no progress bar named {name!r}")
    focused = [n for n in nodes(win) if n.getState().contains(pyatspi.STATE_FOCUSED)]
    check([n.name for n in focused] == ["Go on in the background"], f"focus is on {[n.name for n in focused]}")


def press(app, name, action="Press"):
    for n in nodes(app):
        if n.name == name and action in actions(n) and visible(n):
            n.queryAction().doAction(actions(n).index(action))
            return
    sys.exit(f"FAIL: nothing named {name!r} to {action}")


def expanded(app, name):
    for _ in range(150):
        found = [n for n in nodes(app) if n.name == name and n.getRoleName() == "push button"]
        if found and found[0].getState().contains(pyatspi.STATE_EXPANDED):
            return
        time.sleep(0.2)
    sys.exit(f"FAIL: {name!r} does not tell it is expanded")


def message(app, start):
    texts = []
    for _ in range(150):
        alerts = [app.getChildAtIndex(i) for i in range(app.childCount)]
        alerts = [a for a in alerts if a is not None and a.getRoleName() == "alert" and visible(a)]
        texts = [n.name for a in alerts for n in nodes(a) if n.getRoleName() == "label"]
        if any(t.startswith(start) for t in texts):
            return
        time.sleep(0.2)
    sys.exit(f"FAIL: no message starting {start!r} among {texts}")


what = sys.argv[1]
app = program()
if what == "main":
    main_window(app)
elif what == "convert":
    convert_window(app)
elif what == "press":
    press(app, *sys.argv[2:4])
elif what == "message":
    message(app, sys.argv[2])
elif what == "expanded":
    expanded(app, sys.argv[2])
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
