// Scripts the host places into every page before the page's own code runs: the
// platform facts global and the link interception listener. They are built from
// our own values with JSON encoding, never from page or network text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillon {

/** Line ending, OS type, platform, family, version, architecture, executable extension. */
nlohmann::json platformFacts();

/** Sets `window.__QUILLON_OS__` to the facts, frozen. */
std::string platformFactsScript(const nlohmann::json& facts);

/**
 * A capture-free click listener that sends primary-button clicks on links to the
 * desktop's opener when the link targets "_blank" or Ctrl or Shift is held, unless
 * the page already handled the click or Meta or Alt is held. Only http, https,
 * mailto and tel addresses leave; other schemes stay with the web view.
 */
std::string linkInterceptionScript();

}  // namespace quillon
