"""The contrast of every text the page shows now, measured in the page from the engine's computed
colours (see contrast.js)."""
import os

_SCRIPT = None


def _script():
    global _SCRIPT
    if _SCRIPT is None:
        with open(os.path.join(os.path.dirname(__file__), "contrast.js"), encoding="utf-8") as f:
            _SCRIPT = f.read()
    return _SCRIPT


def measure(app, skip=(), within=None):
    """{'checked': n, 'low': [...]} for the texts now on screen (inside `within` when given);
    each low entry names the element, its text, the ratio, the minimum and both colours."""
    return app.js(_script(), list(skip), within)


def assert_readable(app, what, skip=(), within=None, at_least=1):
    """Fails with every text below the WCAG AA minimum, or when fewer than `at_least` texts
    were found (a state that did not show)."""
    result = measure(app, skip, within)
    low = "\n".join(f"  {x['ratio']}:1 < {x['need']}:1  {x['fg']} on {x['bg']}  {x['where']}  "
                    f"{x['text']!r}" for x in result["low"])
    assert not result["low"], f"{what}: texts below the minimum contrast\n{low}"
    assert result["checked"] >= at_least, f"{what}: only {result['checked']} texts checked"
    assert not result.get("unread"), f"{what}: a style sheet could not be read"
    return result["checked"]
