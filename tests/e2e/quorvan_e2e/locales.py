"""A German session for the program under test."""
import os
import subprocess

from .session import Skip


def german_env(s):
    """The engine takes its preferred languages from the program's locale (not LANGUAGE), so the
    program runs in a German locale compiled for this test alone; nothing on the system changes."""
    locales = os.path.join(s.tmp, "locale")
    os.makedirs(locales, exist_ok=True)
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                           os.path.join(locales, "de_DE.UTF-8")],
                          capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        raise Skip("cannot compile the de_DE.UTF-8 locale: " + made.stderr.strip())
    return {"LOCPATH": locales, "LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8"}
