// Hands an address to the desktop's default handler: `xdg-open` first, then the
// desktop-specific launchers, until one starts. Success is answered as soon as a
// launcher has started; the program does not wait for it. Only http, https,
// mailto and tel addresses are handed out, because addresses come from outside
// (service answers, deep links, page links) and other schemes could start local
// programs or open local files. For the same reason a mail address loses its
// `attach`/`attachment` parameters, with which some mail programs attach local files.
#pragma once

#include <string>
#include <vector>

#include "core/async/result.h"
#include "core/util/external_url.h"  // isExternallyOpenable: the schemes that may leave

namespace quillon {

/**
 * A `mailto:` address without its attachment parameters (`attach`, `attachment`, in any
 * letter case or percent-encoding; a parameter whose name does not decode goes too).
 * Any other address is returned as it is.
 */
std::string withoutMailAttachments(const std::string& url);

/** The launchers tried in turn, each followed by the address as one argument. */
const std::vector<std::vector<std::string>>& desktopLaunchers();

/** Opens `url` (mail addresses without attachments) with the desktop; fails with the last launcher's error text. */
Status openWithDesktop(const std::string& url);

}  // namespace quillon
