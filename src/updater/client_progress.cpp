/*
 * Serializes a ClientProgress by building an ordered JSON object field by field, so the written
 * key order follows the assignments below; optional texts go through json::optional_value.
 */
#include "updater/client_progress.hpp"

#include "core/json_writer.hpp"

namespace vessmark {

std::string write_client_progress_json(const ClientProgress& progress) {
  json::Ordered value = json::Ordered::object();
  value["phase"] = progress.phase;
  value["channel"] = progress.channel;
  value["revision"] = json::optional_value(progress.revision);
  value["done"] = progress.done;
  value["total"] = progress.total;
  value["file"] = json::optional_value(progress.file);
  value["message"] = json::optional_value(progress.message);
  return json::write_compact(value);
}

}  // namespace vessmark
