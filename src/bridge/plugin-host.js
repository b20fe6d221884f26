// Vessmark plugin host. The game page starts one web worker per enabled plugin from this script.
// It gives the plugin its API object `kvo`, loads the plugin's main script from the launcher's
// plugin file route, and relays the plugin's calls to the page as `call` messages. It checks no
// permission itself: the page decides which calls it carries out and which events it sends.
(function () {
  'use strict';

  const handlers = new Map();
  let storage = {};
  let config = {};
  let plugin = null;

  function send(method, args) {
    self.postMessage({ type: 'call', method: method, args: args });
  }

  // Missing, null, false, 0 and "" all read as the empty text.
  function textOrEmpty(value) {
    return value ? String(value) : '';
  }

  // Errors of every kind: the engine's own, DOMException (a failed importScripts throws one),
  // and errors made in another realm, which fail instanceof.
  function isError(value) {
    if (value instanceof Error) return true;
    const tag = Object.prototype.toString.call(value);
    return tag === '[object Error]' || tag === '[object DOMException]';
  }

  // An error as text: its stack, led by its "Name: message" line. Some engines leave that line out
  // of the stack, and then the stack alone would lose the message.
  function describeError(error) {
    let head;
    try {
      head = String(error);
    } catch (ignored) {
      head = textOrEmpty(error.name) + ': ' + textOrEmpty(error.message);
    }
    let stack = '';
    try {
      stack = typeof error.stack === 'string' ? error.stack : '';
    } catch (ignored) {
      stack = '';
    }
    if (!stack) return head;
    return stack.indexOf(head) === -1 ? head + '\n' + stack : stack;
  }

  // How a value reads in a log line or a failure: an error's text and stack, a text as it is,
  // anything else as JSON (or its plain text when it has no JSON form, such as a cycle).
  function describe(value) {
    if (isError(value)) return describeError(value);
    if (typeof value === 'string') return value;
    try {
      const text = JSON.stringify(value);
      return text === undefined ? '' : text;
    } catch (error) {
      return String(value);
    }
  }

  function overlayLine(value) {
    if (typeof value === 'object' && value !== null) {
      return {
        text: textOrEmpty(value.text),
        right: textOrEmpty(value.right),
        color: textOrEmpty(value.color),
        rightColor: textOrEmpty(value.rightColor),
      };
    }
    return { text: String(value), right: '', color: '', rightColor: '' };
  }

  const kvo = {
    get plugin() {
      return plugin;
    },
    get config() {
      return config;
    },
    on(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('kvo.on needs a function');
      let list = handlers.get(event);
      if (!list) {
        list = [];
        handlers.set(event, list);
        send('subscribe', [event]);
      }
      list.push(handler);
    },
    overlay(lines) {
      const list = Array.isArray(lines) ? lines : [lines];
      send('overlay', [list.slice(0, 20).map(overlayLine)]);
    },
    infoBox(key, description) {
      send('infobox', [String(key), description ? Object.assign({}, description) : null]);
    },
    print(text) {
      send('print', [String(text)]);
    },
    notify(title, body) {
      send('notify', [String(title), textOrEmpty(body)]);
    },
    storage: {
      get(key) {
        return storage[key];
      },
      set(key, value) {
        storage[key] = value;
        send('storage', [storage]);
      },
    },
    log(...values) {
      send('log', [values.map(describe).join(' ')]);
    },
  };

  Object.defineProperty(self, 'kvo', { value: kvo, enumerable: true });

  function init(data) {
    plugin = Object.freeze(data.plugin === undefined ? null : data.plugin);
    storage = data.storage || {};
    config = data.config || {};
    send('subscribe', ['ConfigChanged']);
    try {
      importScripts('./plugins/' + plugin.id + '/' + plugin.main);
    } catch (error) {
      send('failed', [describe(error)]);
      return;
    }
    send('ready', []);
  }

  function dispatch(name, payload) {
    if (name === 'ConfigChanged' && payload !== undefined && payload !== null) {
      // A new object each time: a plugin that kept the old one keeps the old values.
      const next = Object.assign({}, config);
      next[payload.key] = payload.value;
      config = next;
    }
    const list = handlers.get(name);
    if (!list) return;
    for (const handler of list.slice()) {
      try {
        handler(payload);
      } catch (error) {
        kvo.log('[' + name + ']', error);
      }
    }
  }

  self.addEventListener('message', function (event) {
    const data = event.data || {};
    if (data.type === 'init') init(data);
    else if (data.type === 'event') dispatch(data.name, data.data);
  });
})();
