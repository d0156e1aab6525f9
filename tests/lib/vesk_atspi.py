"""Drive GTK programs as a person would: through the accessibility bus.

Run with Debian's /usr/bin/python3 (pyatspi is a Debian package) inside
tests/lib/with-display, which provides the X server and the D-Bus session
that carries the accessibility bus.

    import vesk_atspi as ui
    app = ui.wait_for_app("vesk-debug-tool-3.2")
    ui.press(ui.find(app, "push button", "Copy Bug Information"))
"""

import os
import subprocess
import time

import pyatspi


class NotFound(Exception):
    pass


def _poll(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = probe()
        except Exception:  # objects vanish while a program changes its tree
            found = None
        if found:
            return found
        if time.monotonic() >= deadline:
            raise NotFound(f"{what} not found within {timeout} s")
        time.sleep(0.1)


def apps():
    """The names of the applications on the bus."""
    desktop = pyatspi.Registry.getDesktop(0)
    return [a.name for a in desktop if a is not None]


def wait_for_app(name, timeout=20):
    """The application whose accessible name is NAME (GTK uses the
    program name, g_get_prgname())."""
    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        return None
    return _poll(f"application {name!r} (on the bus: {apps()})", probe, timeout)


def walk(root):
    """ROOT and everything below it, depth first, in the widgets' order."""
    stack = [root]
    while stack:
        obj = stack.pop()
        if obj is None:
            continue
        yield obj
        try:
            children = [obj.getChildAtIndex(i) for i in range(obj.childCount)]
        except Exception:
            children = []
        stack.extend(reversed(children))


def _showing(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_all(root, role, name=None, showing=True):
    """Every object below ROOT with that role name ('push button', 'label',
    'text', 'dialog', 'frame', ...) and, when given, that accessible name."""
    out = []
    for obj in walk(root):
        try:
            if obj.getRoleName() != role:
                continue
            if name is not None and obj.name != name:
                continue
        except Exception:
            continue
        if showing and not _showing(obj):
            continue
        out.append(obj)
    return out


def find(root, role, name=None, timeout=10, showing=True):
    """The first such object, waiting up to TIMEOUT seconds for it."""
    return _poll(f"{role} {name!r}",
                 lambda: (find_all(root, role, name, showing) or [None])[0],
                 timeout)


def press(obj):
    """Do the object's click (or first) action, as a mouse click would."""
    action = obj.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "activate"):
            action.doAction(i)
            return
    action.doAction(0)


def button_names(root):
    """The names of the showing push buttons below ROOT, in widget order."""
    return [b.name for b in find_all(root, "push button")]


def texts(root):
    """The texts of the showing labels below ROOT, in widget order."""
    return [obj.name for obj in find_all(root, "label")]


def text_of(obj):
    """The whole text of a text widget (a text view, an entry, a label)."""
    text = obj.queryText()
    return text.getText(0, -1)


def _x_windows():
    from Xlib import display as xdisplay
    d = xdisplay.Display()
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")

    def names(w):
        out = []
        try:
            p = w.get_full_property(net_wm_name, utf8)
            if p is not None:
                out.append(p.value.decode("utf-8", "replace"))
            n = w.get_wm_name()
            if n:
                out.append(n if isinstance(n, str) else n.decode("latin-1"))
        except Exception:
            pass
        return out

    stack = [d.screen().root]
    while stack:
        w = stack.pop()
        yield d, w, names(w)
        try:
            stack.extend(w.query_tree().children)
        except Exception:
            pass


def close_window(title, timeout=10):
    """Ask the window titled TITLE to close, as a window manager's close
    button does (WM_DELETE_WINDOW)."""
    from Xlib import X, protocol

    def probe():
        for d, w, names in _x_windows():
            if title in names:
                return d, w
        return None
    d, w = _poll(f"X window titled {title!r}", probe, timeout)
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(
        window=w, client_type=wm_protocols,
        data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(event, event_mask=X.NoEventMask)
    d.flush()


def _ere_escape(text):
    """TEXT as a POSIX extended regular expression matching it literally
    (xdotool's --name takes one)."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


def key(*keys, window_title=None):
    """Type keys with xdotool ('Escape', 'Return', 'alt+s', ...) into the
    focused window, or into the window titled WINDOW_TITLE after focusing it."""
    if window_title is not None:
        subprocess.run(["xdotool", "search", "--sync", "--name",
                        "^" + _ere_escape(window_title) + "$", "windowactivate", "--sync"],
                       check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)
        subprocess.run(["xdotool", "search", "--name", "^" + _ere_escape(window_title) + "$",
                        "windowfocus", "--sync"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True,
                   timeout=10)


def screenshot(path):
    """The whole screen into PATH (PNG)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
    return path
