// How values look in messages and previews: True/False/None, floats as their shortest
// round-trip text ("85.0", "1e-05"), lists as ['a', 'b'] and objects as {'k': 1}.
#pragma once

#include <string>

#include "util/json_fwd.hpp"

namespace pavix {

// Shortest text that reads back as the same double, in the usual scientific/fixed choice:
// exponent form below 1e-4 and from 1e16 on, otherwise fixed with at least one decimal.
std::string float_text(double value);

// A value as a message shows it: text as it is, everything else as `repr_form`.
std::string display_form(const Json& value);

// A value inside a list or object: text quoted (single quotes unless the text holds a single
// quote and no double quote), with backslash escapes for quotes and control characters.
std::string repr_form(const Json& value);

}  // namespace pavix
