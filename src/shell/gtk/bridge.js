// Page side of the native bridge, injected before the page's own scripts. A page calls
// `window.__LARKSCRIB__.invoke(cmd, args)`; the native side answers through
// `window.__LARKSCRIB_IPC__` with JSON text that is parsed here, never evaluated.
(() => {
  const channel = window.webkit.messageHandlers.larkscrib;
  const label = window.__LARKSCRIB_LABEL__;
  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, cmd, args: args ?? {} }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function transformCallback(callback, once = false) {
    const id = nextId++;
    callbacks.set(id, (value) => {
      if (once) callbacks.delete(id);
      return callback(value);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  const ipc = {
    reply(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      const value = JSON.parse(text);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    callback(id, text) {
      const callback = callbacks.get(id);
      if (callback) callback(JSON.parse(text));
    },
  };

  Object.defineProperty(window, "__LARKSCRIB_IPC__", { value: Object.freeze(ipc) });
  Object.defineProperty(window, "__LARKSCRIB__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, label }),
  });
})();
