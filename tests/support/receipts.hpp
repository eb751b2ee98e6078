// Receipts as PDF pages, for the tests, the benchmarks and the demo: a varied set modelled on
// real ones (shops, restaurants, invoices; several fonts, page sizes and currencies; a total
// on the second page), and a generator of plain one-page receipts in any number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/pdf_writer.hpp"

namespace pavix::testing {

struct SampleReceipt {
  std::string name;  // file name, "<layout>.pdf"
  std::vector<PdfPage> pages;
  std::optional<double> total;          // what a reader should take as the total; none for no total
  std::optional<std::string> currency;  // the currency printed with the total; none for none
  std::optional<std::string> date;      // the receipt's date, YYYY-MM-DD; none when it shows
                                        // none or its day and month could be either way round
};

std::vector<SampleReceipt> realistic_receipts();

// A one-page till receipt numbered `number`, with `items` item lines; its total is returned
// through `total`. The layout, font and currency vary with the number.
PdfPage generated_receipt(int number, int items, double* total);

}  // namespace pavix::testing
