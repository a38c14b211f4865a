/*
 * Carries HttpRequests out asynchronously over one libsoup session. send builds a SoupMessage,
 * lifts Content-Type out of the header list so it travels with the body, links the caller's
 * HttpCancel to a GCancellable, and hands a heap-allocated Call to libsoup. onAnswered takes that
 * Call back, completes its task with the status and body or a network_error through finishCall,
 * and deletes it, which tells the HttpCancel the request is over and releases the message.
 */
#include "core/service/soup_http_transport.h"

#include <memory>

#include "core/util/boundary.h"

namespace quillon {
namespace {

using CancellablePtr = std::shared_ptr<GCancellable>;

// Lives on the heap from send until onAnswered takes it back; libsoup carries only the raw pointer
// in between.
struct Call {
  TaskSource<HttpResponse> source;
  SoupMessage* message;
  std::shared_ptr<HttpCancel> cancel;

  // Tells the sender's HttpCancel the request is over, then drops the reference taken by
  // soup_message_new in send.
  ~Call() {
    if (cancel) cancel->finished();
    g_object_unref(message);
  }
};

Result<HttpResponse> finishCall(SoupSession* session, GAsyncResult* result, SoupMessage* message) {
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(session, result, &error);
  // A null result means no body was read; the GError text, or "no answer" when none was set,
  // becomes a network_error.
  if (bytes == nullptr) {
    std::string text = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return Error::make("network_error", text);
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The status comes from the message after the body is read, so an HTTP error status still
  // arrives as a response, not an Error.
  HttpResponse response{static_cast<int>(soup_message_get_status(message)), std::string(data, size)};
  g_bytes_unref(bytes);
  return response;
}

void onAnswered(GObject* session, GAsyncResult* result, gpointer data) {
  // Owning the Call here deletes it on every path out of the callback, even if completion throws.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  // guarded reports whether the lambda ran through; on false, the task is completed a second way
  // so its awaiter is not left waiting.
  const bool finished =
      guarded("[Service]", [&] { call->source.complete(finishCall(SOUP_SESSION(session), result, call->message)); });
  // Whatever went wrong above, the caller still hears of the request's end.
  if (!finished) guarded("[Service]", [&] { call->source.complete(Error::make("network_error", "request failed")); });
}

}  // namespace

SoupHttpTransport::SoupHttpTransport(unsigned timeoutSeconds) : session_(soup_session_new()) {
  soup_session_set_timeout(session_, timeoutSeconds);
}

SoupHttpTransport::~SoupHttpTransport() {
  soup_session_abort(session_);
  g_object_unref(session_);
}

Task<HttpResponse> SoupHttpTransport::send(HttpRequest request, std::shared_ptr<HttpCancel> cancel) {
  SoupMessage* message = soup_message_new(request.method.c_str(), request.url.c_str());
  // soup_message_new gives null for an address it cannot parse; the caller gets an already failed
  // task.
  if (message == nullptr) return readyTask<HttpResponse>(Error::make("network_error", "invalid address"));
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  std::string contentType;
  for (const auto& [name, value] : request.headers) {
    // Matched without regard to case; if the list names Content-Type twice, the last value is
    // used.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      contentType = value;
    } else {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
  }
  if (!request.body.empty()) {
    GBytes* body = g_bytes_new(request.body.data(), request.body.size());
    // An empty type is passed as null, leaving the body without a Content-Type.
    soup_message_set_request_body_from_bytes(message, contentType.empty() ? nullptr : contentType.c_str(), body);
    g_bytes_unref(body);
  } else if (!contentType.empty()) {
    soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
  }
  // Shared so the onCancel closure keeps the GCancellable alive after send returns.
  CancellablePtr cancellable(g_cancellable_new(), g_object_unref);
  if (cancel) cancel->onCancel([cancellable] { g_cancellable_cancel(cancellable.get()); });
  auto* call = new Call{TaskSource<HttpResponse>(), message, std::move(cancel)};
  Task<HttpResponse> task = call->source.task();
  // The task is taken before the call starts, since onAnswered deletes the Call that owns its
  // source.
  soup_session_send_and_read_async(session_, message, G_PRIORITY_DEFAULT, cancellable.get(), &onAnswered, call);
  return task;
}

}  // namespace quillon
