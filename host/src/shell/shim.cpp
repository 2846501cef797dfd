// The page shim: `window.__VNO__` {invoke, listen}, the event emitter the
// host calls, and the title strip's drag region.
#include "gtk_app.hpp"

namespace vno::shell {

namespace {

// Runs as one function at document start, giving the page a way to call the host and hear its
// events. An invoke becomes a POST carrying the key, which stays in the closure; an error reply is
// thrown as a string. listen stores its handler under the id the host returns, and emit walks a
// copy of that map, so a handler may unlisten during dispatch. A handler's exception is rethrown
// from a timer, so the remaining handlers still run. Each page load starts with an empty map,
// matching the host, which clears its listeners when a load commits. The @...@ markers are filled
// in before injection.
constexpr std::string_view shim_template = R"JS((function () {
  "use strict";
  // Our own page only, top frame only: nothing else may call the host.
  if (window.top !== window || window.__VNO__) return;
  if (location.protocol !== "vno:" || location.host !== "localhost") return;

  const KEY = "@INVOKE_KEY@";
  const ENDPOINT = "vno-ipc://localhost/";
  const handlers = new Map();

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  async function readReply(response) {
    const type = (response.headers.get("Content-Type") || "").split(";")[0].trim().toLowerCase();
    if (type === "application/json") {
      const text = await response.text();
      return text === "" ? null : JSON.parse(text);
    }
    if (type.startsWith("text/")) return await response.text();
    return new Uint8Array(await response.arrayBuffer());
  }

  async function invoke(name, payload, options) {
    const headers = {};
    const given = options && options.headers;
    if (given) for (const key of Object.keys(given)) headers[key] = String(given[key]);
    let body;
    if (isBytes(payload)) {
      body = payload;
      headers["Content-Type"] = "application/octet-stream";
    } else {
      body = JSON.stringify(payload === undefined || payload === null ? {} : payload);
      headers["Content-Type"] = "application/json";
    }
    headers["X-Vno-Key"] = KEY;
    let response;
    try {
      response = await fetch(ENDPOINT + encodeURIComponent(String(name)), {
        method: "POST",
        body,
        headers,
        cache: "no-store",
      });
    } catch (e) {
      throw String((e && e.message) || e);
    }
    const value = await readReply(response);
    if (!response.ok) throw typeof value === "string" ? value : JSON.stringify(value);
    return value;
  }

  async function listen(event, handler) {
    const id = await invoke("plugin:event|listen", { event: String(event) });
    handlers.set(id, { event: String(event), handler });
    return function unlisten() {
      if (!handlers.delete(id)) return;
      invoke("plugin:event|unlisten", { event: String(event), eventId: id }).catch(() => {});
    };
  }

  function emit(event, payload) {
    for (const [id, entry] of Array.from(handlers)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  const api = Object.freeze({ invoke, listen });
  Object.defineProperty(window, "__VNO__", { value: api, enumerable: false });
  Object.defineProperty(window, "__VNO_EMIT__", { value: emit, enumerable: false });
  // Without compositing the webview draws no blur: translucent surfaces then
  // show the page straight through, so the page draws them solid.
  Object.defineProperty(window, "__VNO_COMPOSITING__", { value: @COMPOSITING@, enumerable: false });
  // Why the page runs without the web sandbox, for the window to say; null
  // when it runs inside it.
  Object.defineProperty(window, "__VNO_SANDBOX_OFF__", { value: @SANDBOX_OFF@, enumerable: false });
  // The installed family the desktop's interface font is drawn with, for the
  // page's text to lead with; null when the host doesn't know it.
  Object.defineProperty(window, "__VNO_UI_FONT__", { value: @UI_FONT@, enumerable: false });

  // The page's title strip: one press moves the window, two toggle maximise.
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-vno-drag-region")) return;
    e.preventDefault();
    const command = e.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    invoke("plugin:window|" + command, { label: "main" }).catch(() => {});
  });
})();
)JS";

}  // namespace

// Builds the script for one window by replacing the template's four markers in a private copy. The
// values land in JavaScript source, so each must already be a valid literal, or plain text that
// fits inside the quotes the template provides.
std::string page_shim_source(const std::string& invoke_key, bool composites, const std::string& sandbox_off,
                             const std::string& ui_font) {
  std::string source(shim_template);
  const auto fill = [&source](std::string_view marker, std::string_view value) {
    // Replaces the first match only, so a marker must stand exactly once in the template. A marker
    // that isn't there makes find return npos, and replace then throws std::out_of_range.
    source.replace(source.find(marker), marker.size(), value);
  };
  // The template quotes this marker itself. The key is 32 hex digits from random_key, so nothing
  // in it needs escaping.
  fill("@INVOKE_KEY@", invoke_key);
  // Goes in without quotes to become a real boolean: the string "false" would count as true in the
  // page.
  fill("@COMPOSITING@", composites ? "true" : "false");
  const auto text_or_null = [](const std::string& text) {
    return text.empty() ? std::string("null") : json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  };
  // Empty when the sandbox was enabled, so the page then reads null.
  fill("@SANDBOX_OFF@", text_or_null(sandbox_off));
  fill("@UI_FONT@", text_or_null(ui_font));
  return source;
}

}  // namespace vno::shell
