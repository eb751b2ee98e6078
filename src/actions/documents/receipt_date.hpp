// The date a receipt shows, read from its text: numeric dates (2025-01-15, 15/01/2025,
// 01/15/25, 15.01.2025) and dates with the month written out in English, French, German or
// Spanish (15 January 2025, Jan 15, 2025, 15-Jan-2025, 1er mars 2025, 15. März 2025).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavix {

// The receipt's date as "YYYY-MM-DD": the first date the text shows, passing over dates that
// follow words such as "due" or "expires" when another one is there. A numeric date whose day
// and month could be either way round is read as the other numeric dates of the text show (a
// value above 12), else in the order of the country of `currency` (the currency found on the
// receipt; empty when none): month first for the US dollar, day first for the euro, the pound,
// the rupee and most others. Nothing when the text shows no date or its order stays open.
std::optional<std::string> receipt_date(std::string_view text, std::string_view currency);

}  // namespace pavix
