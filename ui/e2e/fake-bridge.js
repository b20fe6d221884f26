// A stand-in for the shell's page-side library, injected before the page script runs. Every
// command answers from `fake.handlers` (a value, a function of the arguments, or a promise); a test
// holds a command open with `fake.hold(name)` and settles it later with `fake.settle(name, ...)`,
// sends events with `fake.emit`, and reads every call from `fake.calls`.
(() => {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const listeners = new Map();
  const held = new Map();

  const fake = {
    calls: [],
    handlers: {},
    hold(name) {
      held.set(name, []);
    },
    release(name) {
      held.delete(name);
    },
    pending(name) {
      return held.get(name)?.length ?? 0;
    },
    // Settles the oldest held call of `name`: answers `value`, or rejects with `error` when given.
    settle(name, value, error) {
      const waiting = held.get(name)?.shift();
      if (!waiting) throw new Error(`no held call of ${name}`);
      if (error !== undefined) waiting.reject(error);
      else waiting.resolve(clone(value));
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload: clone(payload) });
    },
    callsOf(name) {
      return fake.calls.filter((call) => call.name === name).map((call) => call.args);
    },
  };

  function invoke(name, args) {
    fake.calls.push({ name, args: clone(args ?? {}) });
    const queue = held.get(name);
    if (queue) return new Promise((resolve, reject) => queue.push({ resolve, reject }));
    const handler = fake.handlers[name];
    try {
      const answer = typeof handler === "function" ? handler(args ?? {}) : handler;
      return Promise.resolve(answer).then(clone);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function listen(event, handler) {
    const list = listeners.get(event) ?? [];
    list.push(handler);
    listeners.set(event, list);
    return () => list.splice(list.indexOf(handler), 1);
  }

  Object.defineProperty(window, "__VESSMARK__", { value: Object.freeze({ invoke, listen, label: "main" }) });
  window.__fake = fake;
})();
