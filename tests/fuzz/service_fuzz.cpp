// libFuzzer target over the service stand-in's request handling, in-process and
// without a socket: the input picks who is signed in, the method, the path (with its
// query), the content type and the body. Every request must get exactly one answer
// with an HTTP status, and nothing may crash or throw out of the handler.
//
// Input: one byte for the caller (0 nobody, 1 a user, 2 an administrator), then the
// lines "METHOD", "PATH?QUERY" and "CONTENT-TYPE", then the body's bytes.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "sandbox/service/quillon_service.h"

namespace {

using quillon::QuillonService;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<quillon::ServiceStore> store;
  std::unique_ptr<QuillonService> service;
  std::string userToken, adminToken;

  Fixture() {
    gchar* made = g_dir_make_tmp("quillon-service-fuzz-XXXXXX", nullptr);
    dir = made;
    g_free(made);
    // One hashing round: the fuzzer is after the handling, not the cost of a password.
    auto opened = quillon::ServiceStore::open(":memory:", 1);
    if (!opened) std::abort();
    store = std::move(opened.value());
    service = std::make_unique<QuillonService>(nullptr, *store, dir.string(), 1);
    auto trader = store->createUser("trader@quillon.local", "Trader", "Quillon", "pass-1234", "user");
    auto admin = store->createUser("admin@quillon.local", "Admin", "Quillon", "pass-1234", "admin");
    auto demo = store->createUser("demo@quillon.local", "Demo", "Quillon", "pass-1234", "demo");
    if (!trader || !admin || !demo) std::abort();
    userToken = store->createSession(trader.value().id, service->now()).value();
    adminToken = store->createSession(admin.value().id, service->now()).value();
  }
  ~Fixture() {
    service.reset();
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

std::string takeLine(std::string& input) {
  const size_t end = input.find('\n');
  std::string line = input.substr(0, end);
  input.erase(0, end == std::string::npos ? input.size() : end + 1);
  return line;
}

std::map<std::string, std::string> parseQuery(const std::string& text) {
  std::map<std::string, std::string> query;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (!pair.empty()) query[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    start = end + 1;
  }
  return query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh database now and then, so a long run's memory reflects the handling, not the rows it stored.
  static std::unique_ptr<Fixture> fresh;
  static unsigned runs = 0;
  if (!fresh || ++runs % 50'000 == 0) {
    fresh.reset();
    fresh = std::make_unique<Fixture>();
  }
  Fixture& fixture = *fresh;
  if (size == 0) return 0;
  const uint8_t caller = data[0] % 3;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string method = takeLine(input);
  std::string target = takeLine(input);
  const std::string contentType = takeLine(input);
  const size_t question = target.find('?');
  const auto query = parseQuery(question == std::string::npos ? "" : target.substr(question + 1));
  const std::string path = target.substr(0, question);

  if (path.rfind("/_control/", 0) == 0) {
    QuillonService::Reply reply = fixture.service->handleControl(method, path.substr(10), query, input);
    if (reply.status < 200 || reply.status > 599) std::abort();
    return 0;
  }
  QuillonService::Request request;
  request.method = method;
  request.path = path.rfind("/api/", 0) == 0 ? path.substr(4) : path;
  request.query = query;
  request.bytes = input;
  request.contentType = contentType;
  request.peer = "127.0.0.1";
  if (caller != 0) request.authorization = "Bearer " + (caller == 1 ? fixture.userToken : fixture.adminToken);
  int answers = 0;
  int status = 0;
  fixture.service->handleApi(std::move(request), [&](QuillonService::Reply reply) {
    ++answers;
    status = reply.status;
  });
  // Sign-in work answers from the hashing worker on a later loop turn.
  while (answers == 0) g_main_context_iteration(nullptr, TRUE);
  if (answers != 1 || status < 200 || status > 599) std::abort();
  return 0;
}
