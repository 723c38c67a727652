#pragma once

// The text the Jet reader sends for each kind of value, from the value's
// bytes as the file stores them (little-endian). Kept apart from the page
// walk and libmdb so that every type's text can be checked byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace JetValueText {

// The bytes of a Decimal: a sign byte, then a 128-bit magnitude.
constexpr int numericBytes = 17;

// Little-endian whole numbers as Jet stores them; the page walk reads its
// offsets and counts with the same two.
std::uint16_t u16(const unsigned char *p);
std::uint32_t u32(const unsigned char *p);

// Yes/No lives in the row's null bit, not in bytes of its own.
std::string boolValue(bool set);
std::string byteValue(const unsigned char *p);    // 1 byte
std::string integerValue(const unsigned char *p); // 2 bytes
std::string longValue(const unsigned char *p);    // 4 bytes
// 4 and 8 bytes; nothing for NaN and infinity, which Access cannot store:
// found in a file, they come of damage to the exponent's bits.
std::optional<std::string> floatValue(const unsigned char *p);
std::optional<std::string> doubleValue(const unsigned char *p);
std::string currencyValue(const unsigned char *p); // 8 bytes
// numericBytes bytes; scale is the number of digits after the point.
std::string numericValue(const unsigned char *p, int scale);
// 8 bytes; nothing when the number is no date of the years 1 to 9999.
std::optional<std::string> dateValue(const unsigned char *p);
std::string guidValue(const unsigned char *p); // 16 bytes
// Text and memo, in either of Jet's two encodings.
std::string textValue(const unsigned char *p, std::size_t size);
std::string hexValue(const unsigned char *p, std::size_t size);

} // namespace JetValueText
