/*
 * Fills AcroForm fields in a PDF with qpdf. Each given name is matched first against fully
 * qualified field names, then against partial names. Check boxes, radio buttons and other fields
 * are each set in their own way, and appearances are regenerated where needed. The whole document
 * is written to memory before any byte reaches the writer. The names that matched no field are
 * returned.
 */
#include "formats/pdf_form.hpp"

#include <fmt/format.h>

#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "formats/pdf_text.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Anything not in the list ticks: "yes", "x" and "2" tick, while " No " becomes "no" and does not.
bool ticks_check_box(std::string_view value) {
  const std::string lower = ascii_lower(trim_blanks(value));
  return !(lower.empty() || lower == "0" || lower == "false" || lower == "no" || lower == "off");
}

// The widgets of a field: the field itself when it is one, or its kids.
std::vector<QPDFObjectHandle> widgets_of(QPDFFormFieldObjectHelper& field) {
  QPDFObjectHandle object = field.getObjectHandle();
  std::vector<QPDFObjectHandle> widgets;
  // A field with /AP, or with no /Kids array, is a widget itself; its kids are added as well.
  if (object.hasKey("/AP") || !object.getKey("/Kids").isArray()) widgets.push_back(object);
  QPDFObjectHandle kids = object.getKey("/Kids");
  if (kids.isArray()) {
    for (int i = 0; i < kids.getArrayNItems(); ++i) widgets.push_back(kids.getArrayItem(i));
  }
  return widgets;
}

// A check box is ticked in its own "on" state: the name its appearances give it (/Yes, /1,
// /Ja ...), not a fixed one, or viewers show it empty.
void set_check_box(QPDFFormFieldObjectHelper& field, bool ticked) {
  std::vector<QPDFObjectHandle> widgets = widgets_of(field);
  std::string on_state;
  for (QPDFObjectHandle& widget : widgets) {
    QPDFObjectHandle normal = widget.getKey("/AP").getKey("/N");
    if (!normal.isDictionary()) continue;
    // The last key other than /Off in the first widget with a normal appearance dictionary wins:
    // /Off and /Ja give /Ja.
    for (const std::string& key : normal.getKeys()) {
      if (key != "/Off") on_state = key;
    }
    if (!on_state.empty()) break;
  }
  // When no widget has such a dictionary, "/Yes" is used.
  if (on_state.empty()) on_state = "/Yes";
  const std::string state = ticked ? on_state : "/Off";
  field.getObjectHandle().replaceKey("/V", QPDFObjectHandle::newName(state));
  for (QPDFObjectHandle& widget : widgets) {
    QPDFObjectHandle normal = widget.getKey("/AP").getKey("/N");
    const bool has_state = normal.isDictionary() && normal.hasKey(state);
    // A widget whose appearances lack the state shows /Off, so only widgets with that on name
    // appear ticked.
    widget.replaceKey("/AS", QPDFObjectHandle::newName(has_state ? state : "/Off"));
  }
}

void set_field(QPDFFormFieldObjectHelper& field, const std::string& value) {
  if (field.isCheckbox()) {
    set_check_box(field, ticks_check_box(value));
  } else if (field.isRadioButton()) {
    // The value is given without its slash: "Choice1" becomes the name /Choice1.
    field.setV(QPDFObjectHandle::newName("/" + value));
  } else {
    field.setV(value);
  }
}

}  // namespace

std::vector<std::string> fill_pdf_form(
    const fs::path& form, const std::vector<std::pair<std::string, std::string>>& values,
    AtomicFileWriter& writer) {
  std::vector<std::string> unmatched;
  std::shared_ptr<Buffer> bytes;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(form.c_str());
    QPDFAcroFormDocumentHelper acroform(pdf);
    std::vector<QPDFFormFieldObjectHelper> fields = acroform.getFormFields();
    for (const auto& [name, value] : values) {
      bool matched = false;
      for (auto& field : fields) {
        // Every field with this name is set, not just the first, for example "address.city".
        if (field.getFullyQualifiedName() == name) {
          set_field(field, value);
          matched = true;
        }
      }
      // Partial names are tried only when no full name matched, and "city" may then set several
      // fields.
      if (!matched) {
        for (auto& field : fields) {
          if (field.getPartialName() == name) {
            set_field(field, value);
            matched = true;
          }
        }
      }
      if (!matched) unmatched.push_back(name);
    }
    acroform.generateAppearancesIfNeeded();
    QPDFWriter out(pdf);
    // Writing to memory first means a qpdf failure is thrown before the writer is touched.
    out.setOutputMemory();
    out.write();
    bytes = out.getBufferSharedPointer();
  } catch (const std::exception& e) {
    throw PdfError(e.what());
  }
  // bytes is set only when the write above completed.
  writer.write(
      std::string_view(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()));
  return unmatched;
}

}  // namespace pavix
