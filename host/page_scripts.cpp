/*
 * Builds the two scripts the host injects into pages: a frozen global with this machine's platform
 * facts, and a click listener that hands link openings to the native side's "opener.openUrl"
 * method.
 */
#include "host/page_scripts.h"

#include <sys/utsname.h>

namespace quillon {

nlohmann::json platformFacts() {
  // The struct is zero-filled so that nothing is read from it when uname fails; in that case
  // version and arch both stay "unknown".
  struct utsname name {};
  std::string version = "unknown";
  std::string arch = "unknown";
  if (uname(&name) == 0) {
    version = name.release;
    arch = name.machine;
  }
  return {
      {"eol", "\n"},        {"os_type", "Linux"}, {"platform", "linux"}, {"family", "unix"},
      {"version", version}, {"arch", arch},       {"exe_extension", ""},
  };
}

std::string platformFactsScript(const nlohmann::json& facts) {
  // The facts go in as JSON text from dump(), and the property is neither writable nor
  // configurable and its object is frozen, so page code cannot replace or change it.
  return "Object.defineProperty(window, '__QUILLON_OS__', {value: Object.freeze(" + facts.dump() +
         "), writable: false, configurable: false});";
}

std::string linkInterceptionScript() {
  // composedPath lets a click inside a shadow root still find its enclosing anchor; ids count up
  // as "link-1", "link-2" and so on; a URL that fails to parse, or any other scheme, leaves the
  // click untouched, and without the quillon handler nothing is sent.
  return R"JS((function () {
  var nextId = 1;
  function openWithDesktop(url) {
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillon;
    if (!handler) return;
    handler.postMessage({ id: 'link-' + nextId++, method: 'opener.openUrl', params: { url: url } });
  }
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.tagName && node.tagName.toUpperCase() === 'A') { anchor = node; break; }
    }
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try { url = new URL(anchor.href); } catch (error) { return; }
    var scheme = url.protocol.toLowerCase();
    if (scheme === 'http:' || scheme === 'https:' || scheme === 'mailto:' || scheme === 'tel:') {
      event.preventDefault();
      openWithDesktop(url.href);
    }
  });
})();)JS";
}

}  // namespace quillon
