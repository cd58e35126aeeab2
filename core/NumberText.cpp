/*
 * Converts text to numbers and back with from_chars and to_chars, which ignore the locale, so the
 * decimal sign is a point everywhere. A parser accepts its text only if the whole of it is used
 * up, and otherwise fails through NotA, which quotes the text as it was passed in.
 */
#include "core/NumberText.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/Error.h"

namespace pixolet {
namespace {

[[noreturn]] void NotA(std::string_view kind, std::string_view text) {
  throw TError("'" + std::string(text) + "' is not a valid " + std::string(kind));
}

// from_chars takes no plus sign; a second sign after it must still fail.
std::string_view DropPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

// "-0", "-0.00": the sign of a zero says nothing to the reader.
std::string UnsignedZero(std::string_view text) {
  // "-0.00" loses its sign, while "-0.05" keeps it because of the 5.
  if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string_view::npos)
    text.remove_prefix(1);
  return std::string(text);
}

}  // namespace

double ParseNumber(std::string_view text) {
  std::string_view digits = text;
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  digits = DropPlus(digits);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars also reads "inf" and "nan", hence the test for a finite value; the test of end
  // refuses "12abc".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
    NotA("number", text);
  return value;
}

float ParseFloat(std::string_view text) {
  const double value = ParseNumber(text);
  // Checked before the cast, since converting a double beyond float's range is undefined; 1e39 is
  // refused here.
  if (std::fabs(value) > FLT_MAX) NotA("number", text);
  return static_cast<float>(value);
}

int ParseWholeNumber(std::string_view text) {
  // Spaces are not stripped as in ParseNumber, so " 7" fails.
  const std::string_view digits = DropPlus(text);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    NotA("whole number", text);
  return value;
}

std::string GeneralNumberText(double value) {
  std::array<char, 32> text{};
  // 15 digits, a sign, a point and an exponent such as e-308 take 22 characters at most, so 32
  // suffice.
  const char* const end = std::to_chars(text.begin(), text.end(), value, std::chars_format::general, 15).ptr;
  return UnsignedZero({text.begin(), end});
}

std::string FixedNumberText(double value, int decimals) {
  PIXOLET_ASSERT(decimals >= 0);
  // Room for every integer digit of the largest double, a sign, "." and the decimals.
  std::vector<char> text(330 + static_cast<std::size_t>(decimals));
  const char* const end =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals).ptr;
  return UnsignedZero({text.data(), end});
}

}  // namespace pixolet
