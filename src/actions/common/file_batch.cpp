#include "actions/common/file_batch.hpp"

#include <fmt/format.h>

#include "storage/logger.hpp"
#include "util/json.hpp"

namespace pavix {

FileBatch::FileBatch() : done_(Json::array()) {}

void FileBatch::done(const std::filesystem::path& file) {
  done_.push_back(file.string());
}

void FileBatch::done(Json record) {
  done_.push_back(std::move(record));
}

void FileBatch::failed(const std::filesystem::path& file, std::string_view verb,
                       std::string_view error) {
  logger().error("Failed to {} {}: {}", verb, file.string(), error);
  failed_.push_back(file.string());
}

std::string FileBatch::message(std::string_view verb) const {
  std::string message = fmt::format("{} {} files", verb, done_.size());
  if (!failed_.empty()) message += fmt::format(", {} failed", failed_.size());
  return message;
}

ActionResult FileBatch::result(std::string_view verb, std::string_view count_key) const {
  Json data = Json::object();
  data[std::string(count_key)] = done_.size();
  data["failed"] = failed_.size();
  data["files"] = done_;
  data["failed_files"] = failed_;
  return ActionResult(failed_.empty(), message(verb), data);
}

}  // namespace pavix
