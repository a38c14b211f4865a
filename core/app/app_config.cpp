/*
 * Builds the application's settings from compiled-in defaults, optionally overridden by a JSON
 * file whose path comes from the QUILLON_CONFIG environment variable. One table pairs each JSON
 * key with a pointer to a string member of AppConfig; toMap and the override parser both walk it,
 * while defaults() sets each member by hand. An override is all or nothing: any bad text, unknown
 * key or non-text value gives an error and none of the file is applied.
 */
#include "core/app/app_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/app/config_defaults.h"

namespace quillon {
namespace {

using Member = std::string AppConfig::*;

struct Key {
  const char* name;
  Member member;
};

// A new setting needs a member, a row here and a line in defaults(); the row alone makes it
// readable from the file and listed by toMap.
constexpr Key kKeys[] = {
    {"deriv_ws_url", &AppConfig::derivWsUrl},
    {"deriv_public_ws_url", &AppConfig::derivPublicWsUrl},
    {"deriv_oauth_auth_url", &AppConfig::derivOauthAuthUrl},
    {"deriv_oauth_token_url", &AppConfig::derivOauthTokenUrl},
    {"deriv_rest_base", &AppConfig::derivRestBase},
    {"deriv_client_id", &AppConfig::derivClientId},
    {"deriv_redirect_uri", &AppConfig::derivRedirectUri},
    {"service_base_url", &AppConfig::serviceBaseUrl},
    {"telegram_channel_url", &AppConfig::telegramChannelUrl},
    {"video_short_domain", &AppConfig::videoShortDomain},
    {"video_watch_base", &AppConfig::videoWatchBase},
    {"video_thumb_base", &AppConfig::videoThumbBase},
};

// Exact, case-sensitive name match over the table; nullptr means the key is unknown.
const Key* findKey(const std::string& name) {
  for (const Key& key : kKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

}  // namespace

AppConfig AppConfig::defaults() {
  AppConfig config;
  config.derivWsUrl = QUILLON_DEFAULT_DERIV_WS_URL;
  config.derivPublicWsUrl = QUILLON_DEFAULT_DERIV_PUBLIC_WS_URL;
  config.derivOauthAuthUrl = QUILLON_DEFAULT_DERIV_OAUTH_AUTH_URL;
  config.derivOauthTokenUrl = QUILLON_DEFAULT_DERIV_OAUTH_TOKEN_URL;
  config.derivRestBase = QUILLON_DEFAULT_DERIV_REST_BASE;
  config.derivClientId = QUILLON_DEFAULT_DERIV_CLIENT_ID;
  config.derivRedirectUri = QUILLON_DEFAULT_DERIV_REDIRECT_URI;
  config.serviceBaseUrl = QUILLON_DEFAULT_SERVICE_BASE_URL;
  config.telegramChannelUrl = QUILLON_DEFAULT_TELEGRAM_CHANNEL_URL;
  config.videoShortDomain = QUILLON_DEFAULT_VIDEO_SHORT_DOMAIN;
  config.videoWatchBase = QUILLON_DEFAULT_VIDEO_WATCH_BASE;
  config.videoThumbBase = QUILLON_DEFAULT_VIDEO_THUMB_BASE;
  return config;
}

std::map<std::string, std::string> AppConfig::toMap() const {
  std::map<std::string, std::string> out;
  // The map orders entries by key name, not by table order.
  for (const Key& key : kKeys) out[key.name] = this->*key.member;
  return out;
}

// Works on a copy of base; keys the file leaves out keep their base values, so an empty object
// returns base unchanged.
Result<AppConfig> applyConfigOverride(AppConfig base, std::string_view jsonText, const std::string& sourceName) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json parsed = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    return Error::make("ConfigInvalid", "configuration file " + sourceName + " is not valid JSON");
  }
  if (!parsed.is_object()) {
    return Error::make("ConfigInvalid", "configuration file " + sourceName + " must hold a JSON object");
  }
  for (const auto& [name, value] : parsed.items()) {
    const Key* key = findKey(name);
    if (key == nullptr) {
      return Error::make("ConfigInvalid", "configuration file " + sourceName + ": unknown key \"" + name + "\"");
    }
    // Numbers, booleans and null are refused too, so every setting stays text.
    if (!value.is_string()) {
      return Error::make("ConfigInvalid",
                         "configuration file " + sourceName + ": the value of \"" + name + "\" must be text");
    }
    base.*(key->member) = value.get<std::string>();
  }
  return base;
}

Result<AppConfig> loadAppConfig() {
  const char* path = std::getenv("QUILLON_CONFIG");
  // No variable, or an empty one, means defaults only and is not an error.
  if (path == nullptr || *path == '\0') return AppConfig::defaults();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Error::make("ConfigInvalid", std::string("configuration file ") + path + " cannot be read");
  }
  std::ostringstream text;
  text << file.rdbuf();
  // Checks for a read error part way through the file, after the stream was opened.
  if (file.bad()) {
    return Error::make("ConfigInvalid", std::string("configuration file ") + path + " cannot be read");
  }
  return applyConfigOverride(AppConfig::defaults(), text.str(), path);
}

}  // namespace quillon
