// HttpTransport over libsoup 3 (system proxy settings and CA store come with it).
// Every request is bounded by the session's timeout, so nothing waits forever.
#pragma once

#include <libsoup/soup.h>

#include "core/service/http_transport.h"

namespace quillon {

class SoupHttpTransport final : public HttpTransport {
 public:
  explicit SoupHttpTransport(unsigned timeoutSeconds = 30);
  SoupHttpTransport(const SoupHttpTransport&) = delete;
  SoupHttpTransport& operator=(const SoupHttpTransport&) = delete;
  ~SoupHttpTransport() override;

  Task<HttpResponse> send(HttpRequest request) override;

 private:
  SoupSession* session_;
};

}  // namespace quillon
