// An xlsx file as a zip package of named parts. Parts that are not written stay as they are
// in the original file and are copied into the saved file without being decompressed, byte
// for byte; written parts replace theirs in place, and new parts go after the others.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

class XlsxPackage {
 public:
  // Opens an existing package; throws pavix::Error "<path> is not a readable <kind>: <reason>"
  // when it is no readable zip file.
  static XlsxPackage open(const std::filesystem::path& path, std::string_view kind = "xlsx file");
  // A package made of these parts only, in this order.
  static XlsxPackage from_parts(std::vector<std::pair<std::string, std::string>> parts);

  XlsxPackage(XlsxPackage&&) noexcept;
  XlsxPackage& operator=(XlsxPackage&&) noexcept;
  ~XlsxPackage();

  // Part names compare without regard to ASCII case, as the package format says.
  bool contains(std::string_view name) const;
  // The part's content (written content if it was written); throws pavix::Error when missing.
  std::string read(std::string_view name) const;
  void write(std::string_view name, std::string content);
  // Every part name, in package order.
  std::vector<std::string> names() const;

  // The whole package as the bytes of a zip file: parts that were not written are copied from
  // the original without being decompressed.
  std::string bytes() const;

 private:
  XlsxPackage();
  struct Entry {
    std::string name;
    long long source_index = -1;  // index in the original zip, -1 for a new part
    bool written = false;
    std::string content;
  };
  const Entry* find(std::string_view name) const;
  Entry* find(std::string_view name);

  struct Source;
  std::unique_ptr<Source> source_;
  std::vector<Entry> entries_;
};

}  // namespace pavix
