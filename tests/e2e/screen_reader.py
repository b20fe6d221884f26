#!/usr/bin/python3
"""What a screen reader hears of the pages' live regions, read from the accessibility bus: a listener
that takes the events the web engine sends to the bus and speaks them as a screen reader speaks a live
region (Orca's rules for the web): an object put into an element whose container is live ("polite"
or "assertive") is spoken, the live region's whole text where it is atomic, else the object's text;
what is taken out is not. Runs under the system's Python, which has the accessibility bus's bindings
(python3-gi, gir1.2-atspi-2.0), beside a test that may run under another.

    /usr/bin/python3 tests/e2e/screen_reader.py

The engine tells the bus of a change only within what a reader has looked at (the children of an
element nobody asked for are not computed, and their changes not sent), so the listener looks, as a
screen reader reading the page does: at each part that appears, the whole of it.

Prints "ready" once it listens, then one JSON line per utterance: {"politeness", "text", "role",
"region" (the live region's id), "event"}. Ends when its standard input closes. Needs a session whose accessibility bus runs
(tests/fixtures/throwaway_home.sh --accessibility).
"""
import json
import sys
import threading

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LIVE = ("polite", "assertive")
EVENTS = ("object:text-changed:insert", "object:children-changed")


def attributes(accessible):
    try:
        return accessible.get_attributes() or {}
    except GLib.Error:
        return {}


def text_of(accessible):
    """The text an object shows: its own text, each embedded object in it (U+FFFC) replaced by that
    object's text; for an object without text, its children's, in order."""
    try:
        children = [accessible.get_child_at_index(i) for i in range(accessible.get_child_count())]
        text = accessible.get_text_iface()
        if text is None:
            return " ".join(text_of(child) for child in children)
        own = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    except GLib.Error:
        return ""
    pieces = own.split("\ufffc")
    words = pieces[0]
    for at, piece in enumerate(pieces[1:]):
        words += (text_of(children[at]) if at < len(children) else "") + piece
    return words


def look_at(accessible, seen):
    """Reads `accessible` and everything below it not read before (`seen`), as a reader takes in
    what appeared: the engine then reports changes there. A part that appears inside a part read
    before comes with an event of its own."""
    if accessible in seen:
        return
    seen.add(accessible)
    try:
        children = [accessible.get_child_at_index(index) for index in range(accessible.get_child_count())]
    except GLib.Error:
        return
    for child in children:
        if child is not None:
            look_at(child, seen)


def live_root(accessible):
    """The object that is the live region itself: the nearest with a "live" attribute of its own."""
    at = accessible
    for _ in range(64):
        if at is None:
            return accessible
        if attributes(at).get("live") in LIVE:
            return at
        try:
            at = at.get_parent()
        except GLib.Error:
            return accessible
    return accessible


def role_of(accessible):
    try:
        return accessible.get_role_name()
    except GLib.Error:
        return ""


def utterance(event):
    """What a screen reader says for `event`, or None: the region's politeness and words."""
    source = event.source
    found = attributes(source)
    politeness = found.get("container-live") or found.get("live")
    if politeness not in LIVE:
        return None
    root = live_root(source)
    atomic = (found.get("container-atomic") or attributes(root).get("atomic")) == "true"
    if atomic:
        words = text_of(root)
    elif event.type.startswith("object:text-changed"):
        words = event.any_data if isinstance(event.any_data, str) else ""
    else:
        words = text_of(event.any_data) if isinstance(event.any_data, Atspi.Accessible) else ""
    words = " ".join(words.split())
    if not words:
        return None
    return {"politeness": politeness, "text": words, "role": role_of(root), "region": attributes(root).get("id", ""),
            "event": event.type}


def main():
    Atspi.init()
    seen = set()

    def heard(event):
        spoken = utterance(event)
        if spoken:
            print(json.dumps(spoken), flush=True)
        if event.type.startswith("object:children-changed:add") and isinstance(event.any_data, Atspi.Accessible):
            look_at(event.any_data, seen)

    listener = Atspi.EventListener.new(heard)
    for kind in EVENTS:
        listener.register(kind)
    loop = GLib.MainLoop()

    def until_input_closes():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=until_input_closes, daemon=True).start()
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
