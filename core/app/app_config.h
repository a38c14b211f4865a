// AppConfig is the program's fixed configuration: the broker and service
// addresses and the other values of the build. Each has a build default; a run
// may override any of them with a JSON object in the file named by the
// environment variable QUILLON_CONFIG. The configuration is read once at start
// and never changes while the program runs.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/async/result.h"

namespace quillon {

struct AppConfig {
  std::string derivWsUrl;          // deriv_ws_url: legacy endpoint with its app_id
  std::string derivPublicWsUrl;    // deriv_public_ws_url
  std::string derivOauthAuthUrl;   // deriv_oauth_auth_url
  std::string derivOauthTokenUrl;  // deriv_oauth_token_url
  std::string derivRestBase;       // deriv_rest_base
  std::string derivClientId;       // deriv_client_id
  std::string derivRedirectUri;    // deriv_redirect_uri
  std::string serviceBaseUrl;      // service_base_url, ends in "/api"
  std::string telegramChannelUrl;  // telegram_channel_url
  std::string videoShortDomain;    // video_short_domain
  std::string videoWatchBase;      // video_watch_base
  std::string videoThumbBase;      // video_thumb_base

  /** The build's defaults. */
  static AppConfig defaults();

  /** Every key with its value, in a fixed order. */
  std::map<std::string, std::string> toMap() const;
};

/**
 * Applies a JSON override text on top of `base`. Fails with code "ConfigInvalid" when
 * the text is not a JSON object, when a key is unknown, or when a value is not text;
 * the message names the file given as `sourceName` and the offending key.
 */
Result<AppConfig> applyConfigOverride(AppConfig base, std::string_view jsonText, const std::string& sourceName);

/**
 * The defaults with the override of QUILLON_CONFIG applied, when that variable names
 * a file. A file that cannot be read is an error too.
 */
Result<AppConfig> loadAppConfig();

}  // namespace quillon
