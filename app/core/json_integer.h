#pragma once

#include "core/json.h"

#include <optional>

// The integer a JSON number holds: an integer that fits 64 bits, or a whole real up
// to 2^53 (3, 3.0; not 3.5, 1e308, 2^64 or 1e18 written as a real); nullopt for
// anything else. Integers from outside input are read through here: converting an
// out-of-range real is undefined.
std::optional<qint64> integerOf(const Json &value);
