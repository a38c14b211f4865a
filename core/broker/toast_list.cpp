/*
 * Keeps the shown toasts in display order and expires the non-persistent ones through scheduler
 * timers. It also converts kinds and ids to and from the page's JSON. Each entry owns its timer
 * and a serial unique to that showing. The timer callback removes by serial through a weak
 * reference, so it cannot outlive the list and cannot remove a later toast that reuses the id.
 */
#include "core/broker/toast_list.h"

#include <algorithm>

#include "core/util/json_read.h"

namespace quillon {

const char* toastKindText(ToastKind kind) {
  switch (kind) {
    case ToastKind::kGood:
      return "good";
    case ToastKind::kBad:
      return "bad";
    case ToastKind::kInfo:
      // kInfo, and any value outside the three named kinds, falls through to "info".
      break;
  }
  return "info";
}

std::optional<ToastKind> toastKindFromText(std::string_view text) {
  if (text == "info") return ToastKind::kInfo;
  if (text == "good") return ToastKind::kGood;
  if (text == "bad") return ToastKind::kBad;
  return std::nullopt;
}

nlohmann::json toastIdJson(const ToastId& id) {
  if (const auto* number = std::get_if<int64_t>(&id)) return *number;
  return std::get<std::string>(id);
}

std::optional<ToastId> toastIdFromJson(const nlohmann::json& value) {
  // Text is tried before numbers. As the tests show, a whole number such as 3.0 becomes the id 3,
  // while 2.5, null or an object give nothing.
  if (auto text = asText(value)) return ToastId{*text};
  if (auto number = asInt(value)) return ToastId{*number};
  return std::nullopt;
}

ToastId ToastList::show(std::string msg, ToastKind kind, ToastOptions options) {
  ToastId id = options.id ? *options.id : freshId();
  // Removing the old toast before appending sends the replacement to the end instead of keeping
  // its slot.
  entries_.remove_if([&id](const Entry& entry) { return entry.toast.id == id; });  // cancels its timer
  Entry& entry = entries_.emplace_back(Entry{Toast{id, std::move(msg), kind, options.sound}, nextSerial_++, Timer()});
  if (!options.persistent) {
    const uint64_t serial = entry.serial;
    // The callback captures the serial, not the id, because removing by id would also drop a
    // successor shown later with the same id.
    entry.expiry = scheduler_.after(kLifetimeMs, [self = weak_.weak(), serial] {
      if (self) self->removeSerial(serial);
    });
  }
  changed_.notify();
  return id;
}

void ToastList::dismiss(const ToastId& id) {
  const size_t before = entries_.size();
  entries_.remove_if([&id](const Entry& entry) { return entry.toast.id == id; });
  if (entries_.size() != before) changed_.notify();
}

void ToastList::clear() {
  if (entries_.empty()) return;
  entries_.clear();
  changed_.notify();
}

bool ToastList::contains(const ToastId& id) const {
  return std::any_of(entries_.begin(), entries_.end(), [&id](const Entry& entry) { return entry.toast.id == id; });
}

std::vector<Toast> ToastList::toasts() const {
  std::vector<Toast> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.toast);
  return out;
}

nlohmann::json ToastList::toJson() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : entries_) {
    out.push_back({{"id", toastIdJson(entry.toast.id)},
                   {"msg", entry.toast.msg},
                   {"kind", toastKindText(entry.toast.kind)},
                   {"sound", entry.toast.sound}});
  }
  return out;
}

ToastId ToastList::freshId() {
  // The page may have chosen numbers too: skip any that a listed toast uses.
  while (contains(ToastId{nextNumber_})) ++nextNumber_;
  // Example: with a page-chosen id 1 and nextNumber_ at 1, the loop steps to 2, 2 is returned, and
  // the next fresh search starts at 3.
  return ToastId{nextNumber_++};
}

void ToastList::removeSerial(uint64_t serial) {
  const size_t before = entries_.size();
  // The entry's own Timer is the one running this callback; it is destroyed with the entry,
  // which cancelling a timer that is running allows.
  entries_.remove_if([serial](const Entry& entry) { return entry.serial == serial; });
  if (entries_.size() != before) changed_.notify();
}

}  // namespace quillon
