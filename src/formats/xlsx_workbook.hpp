// An xlsx workbook opened for appending rows: its sheets, the active one, adding a sheet, and
// saving. Only the parts that change are rewritten: the edited worksheet, and when a sheet is
// added the workbook part, its relationships and the content types. A new workbook starts
// from one fixed minimal package, so new and existing workbooks take the same path.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xlsx_sheet.hpp"
#include "util/errors.hpp"

namespace pavix {

class XlsxPackage;

// A sheet name the format does not allow.
struct SheetNameError : Error {
  using Error::Error;
};

class XlsxWorkbook {
 public:
  // Opens a workbook file; throws pavix::Error when it is not a readable xlsx workbook.
  static XlsxWorkbook open(const std::filesystem::path& path);
  // A new workbook with one empty worksheet named "Sheet", which is active.
  static XlsxWorkbook create();

  XlsxWorkbook(XlsxWorkbook&&) noexcept;
  XlsxWorkbook& operator=(XlsxWorkbook&&) noexcept;
  ~XlsxWorkbook();

  std::vector<std::string> sheet_names() const;
  // The worksheet named exactly `name`; when none has that name, a new empty worksheet added
  // after the others (named with a number appended when the name differs only in case from
  // an existing one). The active sheet when `name` is empty. Throws SheetNameError for a name
  // the format doesn't allow, pavix::Error for a chart sheet.
  XlsxSheet& sheet(std::string_view name);

  // What a reader of the workbook needs: the package, each sheet's part, and the parts and
  // settings that give cells their values.
  struct SheetPart {
    std::string name;
    std::string part;
    bool worksheet = true;  // false for a chart sheet
  };
  const XlsxPackage& package() const;
  std::vector<SheetPart> sheet_parts() const;
  // The index of the active sheet (the first when the workbook names none that exists).
  std::size_t active_index() const;
  // Empty when the workbook has no such part.
  std::string shared_strings_part() const;
  std::string styles_part() const;
  // Whether date serial numbers count from 1904 rather than 1900.
  bool uses_1904_dates() const;

  // Writes the workbook atomically, with formulas set to recompute when it is next opened.
  // The workbook and its sheets are spent afterwards.
  void save(const std::filesystem::path& path);
  // The same as the bytes of the xlsx file, for a caller that writes it itself.
  std::string to_bytes();

 private:
  XlsxWorkbook();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavix
