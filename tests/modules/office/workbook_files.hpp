// Workbooks for the reading tests: made by openpyxl, or packed part by part for the shapes
// openpyxl never writes (shared formulas, inline strings, 1904 dates, hostile packages).
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/action_test.hpp"
#include "util/json.hpp"

namespace pavix::testing {

// Runs a Python snippet that builds a workbook with openpyxl and saves it to sys.argv[1].
inline void make_openpyxl_book(const std::filesystem::path& path, const std::string& body) {
  // The parent folder is created first so that save has somewhere to write.
  std::filesystem::create_directories(path.parent_path());
  // body runs between creating wb and saving it, with sys, datetime and openpyxl imported, and can
  // fill wb.active or add sheets.
  run_python("import sys, datetime, openpyxl\nwb = openpyxl.Workbook()\n" + body +
                 "\nwb.save(sys.argv[1])\n",
             {path.string()});
}

// Namespace of the SpreadsheetML elements, used for every part make_raw_book writes.
inline constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A package of one worksheet whose sheetData is `rows`, with `styles` as the styles part (a
// cellXfs list and number formats) and `workbook_pr` inside the workbook's workbookPr element.
// `extra` parts are added or replace the defaults.
inline void make_raw_book(const std::filesystem::path& path, const std::string& rows,
                          const std::string& shared_strings = "", const std::string& styles = "",
                          const std::string& workbook_pr = "",
                          const std::map<std::string, std::string>& extra = {}) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  const std::string ns = kMainNs;
  const std::string rels_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Default package: content types with overrides for the workbook, sheet, shared strings and
  // styles; the package and workbook relationships; one sheet named Data linked by rId1; and sst
  // and styleSheet roots wrapping the given fragments, which are empty by default. workbook_pr
  // lands as attributes, so date1904="1" gives <workbookPr date1904="1"/>.
  std::map<std::string, std::string> parts = {
      {"[Content_Types].xml",
       decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
              "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
              "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
              "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"},
      {"_rels/.rels",
       decl +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           rels_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", decl + "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rels_ns +
                              "\"><workbookPr " + workbook_pr +
                              "/><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       decl +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           rels_ns +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rels_ns +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" +
           rels_ns + "/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml",
       decl + "<worksheet xmlns=\"" + ns + "\"><sheetData>" + rows + "</sheetData></worksheet>"},
      {"xl/sharedStrings.xml", decl + "<sst xmlns=\"" + ns + "\">" + shared_strings + "</sst>"},
      {"xl/styles.xml", decl + "<styleSheet xmlns=\"" + ns + "\">" + styles + "</styleSheet>"},
  };
  // extra is applied last: a name already present replaces that default part, and a new name is
  // added. This lets a test swap in a malformed part.
  for (const auto& [name, content] : extra) parts[name] = content;
  // All parts travel to Python as one JSON argument, so the XML needs no quoting of its own.
  Json json = Json::object();
  for (const auto& [name, content] : parts) json[name] = content;
  std::filesystem::create_directories(path.parent_path());
  // Every part is written deflated, and zipfile encodes each text as UTF-8.
  run_python(
      "import sys, json, zipfile\n"
      "parts = json.loads(sys.argv[2])\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for name, text in parts.items():\n"
      "        z.writestr(name, text)\n",
      {path.string(), json.dump()});
}

// Sets the uncompressed size that both zip headers of the entry claim.
inline void claim_entry_size(const std::filesystem::path& path, const std::string& entry,
                             std::uint64_t size) {
  // Scans for every local header (signature PK\x03\x04, name at offset 30, size at 22) and every
  // central-directory header (PK\x01\x02, name at 46, size at 24) whose name field starts with
  // entry. It overwrites the 4-byte little-endian uncompressed size and leaves the data alone, so
  // the claimed size no longer matches. size must fit in 32 bits for '<I'.
  run_python(
      "import sys, struct\n"
      "data = bytearray(open(sys.argv[1], 'rb').read())\n"
      "name = sys.argv[2].encode(); size = int(sys.argv[3])\n"
      "for sig, name_at, size_at in ((b'PK\\x03\\x04', 30, 22), (b'PK\\x01\\x02', 46, 24)):\n"
      "    at = 0\n"
      "    while (at := data.find(sig, at)) >= 0:\n"
      "        if data[at + name_at:at + name_at + len(name)] == name:\n"
      "            struct.pack_into('<I', data, at + size_at, size)\n"
      "        at += 4\n"
      "open(sys.argv[1], 'wb').write(data)\n",
      {path.string(), entry, std::to_string(size)});
}

}  // namespace pavix::testing
