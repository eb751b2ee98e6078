/*
 * Produces sample receipt pages together with the total, currency and date a reader of each should
 * find. ReceiptPage is a chaining builder that lays out label and amount rows from the top down.
 * realistic_receipts assembles a fixed set with varied wording, layouts and pitfalls.
 * generated_receipt builds numbered synthetic till receipts deterministically from the number and
 * item count, and reports their total through a pointer.
 */
#include "support/receipts.hpp"

#include <fmt/format.h>

namespace pavix::testing {
namespace {

// A receipt page: a left column of labels and a right column of amounts, from the top.
class ReceiptPage {
 public:
  // The first baseline is 40 points below the top; labels sit at x=16 and amounts at amount_x.
  ReceiptPage(double width, double height, std::string font, double size, double amount_x)
      : font_(std::move(font)), size_(size), amount_x_(amount_x), y_(height - 40) {
    page_.width = width;
    page_.height = height;
  }

  // An empty font uses the page default, and an empty amount writes the label alone. Each row
  // moves down 1.5 sizes (12 points at size 8), and gap adds one more size.
  ReceiptPage& line(const std::string& label, const std::string& amount = "",
                    const std::string& font = "") {
    const std::string& f = font.empty() ? font_ : font;
    page_.runs.push_back({16, y_, label, f, size_});
    if (!amount.empty()) page_.runs.push_back({amount_x_, y_, amount, f, size_});
    y_ -= size_ * 1.5;
    return *this;
  }
  ReceiptPage& gap() {
    y_ -= size_;
    return *this;
  }
  // Returns a copy, so the builder can still be extended afterwards.
  PdfPage page() const { return page_; }

 private:
  PdfPage page_;
  std::string font_;
  double size_;
  double amount_x_;
  double y_;
};

constexpr double kRollWidth = 226;  // an 80 mm till roll
// US Letter and A4, in points.
constexpr double kLetterWidth = 612, kLetterHeight = 792;
constexpr double kA4Width = 595, kA4Height = 842;

}  // namespace

std::vector<SampleReceipt> realistic_receipts() {
  std::vector<SampleReceipt> set;
  // Each entry gets the name plus ".pdf", its pages, and the expected total; currency and ISO date
  // default to nullopt.
  auto add = [&](std::string name, std::vector<PdfPage> pages, std::optional<double> total,
                 std::optional<std::string> currency = std::nullopt,
                 std::optional<std::string> date = std::nullopt) {
    set.push_back(
        {std::move(name) + ".pdf", std::move(pages), total, std::move(currency), std::move(date)});
  };

  // Other "TOTAL" rows (savings, items sold) and a larger CASH amount sit around the real total.
  // 27.90 + 1.12 = 29.02. The month-first date maps to 2025-01-15.
  add("grocery_till",
      {ReceiptPage(kRollWidth, 600, "Courier", 8, 150)
           .line("FRESH MART #0412")
           .line("1200 Oak Avenue")
           .line("01/15/2025 14:32")
           .gap()
           .line("BANANAS 2.1 LB", "1.24")
           .line("WHOLE MILK 1 GAL", "4.19")
           .line("SOURDOUGH LOAF", "5.49")
           .line("EGGS LARGE 12", "3.99")
           .line("COFFEE BEANS", "12.99")
           .line("SUBTOTAL", "27.90")
           .line("TAX", "1.12")
           .line("TOTAL", "29.02", "Courier-Bold")
           .line("CASH", "40.00")
           .line("CHANGE", "10.98")
           .line("TOTAL SAVINGS", "2.10")
           .line("TOTAL ITEMS SOLD 5")
           .page()},
      29.02, std::nullopt, "2025-01-15");
  // The accents and € are in WinAnsi, so they print. € appears in the label, and 7.00 + 2.40 +
  // 2.60 = 12.00. The day-first 03/02 maps to 2025-02-03.
  add("cafe_euro",
      {ReceiptPage(298, 420, "Helvetica", 9, 220)
           .line("Café Lumière, Lyon")
           .line("Le 03/02/2025 à 09:41")
           .line("2 Cappuccino", "7.00 €")
           .line("1 Croissant", "2.40 €")
           .line("1 Tarte", "2.60 €")
           .line("Total €", "12.00")
           .line("Merci de votre visite")
           .page()},
      12.00, "€", "2025-02-03");
  // The total is worded "Amount Due:" and the date is spelled out. 68.50 + 5.82 + 5.60 = 79.92.
  add("restaurant_amount_due",
      {ReceiptPage(kLetterWidth, kLetterHeight, "Times-Roman", 11, 420)
           .line("The Harbor Grill")
           .line("Table 12   Server: Dana   March 3, 2025")
           .gap()
           .line("Grilled salmon", "$28.00")
           .line("Ribeye", "$34.50")
           .line("House salad", "$6.00")
           .line("Subtotal", "$68.50")
           .line("Tax", "$5.82")
           .line("Gratuity 8%", "$5.60")
           .line("Amount Due:", "$79.92", "Times-Bold")
           .page()},
      79.92, "$", "2025-03-03");
  // The due date precedes the invoice date on the same row; the expected date is the invoice date.
  // It also uses thousands separators: 1,149.00 + 85.56 = 1,234.56.
  add("electronics_invoice",
      {ReceiptPage(kA4Width, kA4Height, "Helvetica", 10, 430)
           .line("VOLT ELECTRONICS LTD", "", "Helvetica-Bold")
           .line("Invoice INV-2025-0117")
           .line("Due date: 2025-02-16   Invoice date: 2025-01-17")
           .gap()
           .line("Laptop 14\" 16GB", "$1,049.00")
           .line("USB-C Dock", "$100.00")
           .line("Subtotal:", "$1,149.00")
           .line("Sales Tax (7.45%):", "$85.56")
           .line("Total:", "$1,234.56", "Helvetica-Bold")
           .page()},
      1234.56, "$", "2025-01-17");
  // Day-first 12/04 maps to 2025-04-12. The card payment repeats the total, and the VAT amount is
  // smaller. 8.99 + 4.50 + 2.95 + 6.96 = 23.40.
  add("uk_high_street",
      {ReceiptPage(kRollWidth, 500, "Helvetica", 8, 160)
           .line("BOOKS & CO")
           .line("12/04/2025  11:02")
           .line("Paperback novel", "£8.99")
           .line("Notebook", "£4.50")
           .line("Greeting card", "£2.95")
           .line("Pens x3", "£6.96")
           .line("TOTAL", "£23.40", "Helvetica-Bold")
           .line("Card payment", "£23.40")
           .line("VAT included", "£3.90")
           .page()},
      23.40, "£", "2025-04-12");
  // Only the "Balance Due" row carries the $ sign. The issue date is expected, not "Due in 30
  // days".
  add("unpaid_invoice",
      {ReceiptPage(kLetterWidth, kLetterHeight, "Helvetica", 10, 450)
           .line("Greenleaf Landscaping")
           .line("Invoice #5531   Issued 3 Feb 2025   Due in 30 days")
           .gap()
           .line("Lawn care, May", "300.00")
           .line("Hedge trimming", "120.00")
           .line("Subtotal", "420.00")
           .line("Sales tax", "30.00")
           .line("Balance Due:", "$450.00", "Helvetica-Bold")
           .page()},
      450.00, "$", "2025-02-03");
  // Balance Due is $0.00, but the expected total is 1200. No date is expected.
  add("paid_invoice",
      {ReceiptPage(kLetterWidth, kLetterHeight, "Times-Roman", 10, 450)
           .line("Northwind Consulting")
           .line("Invoice 2025-044")
           .gap()
           .line("Workshop, 2 days", "$1,200.00")
           .line("Total:", "$1,200.00")
           .line("Amount Paid:", "$1,200.00")
           .line("Balance Due:", "$0.00")
           .page()},
      1200.00, "$");
  // Yen amounts have no decimals: 980 + 300 = 1,280.
  add("tokyo_ramen",
      {ReceiptPage(kRollWidth, 400, "Helvetica", 9, 150)
           .line("Ramen Kaze, Shibuya")
           .line("2025/01/20 19:05")
           .line("Tonkotsu ramen", "¥980")
           .line("Gyoza", "¥300")
           .line("Total", "¥1,280", "Helvetica-Bold")
           .page()},
      1280, "¥", "2025-01-20");
  {
    // Fourteen 15.00 rows fill the first page, so the total appears only on page two: 210.00 +
    // 35.10 = 245.10. No currency or date is expected.
    ReceiptPage first(kA4Width, kA4Height, "Helvetica", 10, 430);
    // A date whose day and month could be either way round, and no currency to tell.
    first.line("HARDWARE DEPOT").line("Order 88213   05/06/2025").gap();
    for (int i = 1; i <= 14; ++i) first.line(fmt::format("Item {:02d} fasteners", i), "15.00");
    ReceiptPage second(kA4Width, kA4Height, "Helvetica", 10, 430);
    second.line("Order 88213, page 2")
        .line("Subtotal", "210.00")
        .line("Tax", "35.10")
        .line("Total", "245.10", "Helvetica-Bold");
    add("total_on_page_two", {first.page(), second.page()}, 245.10);
  }
  // The currency code precedes the amount, and the expected date is the start of the period.
  add("software_payable",
      {ReceiptPage(kA4Width, kA4Height, "Helvetica", 10, 400)
           .line("CloudDesk Inc. - Annual plan")
           .line("Seats: 5   Period: 01 Jan 2025 - 31 Dec 2025")
           .line("Total Payable:", "USD 310.00", "Helvetica-Bold")
           .page()},
      310.00, "USD", "2025-01-01");
  // AMOUNT TENDERED is larger than the total. 13.50 + 1.19 = 14.69.
  add("deli_tendered",
      {ReceiptPage(kRollWidth, 500, "Courier", 8, 150)
           .line("CORNER DELI")
           .line("TURKEY CLUB", "9.50")
           .line("SODA", "2.25")
           .line("CHIPS", "1.75")
           .line("SUBTOTAL", "13.50")
           .line("TAX", "1.19")
           .line("TOTAL DUE", "14.69", "Courier-Bold")
           .line("AMOUNT TENDERED", "20.00")
           .line("CHANGE", "5.31")
           .page()},
      14.69);
  // The total is labelled only "AMOUNT", and nearby rows hold three-decimal figures.
  add("fuel_station",
      {ReceiptPage(kRollWidth, 500, "Courier", 8, 140)
           .line("QUICKFUEL 221")
           .line("PUMP 04  REGULAR")
           .line("GALLONS", "10.512")
           .line("PRICE/GAL", "$3.899")
           .line("FUEL SALE")
           .line("AMOUNT", "$40.99", "Courier-Bold")
           .page()},
      40.99, "$");
  // The code comes after the amount, and the date is in dotted form. 64.80 + 22.50 = 87.30.
  add("bistro_code_after",
      {ReceiptPage(298, 420, "Times-Roman", 10, 200)
           .line("Bistro Amsel, Berlin, 15.03.2025")
           .line("Menu du jour", "64.80 EUR")
           .line("Wine", "22.50 EUR")
           .line("Total:", "87.30 EUR", "Times-Bold")
           .page()},
      87.30, "EUR", "2025-03-15");
  // Net and VAT rows precede the gross total, and the expected date is the arrival date.
  add("hotel_vat",
      {ReceiptPage(kA4Width, kA4Height, "Helvetica", 10, 430)
           .line("Hotel Riverside")
           .line("Arrival 02.03.2025   Departure 03.03.2025")
           .line("Room 214, 1 night", "€100.00")
           .line("Net total", "€100.00")
           .line("VAT 20%", "€20.00")
           .line("Total incl. VAT", "€120.00", "Helvetica-Bold")
           .page()},
      120.00, "€", "2025-03-02");
  // Leader dots join the label and the total in one run, with no amount column. 8.75 + 3.75 =
  // 12.50.
  add("pharmacy_leaders",
      {ReceiptPage(kRollWidth, 400, "Courier", 8, 150)
           .line("WELLNESS PHARMACY")
           .line("VITAMIN D3 ........", "8.75")
           .line("BANDAGES ..........", "3.75")
           .line("TOTAL...........12.50", "", "Courier-Bold")
           .page()},
      12.50);
  // Total Charges and Balance Due both show 1,045.20, and the expected date is the departure date.
  add("hotel_folio",
      {ReceiptPage(kA4Width, kA4Height, "Times-Roman", 10, 430)
           .line("The Grand Albion, London")
           .line("Departure: 14 March 2025")
           .line("Accommodation 3 nights", "£870.00")
           .line("Restaurant", "£175.20")
           .line("Total Charges", "£1,045.20")
           .line("Balance Due", "£1,045.20", "Times-Bold")
           .page()},
      1045.20, "£", "2025-03-14");
  // A single row with a whole-number total and no currency.
  add("market_stall",
      {ReceiptPage(kRollWidth, 300, "Helvetica-Bold", 12, 150).line("TOTAL 45").page()}, 45);
  // The "C$" prefix, with two tax rows: 49.99 + 2.50 + 4.29 = 56.78.
  add("outdoor_store_cad",
      {ReceiptPage(kRollWidth, 500, "Helvetica", 8, 150)
           .line("TRAILHEAD OUTFITTERS")
           .line("2025-02-11")
           .line("Rain jacket", "49.99")
           .line("GST 5%", "2.50")
           .line("PST 7%", "4.29")
           .line("TOTAL", "C$56.78", "Helvetica-Bold")
           .page()},
      56.78, "C$", "2025-02-11");
  // A digit appears inside the total's label; 6.00 + 21.00 = 27.00.
  add("bakery_items_note",
      {ReceiptPage(kRollWidth, 400, "Helvetica", 8, 150)
           .line("Le Petit Four")
           .line("Baguette x2", "$6.00")
           .line("Eclair x3", "$21.00")
           .line("Total (5 items):", "$27.00", "Helvetica-Bold")
           .page()},
      27.00, "$");
  // The total is worded only as "Sum".
  add("bookshop_sum",
      {ReceiptPage(kLetterWidth, kLetterHeight, "Times-Roman", 11, 400)
           .line("Summary of your purchase")
           .line("Atlas of Rivers", "19.99")
           .line("Sum", "19.99")
           .page()},
      19.99);
  // No amount at all, so no total is expected.
  add("order_confirmation_no_total",
      {ReceiptPage(kA4Width, kA4Height, "Helvetica", 10, 400)
           .line("Thank you for your order!")
           .line("Your parcel ships within 2 working days.")
           .line("Summary of charges follows by e-mail.")
           .page()},
      std::nullopt);
  return set;
}

// The font cycles with number % 3. The height grows 14 points per item, so the last 12-point row
// stays above the bottom edge. Prices are whole cents from 150 to 1999, and tax is 8% with integer
// division. For number 1 and one item: BAGEL at 187 cents, tax 14, and an odd number gives
// "$2.01", with *total = 2.01. `total` must be non-null.
PdfPage generated_receipt(int number, int items, double* total) {
  static const char* const kFonts[] = {"Courier", "Helvetica", "Times-Roman"};
  static const char* const kNames[] = {"COFFEE", "BAGEL", "SALAD", "SOUP", "JUICE", "MUFFIN"};
  const std::string font = kFonts[number % 3];
  ReceiptPage page(kRollWidth, 140 + 14.0 * items, font, 8, 150);
  page.line(fmt::format("STORE {:04d}", number % 10000)).line(fmt::format("RECEIPT #{}", number));
  long cents = 0;
  for (int i = 0; i < items; ++i) {
    long price = 150 + (number * 37 + i * 101) % 1850;
    cents += price;
    page.line(kNames[(number + i) % 6], fmt::format("{}.{:02d}", price / 100, price % 100));
  }
  long tax = cents * 8 / 100;
  page.line("SUBTOTAL", fmt::format("{}.{:02d}", cents / 100, cents % 100))
      .line("TAX", fmt::format("{}.{:02d}", tax / 100, tax % 100));
  cents += tax;
  std::string amount = fmt::format("{}.{:02d}", cents / 100, cents % 100);
  page.line("TOTAL", number % 2 ? "$" + amount : amount);
  *total = static_cast<double>(cents) / 100;
  return page.page();
}

}  // namespace pavix::testing
