"""A private desktop for tests: XDG directories whose default handler of a
URL scheme is a script that records the addresses it is given.

    env, record = vesk_xdg.url_handler(tmp)            # https
    ... run the program with env added to its environment ...
    vesk_xdg.recorded(record)  ->  ["https://...", ...]
"""

import os
import subprocess


def url_handler(root, scheme="https", record=None, extra_entry=""):
    """Make ROOT/data and ROOT/config so that GIO's default handler of
    SCHEME appends each address it opens, one a line, to RECORD (default
    ROOT/opened).  EXTRA_ENTRY is added to the desktop entry (a Path= that
    does not exist makes a handler that cannot start).  Returns the
    environment to add (XDG_DATA_HOME, XDG_CONFIG_HOME) and RECORD."""
    os.makedirs(root, exist_ok=True)
    record = record or os.path.join(root, "opened")
    script = os.path.join(root, "record-url")
    if not os.path.exists(script):
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
        os.chmod(script, 0o755)
    data = os.path.join(root, "data")
    apps = os.path.join(data, "applications")
    config = os.path.join(root, "config")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config, exist_ok=True)
    entry = f"vesk-test-{scheme}.desktop"
    with open(os.path.join(apps, entry), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=URL recorder\n"
                f"NoDisplay=true\nExec={script} %u\n"
                f"MimeType=x-scheme-handler/{scheme};\n" + extra_entry)
    for where in (config, apps):
        with open(os.path.join(where, "mimeapps.list"), "w") as f:
            f.write(f"[Default Applications]\nx-scheme-handler/{scheme}={entry}\n")
    subprocess.run(["update-desktop-database", apps], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {"XDG_DATA_HOME": data, "XDG_CONFIG_HOME": config}, record


def recorded(record):
    """The lines of RECORD so far, in order (for a handler's record, the
    addresses it was given); none while RECORD does not exist."""
    try:
        with open(record) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []
