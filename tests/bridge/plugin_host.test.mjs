// The plugin host script's `kvo` API, run in a small stand-in for a web worker: `self` with
// postMessage, addEventListener and importScripts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.env.VESSMARK_PLUGIN_HOST_JS, 'utf8');

// A fresh worker: `scripts` maps an imported address to plugin code run in the worker's scope.
function worker(scripts = {}) {
  const sent = [];
  const listeners = [];
  const imported = [];
  const context = vm.createContext({});
  context.self = context;
  context.postMessage = (message) => sent.push(structuredClone(message));
  context.addEventListener = (type, listener) => {
    if (type === 'message') listeners.push(listener);
  };
  context.importScripts = (url) => {
    imported.push(url);
    if (!(url in scripts)) throw new Error('NetworkError: failed to load ' + url);
    vm.runInContext(scripts[url], context);
  };
  vm.runInContext(source, context);
  const receive = (data) => listeners.forEach((listener) => listener({ data }));
  const calls = () => sent.map((m) => [m.method, m.args]);
  return { context, sent, calls, receive, imported, kvo: context.kvo };
}

// Values made inside the worker have the worker's own prototypes; compare them as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

const descriptor = { id: 'demo', name: 'Demo', version: '1', permissions: ['overlay'], main: 'main.js' };

test('init subscribes to settings, loads the main script and reports ready', () => {
  const w = worker({ './plugins/demo/main.js': 'kvo.print("loaded " + kvo.plugin.id)' });
  assert.equal(w.kvo.plugin, null);
  assert.deepEqual(plain(w.kvo.config), {});
  w.receive({ type: 'init', plugin: descriptor, storage: { a: 1 }, config: { c: 2 } });
  assert.deepEqual(w.imported, ['./plugins/demo/main.js']);
  assert.deepEqual(w.calls(), [['subscribe', ['ConfigChanged']], ['print', ['loaded demo']], ['ready', []]]);
  assert.ok(Object.isFrozen(w.kvo.plugin));
  assert.equal(w.kvo.storage.get('a'), 1);
  assert.deepEqual(plain(w.kvo.config), { c: 2 });
});

test('a main script that fails reports failed and never ready', () => {
  const w = worker({ './plugins/demo/main.js': 'throw new Error("boom")' });
  w.receive({ type: 'init', plugin: descriptor });
  const [subscribe, failed] = w.calls();
  assert.deepEqual(subscribe, ['subscribe', ['ConfigChanged']]);
  assert.equal(failed[0], 'failed');
  assert.match(failed[1][0], /Error: boom/);
  assert.equal(w.calls().length, 2);
});

test('failures that are no JSON value are reported as their text and stack', () => {
  const cases = [
    // A failed importScripts throws a DOMException, which JSON would turn into "{}".
    {
      name: 'DOMException from importScripts',
      load: () => {
        throw new DOMException('Failed to load main.js', 'NetworkError');
      },
      expect: /^NetworkError: Failed to load main\.js/,
    },
    // Engines whose stack holds only the frames: the message is put in front.
    {
      name: 'stack without the message line',
      script: 'const e = new Error("main boom"); e.stack = "main@http://127.0.0.1/main.js:1:7"; throw e;',
      expect: /^Error: main boom\n[\s\S]*main@http:\/\/127\.0\.0\.1\/main\.js:1:7$/,
    },
    // A stack that already holds the line is kept as it is: the line appears once.
    {
      name: 'stack with the message line',
      script: 'throw new RangeError("far out")',
      expect: /^(?![\s\S]*RangeError: far out[\s\S]*RangeError: far out)[\s\S]*RangeError: far out\n\s+at /,
    },
    { name: 'error without a stack', script: 'const e = new Error("bare"); e.stack = undefined; throw e;', expect: /^Error: bare/ },
  ];
  for (const c of cases) {
    const w = worker(c.script === undefined ? {} : { './plugins/demo/main.js': c.script });
    if (c.load) w.context.importScripts = c.load;
    w.receive({ type: 'init', plugin: descriptor });
    const [method, [text]] = w.calls()[1];
    assert.equal(method, 'failed', c.name);
    assert.match(text, c.expect, c.name);
  }

  // The same rule for an error a handler throws.
  const w = worker();
  w.kvo.on('GameTick', () => {
    const e = new TypeError('handler boom');
    e.stack = 'tick@main.js:3:1';
    throw e;
  });
  w.receive({ type: 'event', name: 'GameTick', data: 1 });
  assert.deepEqual(w.calls()[1], ['log', ['[GameTick] TypeError: handler boom\ntick@main.js:3:1']]);
});

test('overlay sends at most 20 lines, each with four texts', () => {
  const w = worker();
  w.kvo.overlay(Array.from({ length: 25 }, (_, i) => ({ text: 't' + i, right: 0, color: null, rightColor: 'red' })));
  const [method, [lines]] = w.calls()[0];
  assert.equal(method, 'overlay');
  assert.equal(lines.length, 20);
  assert.deepEqual(lines[0], { text: 't0', right: '', color: '', rightColor: 'red' });
  w.kvo.overlay('x');
  assert.deepEqual(w.calls()[1], ['overlay', [[{ text: 'x', right: '', color: '', rightColor: '' }]]]);
  w.kvo.overlay(null);
  assert.deepEqual(w.calls()[2][1][0][0], { text: 'null', right: '', color: '', rightColor: '' });
});

test('on needs a function and subscribes once per event name', () => {
  const w = worker();
  assert.throws(() => w.kvo.on('GameTick', 5), (error) => error.name === 'TypeError' &&
    error.message === 'kvo.on needs a function');
  const seen = [];
  w.kvo.on('GameTick', (data) => seen.push(['first', data]));
  w.kvo.on('GameTick', () => {
    throw new Error('bad handler');
  });
  w.kvo.on('GameTick', (data) => seen.push(['third', data]));
  assert.deepEqual(w.calls(), [['subscribe', ['GameTick']]]);
  w.receive({ type: 'event', name: 'GameTick', data: 7 });
  assert.deepEqual(seen, [['first', 7], ['third', 7]]);
  const [method, [text]] = w.calls()[1];
  assert.equal(method, 'log');
  assert.match(text, /^\[GameTick\] Error: bad handler/);
});

test('settings changes replace the settings object', () => {
  const w = worker({ './plugins/demo/main.js': '' });
  w.receive({ type: 'init', plugin: descriptor, config: { a: 1 } });
  const before = w.kvo.config;
  const changes = [];
  w.kvo.on('ConfigChanged', (data) => changes.push(data));
  w.receive({ type: 'event', name: 'ConfigChanged', data: { key: 'b', value: 2 } });
  assert.deepEqual(plain(w.kvo.config), { a: 1, b: 2 });
  assert.deepEqual(plain(before), { a: 1 });
  assert.deepEqual(changes, [{ key: 'b', value: 2 }]);
  w.receive({ type: 'unknown' });
  w.receive(undefined);
});

test('log, notify, infoBox, print and storage send their calls', () => {
  const w = worker();
  const cycle = {};
  cycle.self = cycle;
  w.kvo.log('a', { b: 1 }, undefined, cycle, 3);
  w.kvo.notify('Title');
  w.kvo.notify('Title', 0);
  w.kvo.notify(5, 'body');
  w.kvo.infoBox(1, { x: 1 });
  w.kvo.infoBox('k', '');
  w.kvo.print(12);
  w.kvo.storage.set('k', [1]);
  assert.equal(w.kvo.storage.get('k')[0], 1);
  assert.deepEqual(w.calls(), [
    ['log', ['a {"b":1}  [object Object] 3']],
    ['notify', ['Title', '']],
    ['notify', ['Title', '']],
    ['notify', ['5', 'body']],
    ['infobox', ['1', { x: 1 }]],
    ['infobox', ['k', null]],
    ['print', ['12']],
    ['storage', [{ k: [1] }]],
  ]);
});
