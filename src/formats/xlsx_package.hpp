// An xlsx file as a zip package of named parts. Parts that are not written stay as they are
// in the original file and are copied into the saved file without being decompressed, byte
// for byte; written parts replace theirs in place, and new parts go after the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

class XlsxPackage {
 public:
  // Limits on what a package from outside may unpack to, checked against the sizes its
  // directory claims before reading and against the bytes actually read: one part read whole,
  // one part read piece by piece, and everything read from one package. A part that claims to
  // unpack to over 1,100 times its packed size is refused too (deflate can't do better than
  // about 1,032 to 1).
  static constexpr std::uint64_t kMaxPartBytes = 512ull << 20;
  static constexpr std::uint64_t kMaxStreamedPartBytes = 8ull << 30;
  static constexpr std::uint64_t kMaxPackageBytes = 16ull << 30;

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
  // The part's content (written content if it was written); throws pavix::Error when missing,
  // or when the part would unpack to more than kMaxPartBytes.
  std::string read(std::string_view name) const;
  // The part's content piece by piece, for a part that may be large (a worksheet): the function
  // fills a buffer and returns how many bytes it wrote, 0 at the end. Only for parts of the
  // original file; throws pavix::Error when missing or over `limit`.
  std::function<std::size_t(char* buffer, std::size_t capacity)> stream(
      std::string_view name, std::uint64_t limit = kMaxStreamedPartBytes) const;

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
  struct PartReader;
  // Opens a part of the original file for reading after checking its claimed sizes.
  std::shared_ptr<PartReader> open_part(std::string_view name, std::uint64_t limit) const;

  std::unique_ptr<Source> source_;
  std::vector<Entry> entries_;
};

}  // namespace pavix
