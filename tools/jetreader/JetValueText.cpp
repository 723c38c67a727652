#include "tools/jetreader/JetValueText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

// Single, Double and Date/Time are copied from the file's bytes as they are.
static_assert(std::endian::native == std::endian::little, "Jet files are little-endian");

namespace JetValueText {

namespace {

constexpr std::uint8_t numericNegative = 0x80;
constexpr int currencyScale = 4;
// Dates: days since 1899-12-30, the fraction the time of day whatever the sign.
constexpr int secondsPerDay = 86400;
constexpr int firstYear = 1;
constexpr int lastYear = 9999;

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// UTF-16 code units to UTF-8. Surrogate pairs become one character (libmdb
// reads UCS-2 and loses them); a lone surrogate, which no text holds, becomes
// U+FFFD. The text ends at U+0000, as everywhere in the program.
std::string utf16ToUtf8(const std::u16string &units)
{
    std::string text;
    text.reserve(units.size() * 3);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            appendUtf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) +
                                 (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(text, 0xFFFD);
        } else {
            appendUtf8(text, unit);
        }
    }
    return text;
}

// The shortest text that reads back as the same number (a float's own
// shortest form, not that of the double it widens to), written out in full
// without an exponent: the shortest digits, then zeros to the point.
template<typename Real> std::optional<std::string> realValue(const unsigned char *p)
{
    Real value;
    std::memcpy(&value, p, sizeof value);
    if (!std::isfinite(value))
        return std::nullopt;
    std::array<char, 64> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    const std::string_view text(buffer.data(), std::size_t(result.ptr - buffer.data()));
    const std::size_t e = text.find('e');
    std::string sign, digits;
    for (const char c : text.substr(0, e)) {
        if (c == '-')
            sign = "-";
        else if (c != '.')
            digits += c;
    }
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int before = exponent + 1; // digits before the point
    if (before <= 0)
        return sign + "0." + std::string(std::size_t(-before), '0') + digits;
    if (std::size_t(before) >= digits.size())
        return sign + digits + std::string(std::size_t(before) - digits.size(), '0');
    return sign + digits.substr(0, std::size_t(before)) + '.' + digits.substr(std::size_t(before));
}

// A whole number written with `scale` digits after the point. The
// magnitude is 128 bits as four 32-bit words, the most significant first,
// divided down by 10^9 so that every step fits in 64 bits.
std::string scaledValue(bool negative, std::array<std::uint32_t, 4> magnitude, int scale)
{
    constexpr std::uint32_t chunk = 1000000000;
    constexpr std::size_t chunkDigits = 9;
    const auto isZero = [&magnitude] {
        return std::all_of(magnitude.begin(), magnitude.end(),
                           [](std::uint32_t word) { return word == 0; });
    };
    std::string digits;
    do {
        std::uint64_t remainder = 0;
        for (std::uint32_t &word : magnitude) {
            const std::uint64_t part = remainder << 32 | word;
            word = std::uint32_t(part / chunk);
            remainder = part % chunk;
        }
        std::string piece = std::to_string(remainder);
        if (!isZero())
            piece.insert(0, chunkDigits - piece.size(), '0');
        digits.insert(0, piece);
    } while (!isZero());
    if (int(digits.size()) <= scale)
        digits.insert(0, std::size_t(scale + 1) - digits.size(), '0');
    if (scale > 0)
        digits.insert(digits.size() - std::size_t(scale), 1, '.');
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return negative && !zero ? '-' + digits : digits;
}

// The day count of a proleptic Gregorian date, 1970-01-01 being 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

} // namespace

std::uint16_t u16(const unsigned char *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t u32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Text and memo: UTF-16LE, or "compressed": FF FE, then one byte a
// character, a zero byte switching to two bytes a character and back.
std::string textValue(const unsigned char *p, std::size_t size)
{
    std::u16string units;
    units.reserve(size);
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        std::size_t i = 2;
        while (i < size) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                units.push_back(p[i]);
                ++i;
            } else if (i + 1 < size) {
                units.push_back(char16_t(u16(p + i)));
                i += 2;
            } else {
                break;
            }
        }
    } else {
        for (std::size_t i = 0; i + 1 < size; i += 2)
            units.push_back(char16_t(u16(p + i)));
    }
    return utf16ToUtf8(units);
}

std::string hexValue(const unsigned char *p, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[p[i] >> 4];
        hex += digits[p[i] & 15];
    }
    return hex;
}

std::string boolValue(bool set)
{
    return set ? "1" : "0";
}

std::string byteValue(const unsigned char *p)
{
    return std::to_string(unsigned(p[0]));
}

std::string integerValue(const unsigned char *p)
{
    return std::to_string(std::int16_t(u16(p)));
}

std::string longValue(const unsigned char *p)
{
    return std::to_string(std::int32_t(u32(p)));
}

std::optional<std::string> floatValue(const unsigned char *p)
{
    return realValue<float>(p);
}

std::optional<std::string> doubleValue(const unsigned char *p)
{
    return realValue<double>(p);
}

// Currency: a 64-bit count of ten-thousandths.
std::string currencyValue(const unsigned char *p)
{
    const auto value = std::int64_t(std::uint64_t(u32(p)) | std::uint64_t(u32(p + 4)) << 32);
    const std::uint64_t magnitude = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
    return scaledValue(value < 0, {0, 0, std::uint32_t(magnitude >> 32), std::uint32_t(magnitude)},
                       currencyScale);
}

// Decimal: a sign byte, then a 128-bit magnitude as four 32-bit
// little-endian words, the most significant first.
std::string numericValue(const unsigned char *p, int scale)
{
    std::array<std::uint32_t, 4> magnitude;
    for (std::size_t word = 0; word < magnitude.size(); ++word)
        magnitude[word] = u32(p + 1 + 4 * word);
    return scaledValue((p[0] & numericNegative) != 0, magnitude, scale);
}

// Date/time as "YYYY-MM-DD HH:MM:SS". The integer part counts days from
// 1899-12-30, backwards too; the fraction is the time of day even for a
// negative number. Fractions of a second are rounded, into the next day
// if need be, so the text is always a valid date and time; the last second
// of 9999-12-31 is rounded down, having no next day. A number that is no
// date of the years 1 to 9999 has no text.
std::optional<std::string> dateValue(const unsigned char *p)
{
    double value;
    std::memcpy(&value, p, sizeof value);
    static const std::int64_t epoch = daysFromCivil(1899, 12, 30);
    static const double lowest = double(daysFromCivil(firstYear, 1, 1) - epoch) - 1;
    static const double highest = double(daysFromCivil(lastYear + 1, 1, 1) - epoch) + 1;
    if (!std::isfinite(value) || value <= lowest || value >= highest)
        return std::nullopt;
    const double whole = std::trunc(value);
    std::int64_t day = std::int64_t(whole);
    auto seconds = std::int64_t(std::llround(std::fabs(value - whole) * secondsPerDay));
    static const std::int64_t lastDay = daysFromCivil(lastYear, 12, 31) - epoch;
    if (seconds >= secondsPerDay) {
        if (day == lastDay) {
            seconds = secondsPerDay - 1;
        } else {
            ++day;
            seconds -= secondsPerDay;
        }
    }
    std::int64_t year;
    unsigned month, dayOfMonth;
    civilFromDays(epoch + day, year, month, dayOfMonth);
    if (year < firstYear || year > lastYear)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(year), month, dayOfMonth,
                  int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return text;
}

// A GUID as {8-4-4-4-12}: three little-endian groups, then eight bytes as stored.
std::string guidValue(const unsigned char *p)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", u32(p),
                  unsigned(u16(p + 4)), unsigned(u16(p + 6)), p[8], p[9], p[10], p[11], p[12],
                  p[13], p[14], p[15]);
    return text;
}

} // namespace JetValueText
