// ToastList keeps the short messages the frame shows: each has an id, a text, a kind
// ("info", "good", "bad") and whether it plays a sound. A toast shown with the id of
// one already listed replaces it (the old one leaves, the new one goes to the end);
// without an id, a fresh number no listed toast uses is given. A toast that is not
// persistent is removed 4200 ms after it was shown. Every timer belongs to the one
// toast it was set for: a replaced or dismissed toast's timer is cancelled and, even
// if it ran, could only remove its own toast, never a successor with the same id.
//
// Owned by the broker session; main loop only. Change listeners are called
// synchronously after every change of the list.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** A toast's id: text, or a number (fresh ids are numbers). */
using ToastId = std::variant<int64_t, std::string>;

enum class ToastKind { kInfo, kGood, kBad };

struct Toast {
  ToastId id;
  std::string msg;
  ToastKind kind = ToastKind::kInfo;
  bool sound = false;
};

struct ToastOptions {
  std::optional<ToastId> id;  // replaces a listed toast with this id
  bool persistent = false;    // never removed by time
  bool sound = false;
};

/** "info", "good", "bad". */
const char* toastKindText(ToastKind kind);
/** The kind a text names; nothing for any other text. */
std::optional<ToastKind> toastKindFromText(std::string_view text);
/** The id as the page sees it: a JSON number or string. */
nlohmann::json toastIdJson(const ToastId& id);
/** An id from the page: a string, or a number with a whole value; nothing otherwise. */
std::optional<ToastId> toastIdFromJson(const nlohmann::json& value);

class ToastList {
 public:
  static constexpr int64_t kLifetimeMs = 4200;

  explicit ToastList(Scheduler& scheduler) : scheduler_(scheduler) {}
  ToastList(const ToastList&) = delete;
  ToastList& operator=(const ToastList&) = delete;

  /** Shows a toast and answers its id. */
  ToastId show(std::string msg, ToastKind kind = ToastKind::kInfo, ToastOptions options = {});
  /** Removes the toast with this id, if listed. */
  void dismiss(const ToastId& id);
  /** Removes every toast. */
  void clear();

  bool contains(const ToastId& id) const;
  /** The toasts in display order (oldest first). */
  std::vector<Toast> toasts() const;
  /** `[{id, msg, kind, sound}]` in display order. */
  nlohmann::json toJson() const;

  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changed_.add(std::move(listener)); }

 private:
  struct Entry {
    Toast toast;
    uint64_t serial;  // this showing, whatever its id
    Timer expiry;
  };
  ToastId freshId();
  void removeSerial(uint64_t serial);

  Scheduler& scheduler_;
  std::list<Entry> entries_;
  int64_t nextNumber_ = 1;
  uint64_t nextSerial_ = 1;
  ListenerList<> changed_;
  WeakFactory<ToastList> weak_{this};
};

}  // namespace quillon
