"""What the package's annotations promise a caller, checked by
mypy --strict in the test command (never run, and not a pytest module)."""
from typing import List, Optional, Union, assert_type

import kvcache


def annotations_hold(session: kvcache.Session, watcher: kvcache.Watcher) -> None:
    assert_type(kvcache.__version__, str)
    assert_type(session.get("app", "color"), str)
    # With a default, get() returns either the value or the default.
    assert_type(session.get("app", "color", None), Optional[str])
    assert_type(session.get("app", "size", 0), Union[str, int])
    assert_type(session.keys("app"), List[str])
    assert_type(session.subdomains(), List[str])
    assert_type(session.features("app"), List[kvcache.Feature])
    assert_type(session.radava_data("app"), kvcache.RadavaData)
    assert_type(session.version(), kvcache.Version)
    assert_type(watcher.read_changes(), List[kvcache.Change])
    assert_type(watcher.wait(0.5), bool)
