"""A stand-in for the game's worlds service on 127.0.0.1, shared by the world list's end-to-end test
and its benchmark: a list of n worlds, six of seven online, whose latency probes all go to one port
on this machine, and the loopback port helpers those runs need."""
import json
import socket
import threading
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def world(id, probe_port):
    """World `id` of the list: online unless its number is a multiple of 7; its probe goes to
    127.0.0.1:probe_port."""
    return {"id": id, "name": f"World {id}", "online": id % 7 != 0, "players": 40 + id, "country": "DEU",
            "members": id % 2 == 0, "botting": id % 5 == 0, "maintenance": False,
            "clientURL": f"http://127.0.0.1/play#free,127.0.0.1,{probe_port}"}


# How long a held answer waits for its release at most: only stops a hang.
HOLD_LIMIT = 180


def start_worlds_service(state, news=None):
    """/api/worlds answers `state["count"]` worlds numbered from `state["first"]`, probed at
    `state["probe_port"]`, as the state is at the answer; /api/news is passed on unchanged from the
    service at `news` when one is given; anything else is 404. The worlds whose ids are in
    `state["dropped"]` are left out. While `state["held"]` is an event not yet set, an answer waits
    for it, counted in `state["waiting"]` meanwhile, so that a run can make ready for a list it
    knows is on its way. Answers the server (stop it with shutdown()) and its base address."""
    state.setdefault("waiting", 0)
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            if news and self.path.startswith("/api/news"):
                with urllib.request.urlopen(news + self.path, timeout=10) as answer:
                    self.answer(answer.read())
                return
            if self.path.split("?")[0] != "/api/worlds":
                self.send_error(404)
                return
            held = state.get("held")
            if held is not None:
                with lock:
                    state["waiting"] += 1
                held.wait(HOLD_LIMIT)
                with lock:
                    state["waiting"] -= 1
            first = state["first"]
            dropped = state.get("dropped", ())
            self.answer(json.dumps({"worlds": [world(first + i, state["probe_port"]) for i in range(state["count"])
                                               if first + i not in dropped]}).encode())

        def answer(self, body):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def refused_port():
    """A loopback port that nobody listens on: a connection there is refused at once."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def online(state):
    """How many of the listed worlds are probed: counted from the very worlds the service answers, as
    the numbers move on with every new list and the share of offline ones moves with them."""
    return sum(1 for i in range(state["count"]) if world(state["first"] + i, 0)["online"])
