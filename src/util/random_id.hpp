// Random identifiers: version-4 UUIDs and the hex prefixes cut from them.
#pragma once

#include <cstddef>
#include <string>

namespace pavix {

// A new random version-4 UUID in its lower-case canonical text form.
std::string random_uuid4();

// The first `count` hex digits (at most 8) of a new random version-4 UUID.
std::string random_hex(std::size_t count);

}  // namespace pavix
