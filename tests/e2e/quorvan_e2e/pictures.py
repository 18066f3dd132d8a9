"""Pictures of the test display and of the page, kept under the run's artifacts folder."""
import os
import subprocess


def artifact(s, name):
    os.makedirs(s.artifacts_dir, exist_ok=True)
    return os.path.join(s.artifacts_dir, name)


def display_shot(s, name):
    """A picture of the whole display once the window behind a dialog has been drawn again
    (its top-left pixel white, not the bare window's grey): a dialog that has just opened may
    still stand over an empty window."""
    path = artifact(s, name)

    def painted_behind():
        if not s.display.screenshot(path):
            return False
        level = subprocess.run(["convert", path, "-crop", "1x1+5+5", "-format",
                                "%[fx:int(255*mean)]", "info:"],
                               capture_output=True, text=True, timeout=20).stdout.strip()
        return level == "255"

    s.wait_until(painted_behind, 10, "the window behind the dialog to be drawn")
    return path


def painted(app):
    """Returns once the engine has drawn what the page now holds (two animation frames): a
    picture taken right after a change may still show the frame before it."""
    app.web.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done()));")


def view_shot(s, app, name):
    """A picture of the page as the window shows it now, under the artifacts folder."""
    painted(app)
    path = artifact(s, name)
    app.web.save_screenshot(path)
    return path
