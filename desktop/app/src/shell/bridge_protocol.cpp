#include "shell/bridge_protocol.h"

#include <nlohmann/json.hpp>

namespace quira::app::shell {

std::variant<PageMessage, std::string> parse_page_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return std::string("IPC message larger than 512 MiB");
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::string("IPC message is not a JSON object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::string("IPC message has no command name");
  auto name = cmd->get<std::string>();
  if (name.size() > kMaxCommandNameBytes) return std::string("IPC command name longer than 256 bytes");
  auto args = message.find("args");
  return PageMessage{std::move(name), args == message.end() ? std::string("{}") : args->dump()};
}

std::string resolve_reply(std::string_view value_json) {
  std::string reply = R"({"ok":true,"value":)";
  reply += value_json;
  reply += '}';
  return reply;
}

std::string reject_reply(std::string_view error) {
  nlohmann::json reply = {{"ok", false}, {"error", std::string(error)}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  // An event that arrives while a page is still loading finds no listener.
  std::string script = "window.__QUIRA_SHELL_DELIVER__ && window.__QUIRA_SHELL_DELIVER__(";
  script += nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += ',';
  script += payload_json;
  script += ");";
  return script;
}

std::string_view bridge_script() {
  // The page's interface, window.__QUIRA_SHELL__:
  //   invoke(cmd, args) -> Promise: the application's commands, and the
  //     shell's facilities as "shell:service.operation"; a rejection is the
  //     plain error string.
  //   listen(event, handler) -> Promise<unlisten()>; handler({event, payload})
  //   dialog.open(options) / dialog.save(options) -> Promise<path | path[] | null>
  //     options: multiple, directory, title, defaultPath, filters [{name, extensions}]
  //   fs.readFile(path, maxBytes?) -> Promise<Uint8Array> (only paths picked in a dialog;
  //                                     a file over maxBytes is refused unread)
  //   opener.open(urlOrPath), app.getVersion(), process.relaunch()
  //   images.page(index, dpi, tag), images.thumbnail(index, tag) -> the address of that
  //     page's PNG (at that resolution, or the thumbnail's), which an <img> loads directly;
  //     `tag` makes the address new: one address, one image, for the page's lifetime
  //   updater.check() -> Promise<{available, currentVersion, version, date, body, rawJson} | null>
  //   updater.downloadAndInstall(onEvent) -> Promise<null>; onEvent({event, data?}) for
  //     "Started" ({contentLength} when known), "Progress" ({chunkLength}), "Finished"
  //   updater.cancel() -> Promise<null>: stops the download; downloadAndInstall rejects
  //   window.onCloseRequested(handler) -> Promise<unlisten()>; handler({preventDefault()});
  //     a close request no handler prevents closes the window.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__QUIRA_SHELL__ || !window.webkit || !window.webkit.messageHandlers.quira) return;
  const handler = window.webkit.messageHandlers.quira;
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return Promise.resolve()
      .then(() => handler.postMessage(message))
      .then((reply) => {
        const r = JSON.parse(reply);
        if (r.ok) return r.value;
        throw r.error;
      }, (e) => { throw text(e); });
  };
  const listeners = new Map();
  const closeHandlers = new Set();
  const subscribe = (set, fn) => {
    const entry = (value) => fn(value);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const listen = (event, fn) => {
    const name = String(event);
    return invoke('shell:event.listen', { event: name }).then(() => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      return subscribe(listeners.get(name), fn);
    });
  };
  const deliver = (event, payload) => {
    if (event === 'shell:close-requested') {
      let prevented = false;
      const request = Object.freeze({ preventDefault: () => { prevented = true; } });
      for (const fn of [...closeHandlers]) {
        try { fn(request); } catch (err) { console.error(err); }
      }
      if (!prevented) invoke('shell:window.destroy', {});
      return;
    }
    for (const fn of [...(listeners.get(event) || [])]) {
      try { fn({ event, payload }); } catch (err) { console.error(err); }
    }
  };
  const images = 'velora://app/page-image/';  // kAppOrigin + kImagePathPrefix
  const word = (tag) => String(tag).replace(/[^0-9A-Za-z]/g, '-');
  const fromBase64 = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const api = {
    invoke,
    listen,
    dialog: Object.freeze({
      open: (options) => invoke('shell:dialog.open', options || {}),
      save: (options) => invoke('shell:dialog.save', options || {}),
    }),
    fs: Object.freeze({
      readFile: (path, maxBytes) =>
        invoke('shell:fs.read_file', { path, maxBytes: maxBytes ?? null }).then(fromBase64),
    }),
    opener: Object.freeze({ open: (target) => invoke('shell:opener.open', { target }) }),
    images: Object.freeze({
      page: (index, dpi, tag) => `${images}view/${Math.trunc(index)}/${Math.round(dpi * 10)}/${word(tag)}`,
      thumbnail: (index, tag) => `${images}thumbnail/${Math.trunc(index)}/${word(tag)}`,
    }),
    app: Object.freeze({ getVersion: () => invoke('shell:app.version', {}) }),
    process: Object.freeze({ relaunch: () => invoke('shell:process.restart', {}) }),
    updater: Object.freeze({
      check: () => invoke('shell:updater.check', {}),
      downloadAndInstall: (onEvent) =>
        listen('shell:updater-progress', (e) => { if (onEvent) onEvent(e.payload); }).then((unlisten) =>
          invoke('shell:updater.download_and_install', {}).finally(unlisten)),
      cancel: () => invoke('shell:updater.cancel', {}),
    }),
    window: Object.freeze({
      onCloseRequested: (fn) => Promise.resolve(subscribe(closeHandlers, fn)),
      close: () => invoke('shell:window.destroy', {}),
    }),
  };
  Object.defineProperty(window, '__QUIRA_SHELL__', { value: Object.freeze(api) });
  Object.defineProperty(window, '__QUIRA_SHELL_DELIVER__', { value: deliver });
})();)JS";
  return kScript;
}

}  // namespace quira::app::shell
