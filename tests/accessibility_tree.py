# SPDX-License-Identifier: MIT
# Reads the running window through AT-SPI, as a screen reader does, and
# presses Start through its accessible action. Arguments: the folder the
# window runs from (its output goes to out/ beside the container there) and,
# for a window in another language, that language and the folder of the
# compiled catalogues, whose texts (read here with Python's own gettext) the
# window must show.
import gettext
import os
import re
import sys
import time

import pyatspi

failures = []

if len(sys.argv) > 3:
    catalogue = gettext.translation("korvane", sys.argv[3], languages=[sys.argv[2]])
else:
    catalogue = gettext.NullTranslations()
tr = catalogue.gettext


def fill(pattern, *args):
    return re.sub(r"\{(\d+)\}", lambda m: str(args[int(m.group(1))]), pattern)


def plain(keyed):
    """A control's text as a screen reader says it: without its access key."""
    return re.sub(r" *\(&.\)", "", keyed).replace("&", "")


def key(keyed):
    return "Alt+" + re.search(r"&(.)", keyed).group(1).upper()


def check(what, seen, expected):
    if seen != expected:
        failures.append(f"{what}: {seen!r}, expected {expected!r}")


def wait_for(find, what, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit(f"{what} never appeared in the accessibility tree")


def application():
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        if app is not None and app.name == "korvane" and app.childCount > 0:
            return app
    return None


def frame(app, name):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def texts(acc):
    out = [acc.name] if acc.name else []
    for i in range(acc.childCount):
        out += texts(acc.getChildAtIndex(i))
    return out


def key_binding(acc, action):
    try:
        actions = acc.queryAction()
    except NotImplementedError:
        return None
    for k in range(actions.nActions):
        if actions.getName(k) == action:
            return actions.getKeyBinding(k)
    return None


def labelled_by(acc):
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(k).name for k in range(relation.getNTargets())]
    return []


app = wait_for(application, "the window")
window = wait_for(lambda: frame(app, "Korvane v1.0"), "the window's frame")
controls = [window.getChildAtIndex(i) for i in range(window.childCount)]
by_name = {}
for c in controls:
    by_name.setdefault((c.getRoleName(), c.name), c)

# Role, accessible name, the key that reaches it, and the label that names it.
label1, label2 = tr("&Input file:"), tr("&Output dir:")
expected = [
    ("text", plain(label1), "SetFocus", key(label1), [plain(label1)]),
    ("push button", tr("Browse for the input file"), "Press", key(tr("&Browse")), []),
    ("text", plain(label2), "SetFocus", key(label2), [plain(label2)]),
    ("push button", tr("Browse for the output folder"), "Press", key(tr("Bro&wse")), []),
    ("push button", plain(tr("&Start")), "Press", key(tr("&Start")), []),
    ("push button", plain(tr("S&top")), None, None, []),
    ("progress bar", tr("Progress"), None, None, []),
]
for role, name, action, key, labels in expected:
    control = by_name.get((role, name))
    if control is None:
        failures.append(f"no {role} named {name!r}; seen {sorted(by_name)}")
        continue
    if action is not None:
        check(f"{name} key", key_binding(control, action), key)
    check(f"{name} labelled by", labelled_by(control), labels)

# A screen reader user starts the run through the button's action and hears the outcome.
start = by_name.get(("push button", plain(tr("&Start"))))
if start is not None:
    actions = start.queryAction()
    actions.doAction([actions.getName(k) for k in range(actions.nActions)].index("Press"))
    message = wait_for(lambda: frame(app, tr("Done")), "the outcome message")
    said = texts(message)
    folder = os.path.join(sys.argv[1], "out")
    lines = [fill(catalogue.ngettext("Found {0} script(s)", "Found {0} script(s)", 5), 5),
             fill(tr("Written to {0}"), folder), tr("Open Folder")]
    if len(sys.argv) <= 3:
        lines.append("OK")  # the toolkit's own word, in its own catalogue elsewhere
    for line in lines:
        if not any(line in t for t in said):
            failures.append(f"the message does not say {line!r}: {said!r}")
    if not os.path.isdir(folder):
        failures.append(f"nothing was written to {folder}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
