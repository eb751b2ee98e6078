// Filling the fields of a PDF form (AcroForm) with qpdf.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pavix {

class AtomicFileWriter;

// The form at `form` with each named field set to its value, written into `writer`. A name is
// matched against the fields' full names (parent.child) first, then against their own partial
// names. Text and choice fields take the text; a check box is ticked, in its own on-state, by
// any value but "", "0", "false", "no", "off" (any case); a radio button group takes the name of
// the button to select. Appearance streams are generated so that every viewer shows the values;
// the other fields stay as they were. Returns the names that matched no field. Throws PdfError
// (formats/pdf_text.hpp) when the form cannot be read or written.
std::vector<std::string> fill_pdf_form(
    const std::filesystem::path& form,
    const std::vector<std::pair<std::string, std::string>>& values, AtomicFileWriter& writer);

}  // namespace pavix
