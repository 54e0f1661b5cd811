# SPDX-License-Identifier: MIT
# The window as a screen reader user meets it, under a window manager: reads
# each window through AT-SPI as a screen reader does, works it through
# accessible actions and real keys (xdotool, through the X focus), asks it to
# close as the window manager does (Alt+F4), and checks what a screen reader
# would say. Arguments: the program, the generator and a scratch folder.
import os
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

korvane, gen, work = sys.argv[1:4]
failures = []


def check(what, seen, expected):
    if seen != expected:
        failures.append(f"{what}: {seen!r}, expected {expected!r}")


def wait_for(find, seconds=40):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    return None


def must(found, what):
    if found is None:
        failures.append(f"{what} never appeared")
        report()
    return found


def report():
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


class Program:
    """A copy of the window in a folder of its own (its settings lie beside
    it), started from cwd with args."""

    def __init__(self, folder, settings=None, args=(), cwd=None):
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "korvane")
        shutil.copy(korvane, self.path)
        if settings is not None:
            with open(os.path.join(folder, "korvane.ini"), "w") as f:
                f.write(settings)
        self.process = subprocess.Popen([self.path, *args], cwd=cwd or folder,
                                        stderr=subprocess.DEVNULL)
        self.app = must(wait_for(self._application), "the program in the accessibility tree")
        self.window = must(wait_for(lambda: self.top("Korvane v1.0")), "the window's frame")

    def _application(self):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            app = desk.getChildAtIndex(i)
            if app is not None and app.get_process_id() == self.process.pid and app.childCount > 0:
                return app
        return None

    def top(self, name):
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is not None and child.name == name:
                return child
        return None

    def control(self, role, name):
        for i in range(self.window.childCount):
            c = self.window.getChildAtIndex(i)
            if c.getRoleName() == role and c.name == name:
                return c
        failures.append(f"no {role} named {name!r}")
        report()

    def keys(self, title, *keys):
        """Keys as the keyboard sends them, to the window of that title made active."""
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                str(self.process.pid), "--name", f"^{title}$"],
                               capture_output=True, text=True, timeout=30).stdout.split()
        if not found:
            failures.append(f"no X window titled {title!r}")
            report()
        subprocess.run(["xdotool", "windowactivate", "--sync", found[-1]], timeout=30)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], timeout=30)

    def ask_to_close(self):
        """The window manager's close, as Alt+F4 asks it."""
        self.keys("Korvane v1.0", "alt+F4")

    def ended(self, seconds=15):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def press(acc):
    actions = acc.queryAction()
    actions.doAction([actions.getName(k) for k in range(actions.nActions)].index("Press"))


def texts(acc):
    out = [acc.name] if acc.name else []
    for i in range(acc.childCount):
        out += texts(acc.getChildAtIndex(i))
    return out


def spoken(acc):
    """What a screen reader says as an alert or dialog appears: its role, its
    name and its description."""
    return f"{acc.getRoleName()} {acc.name}. {acc.description}"


def says(what, acc, lines):
    said = spoken(acc)
    for line in lines:
        if line not in said:
            failures.append(f"{what}: a screen reader does not hear {line!r}: {said!r}")


def field_text(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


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


subprocess.run([gen, "demo", os.path.join(work, "demo.bin")], check=True,
               stdout=subprocess.DEVNULL)
demo = os.path.join(work, "demo.bin")


def the_tree_and_a_run():
    """Each control named, reached by its key and labelled; a run started
    through Start's action ends in an alert that says the outcome."""
    p = Program(os.path.join(work, "tree"), f"[MAIN]\nInputFile={demo}\nOutDir=out\n")
    check("the main window's role", p.window.getRoleName(), "frame")
    expected = [
        ("text", "Input file:", "SetFocus", "Alt+I", ["Input file:"]),
        ("push button", "Browse for the input file", "Press", "Alt+B", []),
        ("text", "Output dir:", "SetFocus", "Alt+O", ["Output dir:"]),
        ("push button", "Browse for the output folder", "Press", "Alt+W", []),
        ("push button", "Start", "Press", "Alt+S", []),
        ("progress bar", "Progress", None, None, []),
    ]
    for role, name, action, key, labels in expected:
        control = p.control(role, name)
        if action is not None:
            check(f"{name} key", key_binding(control, action), key)
        check(f"{name} labelled by", labelled_by(control), labels)

    press(p.control("push button", "Start"))
    message = must(wait_for(lambda: p.top("Done")), "the outcome message")
    folder = os.path.join(work, "out")
    check("the message's role", message.getRoleName(), "alert")
    says("the outcome", message, ["alert Done.", "Found 5 script(s)", "Written to " + folder])
    said = texts(message)
    for button in ("Open Folder", "OK"):
        if button not in said:
            failures.append(f"the message has no {button!r} button: {said!r}")
    if not os.path.isdir(folder):
        failures.append(f"nothing was written to {folder}")
    p.keys("Done", "Return")  # OK, the default button
    if wait_for(lambda: None if p.top("Done") else True) is None:
        failures.append("Enter does not take the message away")
    p.stop()


def progress_is_announced_sparingly():
    """A long run moves the bar often; a screen reader is told of its value
    in tenths."""
    big = os.path.join(work, "big.bin")
    shutil.copy(demo, big)
    os.truncate(big, 4 << 30)  # zeros past the demo's entries, read as fast as the disk can
    p = Program(os.path.join(work, "progress"),
                f"[MAIN]\nInputFile={big}\nOutDir={os.path.join(work, 'big-out')}\n")
    bar = p.control("progress bar", "Progress")
    events = {}

    def on_value(event):
        if event.source is not None and event.source.getRoleName() == "progress bar":
            value = event.source.queryValue()
            events.setdefault(event.type, []).append(
                (value.currentValue, value.maximumValue))

    kinds = ("object:property-change:accessible-value", "object:value-changed")
    pyatspi.Registry.registerEventListener(on_value, *kinds)
    time.sleep(1)  # the program learns that someone listens
    started = time.time()
    press(p.control("push button", "Start"))
    ended = []

    def poll():
        if p.top("Done") is not None or time.time() > started + 120:
            ended.append(time.time())
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(100, poll)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_value, *kinds)
    seconds = ended[0] - started
    if p.top("Done") is None:
        failures.append("the long run never ended")
    told = max((len(v) for v in events.values()), default=0)
    if told == 0:
        failures.append("the bar's value was never announced")
    # Each tenth once, the exact end once more at most, and the start.
    if told > 12:
        failures.append(f"the bar's value was announced {told} times in {seconds:.1f} s")
    for kind, seen in events.items():
        off = [(current, maximum) for current, maximum in seen if maximum > 0 and
               int(current) != round(current * 10 / maximum) * int(maximum) // 10]
        if off:
            failures.append(f"{kind}: {len(off)} values not on a tenth, such as {off[:3]}")
    check("the bar's value at the end", bar.queryValue().currentValue,
          bar.queryValue().maximumValue)
    print(f"a {seconds:.1f} s run announced the bar's value {told} times")
    p.stop()
    os.remove(big)


def an_output_folder_that_cannot_be_made():
    """Said before anything is scanned, as an error a screen reader hears."""
    blocker = os.path.join(work, "a file")
    open(blocker, "w").close()
    out = os.path.join(blocker, "out")
    p = Program(os.path.join(work, "unmade"), f"[MAIN]\nInputFile={demo}\nOutDir={out}\n")
    press(p.control("push button", "Start"))
    message = must(wait_for(lambda: p.top("Error")), "the error")
    says("the output folder error", message,
         ["alert Error.", f"Cannot write to {out}: Not a directory"])
    p.keys("Error", "Return")
    p.stop()


def settings_that_cannot_be_saved():
    """The window can always be left: Enter closes without saving, Escape
    stays, and the next close tries again."""
    folder = os.path.join(work, "locked")
    os.makedirs(os.path.join(folder, "korvane.ini"))  # a folder where the file would go
    p = Program(folder)
    ini = os.path.join(folder, "korvane.ini")
    for key in ("Escape", "Return"):
        p.ask_to_close()
        box = must(wait_for(lambda: p.top("korvane")), "the settings error")
        says("the settings error", box, [f"Unable to write to {ini}."])
        said = texts(box)
        for button in ("Close without saving", "Cancel"):
            if button not in said:
                failures.append(f"the settings error has no {button!r} button: {said!r}")
        p.keys("korvane", key)
        if key == "Escape":
            if wait_for(lambda: None if p.top("korvane") else True) is None:
                failures.append("Escape does not take the settings error away")
            if p.process.poll() is not None:
                failures.append("Escape (Cancel) closed the window")
    check("exit status after Close without saving", p.ended(), 0)
    p.stop()


def what_the_command_line_gives():
    """A relative path given is kept absolute; a folder given is the output."""
    folder = os.path.join(work, "given")
    p = Program(folder, args=["demo.bin"], cwd=work)
    check("a relative input given", field_text(p.control("text", "Input file:")), demo)
    p.ask_to_close()
    check("exit status after a close", p.ended(), 0)
    with open(os.path.join(folder, "korvane.ini")) as f:
        saved = f.read()
    if f"InputFile={demo}\n" not in saved:
        failures.append(f"the input given is not saved absolute: {saved!r}")
    os.makedirs(os.path.join(work, "chosen"), exist_ok=True)
    p = Program(folder, args=["./chosen"], cwd=work)
    check("a folder given", field_text(p.control("text", "Output dir:")),
          os.path.join(work, "chosen"))
    check("the input beside it", field_text(p.control("text", "Input file:")), demo)
    p.stop()


for case in (the_tree_and_a_run, progress_is_announced_sparingly,
             an_output_folder_that_cannot_be_made, settings_that_cannot_be_saved,
             what_the_command_line_gives):
    before = len(failures)
    case()
    print(f"{'ok' if len(failures) == before else 'FAILED'}: {case.__doc__.split(chr(10))[0]}")
report()
