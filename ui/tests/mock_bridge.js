// Page-side stand-in for the desktop shell's bridge, installed before the page's scripts.
// `scenario` holds the window label, the answers by command name and the failures by command
// name (sent as the shell sends error values); `delays` holds replies held back, in milliseconds,
// by command name. Calls are recorded in window.__mock.calls;
// window.__mock.emit(event, payload) delivers an event to its subscribers.
(scenario) => {
  const callbacks = new Map();
  const subscriptions = [];
  let nextId = 1;
  const mock = {
    calls: [],
    answers: scenario.answers ?? {},
    failures: scenario.failures ?? {},
    delays: scenario.delays ?? {},
    emit(event, payload) {
      for (const s of subscriptions) {
        if (s.event === event) callbacks.get(s.handler)?.({ event, id: s.id, payload });
      }
    },
  };
  window.__mock = mock;
  window.__LARKSCRIB__ = Object.freeze({
    label: scenario.label,
    invoke(cmd, args) {
      const sent = JSON.parse(JSON.stringify(args ?? {}));
      mock.calls.push({ cmd, args: sent, at: performance.now() });
      const later = (settle) =>
        new Promise((resolve, reject) => setTimeout(() => settle(resolve, reject), mock.delays[cmd] ?? 0));
      if (Object.hasOwn(mock.failures, cmd)) return later((_, reject) => reject(mock.failures[cmd]));
      if (cmd === "plugin:event|listen") {
        const id = nextId++;
        subscriptions.push({ event: sent.event, handler: sent.handler, id });
        return Promise.resolve(id);
      }
      if (Object.hasOwn(mock.answers, cmd)) return later((resolve) => resolve(mock.answers[cmd]));
      return Promise.reject(`command ${cmd} not found`);
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  });
};
