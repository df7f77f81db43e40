#include "update/report.hpp"

#include <fmt/format.h>

#include <ostream>

#include "kestrove_core/json/write.hpp"
#include "online/version.hpp"

namespace kestrove::update {

Report simple(std::string status, std::string message, std::string kind) {
  Report r;
  r.status = std::move(status);
  r.message = std::move(message);
  r.kind = std::move(kind);
  return r;
}

Report availability(const Appcast& feed, std::string kind) {
  if (online::is_newer(feed.version, kCurrentVersion)) {
    Report r =
        simple("available", fmt::format("Tessiva Kestrove {} is ready to install.", feed.version),
               std::move(kind));
    r.latest = feed.version;
    r.notes = feed.notes;
    return r;
  }
  Report r =
      simple("up_to_date", fmt::format("Tessiva Kestrove {} is up to date.", kCurrentVersion),
             std::move(kind));
  r.latest = feed.version;
  return r;
}

void print_text(const Report& r, std::ostream& out) {
  out << r.message << "\n";
  if (!r.notes.empty()) out << "  " << r.notes << "\n";
  if (r.status == "available") out << "  Install it with: kestrove update --install\n";
}

std::string to_json_text(const Report& r) {
  kestrove_core::json::Json doc = kestrove_core::json::Json::object();
  doc["status"] = r.status;
  doc["message"] = r.message;
  doc["current"] = r.current;
  if (r.latest) doc["latest"] = *r.latest;
  if (!r.notes.empty()) doc["notes"] = r.notes;
  doc["kind"] = r.kind;
  if (r.relaunch) doc["relaunch"] = *r.relaunch;
  return kestrove_core::json::to_pretty(doc);
}

}  // namespace kestrove::update
