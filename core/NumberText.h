#pragma once

#include <string>
#include <string_view>

// Numbers as text, with "." as the decimal point whatever the user's locale.
namespace pixolet {

// The number a text spells: optional spaces around, an optional sign, digits
// with at most one ".", an optional exponent. Throws TError "'1.2.3' is not a
// valid number" for anything else, infinities and out-of-range numbers included.
double ParseNumber(std::string_view text);

// ParseNumber for a 32-bit float: beyond the float's range is no valid number either.
float ParseFloat(std::string_view text);

// A whole number that fits an int: an optional sign and decimal digits, nothing
// else. Throws TError "'5.6' is not a valid whole number" for anything else.
int ParseWholeNumber(std::string_view text);

// The shortest form with up to 15 significant digits: "0", "12.5",
// "0.100000001490116"; an exponent only for very large or small numbers.
std::string GeneralNumberText(double value);

// Exactly `decimals` decimals (0 or more), rounded to nearest, ties to even;
// a zero is never signed.
std::string FixedNumberText(double value, int decimals);

}  // namespace pixolet
