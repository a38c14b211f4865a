// HttpTransport over libsoup 3 (system proxy settings and CA store come with it).
// The session's timeout ends a request that goes quiet; the sender's HttpCancel
// ends one at any time (the service client's overall limit). The transport lives
// longer than the requests it carries out; destroying it aborts the ones left.
// Main loop only.
#pragma once

#include <libsoup/soup.h>

#include "core/util/http_transport.h"

namespace quillon {

class SoupHttpTransport final : public HttpTransport {
 public:
  explicit SoupHttpTransport(unsigned timeoutSeconds = 30);
  SoupHttpTransport(const SoupHttpTransport&) = delete;
  SoupHttpTransport& operator=(const SoupHttpTransport&) = delete;
  ~SoupHttpTransport() override;

  Task<HttpResponse> send(HttpRequest request, std::shared_ptr<HttpCancel> cancel) override;

 private:
  SoupSession* session_;
};

}  // namespace quillon
