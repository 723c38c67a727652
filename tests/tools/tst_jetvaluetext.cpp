// The Jet reader's text of every kind of value, from the bytes a file
// stores. The program compares these texts with what it shows and exports,
// so a changed digit, a lost character or a 24:00:00 is a wrong answer.

#include "tools/jetreader/JetValueText.h"

#include <QByteArray>
#include <QTest>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// stored() copies the host's bytes as they lie in memory, so every case matches the file's
// little-endian layout only on a little-endian host; a big-endian build stops here instead of
// testing byte-swapped values.
static_assert(std::endian::native == std::endian::little, "the cases are written little-endian");

namespace {

// A value's bytes as the file stores them.
template<typename T> QByteArray stored(T value)
{
    // Qt::Uninitialized skips zero-filling, since the memcpy below writes all sizeof value bytes;
    // stored(qint16(-1)) gives the two bytes FF FF.
    QByteArray bytes(sizeof value, Qt::Uninitialized);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A Decimal: the sign byte, then the magnitude's four 32-bit words, the
// most significant first, each little-endian.
QByteArray decimal(bool negative, quint32 w3, quint32 w2, quint32 w1, quint32 w0)
{
    // Only the top bit of the first byte carries the sign and the magnitude never does, so
    // decimal(true, 0, 0, 0, 0) is a negative zero, which one of the rows below uses.
    QByteArray bytes(1, char(negative ? 0x80 : 0));
    // The words go in w3 first, and stored() writes each one low byte first, so the array is 1 + 4
    // × 4 = 17 bytes.
    for (const quint32 word : {w3, w2, w1, w0})
        bytes += stored(word);
    // The assert stops a row whose length differs from what numericValue reads, which would
    // otherwise read past the array or leave bytes unread.
    Q_ASSERT(bytes.size() == JetValueText::numericBytes);
    return bytes;
}

// A Date/Time: days since 1899-12-30, and the time of day as the fraction,
// which a date before 1899-12-30 carries with the days' sign.
double dateTime(int days, double seconds)
{
    // There are 86400 seconds in a day, so 6 hours (21600 s) is the fraction 0.25.
    const double fraction = seconds / 86400;
    // For negative days the fraction is subtracted, so dateTime(-36338, 21600) is -36338.25. The
    // reader must read that as day -36338 at 06:00, not as day -36339 at 18:00. Days of 0 always
    // add, so a value such as -0.5 has to be written out directly.
    return days < 0 ? days - fraction : days + fraction;
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    // The reader takes raw unsigned bytes. The pointer is valid only while its QByteArray lives:
    // in dates(), the temporary from stored(value) lasts until the end of the full expression,
    // which includes the dateValue call.
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

QByteArray text(const std::string &value)
{
    // JetValueText returns std::string. Turning it into a QByteArray lets QCOMPARE match it byte
    // for byte, UTF-8 included, against the expected column.
    return QByteArray::fromStdString(value);
}

} // namespace

// Each slot whose name ends in _data fills a table, and QtTest runs the slot of the same name once
// per row, reading the columns with QFETCH.
class TestJetValueText final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeNumbers_data();
    void wholeNumbers();
    void reals_data();
    void reals();
    void currency_data();
    void currency();
    void decimals_data();
    void decimals();
    void dates_data();
    void dates();
    void datesOutsideTheYears_data();
    void datesOutsideTheYears();
    void texts_data();
    void texts();
    void bytes_data();
    void bytes();
};

// Byte, Integer and Long, told apart by their sizes.
void TestJetValueText::wholeNumbers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // A signed reading of this byte would give -1.
    QTest::newRow("byte is unsigned") << stored(quint8(255)) << QByteArray("255");
    QTest::newRow("integer") << stored(qint16(12345)) << QByteArray("12345");
    QTest::newRow("integer is signed") << stored(qint16(-1)) << QByteArray("-1");
    // -32768 has no positive counterpart in 16 bits, which makes it the edge case of sign
    // extension.
    QTest::newRow("integer lowest") << stored(qint16(-32768)) << QByteArray("-32768");
    QTest::newRow("long highest") << stored(qint32(2147483647)) << QByteArray("2147483647");
    // This goes through numeric_limits because the literal -2147483648 is the negation of
    // 2147483648, which does not fit in an int.
    QTest::newRow("long lowest") << stored(std::numeric_limits<qint32>::min())
                                 << QByteArray("-2147483648");
}

void TestJetValueText::wholeNumbers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    // The row's size picks the reader: 1, 2 and 4 bytes go to Byte, Integer and Long. Any other
    // size fails the row rather than passing it silently.
    switch (bytes.size()) {
    case 1:
        QCOMPARE(text(JetValueText::byteValue(bytesOf(bytes))), expected);
        break;
    case 2:
        QCOMPARE(text(JetValueText::integerValue(bytesOf(bytes))), expected);
        break;
    case 4:
        QCOMPARE(text(JetValueText::longValue(bytesOf(bytes))), expected);
        break;
    default:
        QFAIL("no whole number of that size");
    }
}

// Single and Double, told apart by their sizes: the shortest digits that
// read back as the same number, never an exponent.
void TestJetValueText::reals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // A float's own shortest digits, not those of the double it widens to.
    QTest::newRow("single 0.1") << stored(0.1f) << QByteArray("0.1");
    QTest::newRow("single whole") << stored(123.0f) << QByteArray("123");
    QTest::newRow("single negative fraction") << stored(-0.0025f) << QByteArray("-0.0025");
    QTest::newRow("single zeros to the point") << stored(1e10f) << QByteArray("10000000000");
    // The largest float needs only 8 significant digits to read back, 34028235, and zeros fill the
    // rest of the places up to the point instead of an exponent.
    QTest::newRow("single largest")
        << stored(FLT_MAX) << QByteArray("340282350000000000000000000000000000000");
    // Another library writes 1.17549435E-38 here: more digits than needed.
    QTest::newRow("single smallest normal")
        << stored(FLT_MIN) << QByteArray("0." + QByteArray(37, '0') + "11754944");
    // Access cannot store these: found in a file they are damage, no text.
    QTest::newRow("single infinity")
        << stored(-std::numeric_limits<float>::infinity()) << QByteArray();
    // Infinities and NaN expect a null QByteArray, which reals() reads as "no text at all".
    QTest::newRow("single not a number")
        << stored(std::numeric_limits<float>::quiet_NaN()) << QByteArray();
    QTest::newRow("double infinity")
        << stored(std::numeric_limits<double>::infinity()) << QByteArray();
    QTest::newRow("double not a number")
        << stored(std::numeric_limits<double>::quiet_NaN()) << QByteArray();
    QTest::newRow("double 0.1") << stored(0.1) << QByteArray("0.1");
    // 0.1 + 0.2 is not the double nearest 0.3, so its shortest text that reads back needs 17
    // significant digits.
    QTest::newRow("double sum") << stored(0.1 + 0.2) << QByteArray("0.30000000000000004");
    QTest::newRow("double digits both sides")
        << stored(123456789.12345679) << QByteArray("123456789.12345679");
    // The smallest subnormal is about 4.94e-324, and one digit, 5, is enough to read it back: 323
    // zeros after the point, then that digit.
    QTest::newRow("double smallest subnormal") << stored(std::numeric_limits<double>::denorm_min())
                                               << QByteArray("0." + QByteArray(323, '0') + "5");
    // 1e22 is exact in a double and prints as a 1 followed by 22 zeros.
    QTest::newRow("double 1e22") << stored(1e22) << QByteArray("10000000000000000000000");
}

void TestJetValueText::reals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    std::optional<std::string> value;
    switch (bytes.size()) {
    case 4:
        value = JetValueText::floatValue(bytesOf(bytes));
        break;
    case 8:
        value = JetValueText::doubleValue(bytesOf(bytes));
        break;
    default:
        QFAIL("no real of that size");
    }
    // isNull separates QByteArray(), meaning no value, from an empty text, so an infinity must
    // give std::nullopt, not "".
    QCOMPARE(value.has_value(), !expected.isNull());
    if (value)
        QCOMPARE(text(*value), expected);
}

// A 64-bit count of ten-thousandths, always with its four decimals.
void TestJetValueText::currency_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // -15000 ten-thousandths is -1.5, written with all four decimals.
    QTest::newRow("negative") << stored(qint64(-15000)) << QByteArray("-1.5000");
    QTest::newRow("zero") << stored(qint64(0)) << QByteArray("0.0000");
    // The sign stays even when the whole part is 0.
    QTest::newRow("smallest negative") << stored(qint64(-1)) << QByteArray("-0.0001");
    QTest::newRow("above the 32 bits")
        << stored(qint64(123456789012345)) << QByteArray("12345678901.2345");
    // The lowest value's magnitude, 9223372036854775808, is one more than any positive qint64 can
    // hold, so the text splits it as 922337203685477 and 5808.
    QTest::newRow("lowest") << stored(std::numeric_limits<qint64>::min())
                            << QByteArray("-922337203685477.5808");
    QTest::newRow("highest") << stored(std::numeric_limits<qint64>::max())
                             << QByteArray("922337203685477.5807");
}

void TestJetValueText::currency()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(text(JetValueText::currencyValue(bytesOf(bytes))), expected);
}

// Every digit of the 128-bit magnitude, with the scale's digits after the point.
void TestJetValueText::decimals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QByteArray>("expected");
    // Scale 10 puts the point ten digits from the right of the 28-digit magnitude, leaving 18
    // digits before it.
    QTest::newRow("28 digits") << decimal(false, 0, 0x03fd35eb, 0x6d797a91, 0xbe38f34e) << 10
                               << QByteArray("123456789012345678.9012345678");
    QTest::newRow("28 digits negative") << decimal(true, 0, 0x03fd35eb, 0x6d797a91, 0xbe38f34e) << 0
                                        << QByteArray("-1234567890123456789012345678");
    // All 128 bits set is 2^128 − 1, which has 39 digits.
    QTest::newRow("all 128 bits") << decimal(false, ~0u, ~0u, ~0u, ~0u) << 0
                                  << QByteArray("340282366920938463463374607431768211455");
    // Scale 38 of those 39 digits leaves one digit before the point.
    QTest::newRow("all 128 bits, 38 after the point")
        << decimal(false, ~0u, ~0u, ~0u, ~0u) << 38
        << QByteArray("3.40282366920938463463374607431768211455");
    // Zeros inside the number, where the digits are made in groups.
    QTest::newRow("zeros inside") << decimal(false, 0, 0, 0x0de0b6b3, 0xa7640001) << 0
                                  << QByteArray("1000000000000000001");
    // This magnitude fits in the lowest word alone and ends in nine zeros, all of which must be
    // printed.
    QTest::newRow("a billion") << decimal(false, 0, 0, 0, 1000000000) << 0
                               << QByteArray("1000000000");
    QTest::newRow("zero") << decimal(false, 0, 0, 0, 0) << 0 << QByteArray("0");
    // The magnitude has one digit but scale 4 needs four, so zeros are put in front of it and a 0
    // before the point: 0.0005.
    QTest::newRow("leading zeros") << decimal(false, 0, 0, 0, 5) << 4 << QByteArray("0.0005");
    // At scale 28, a magnitude of 1 gives the point, 27 zeros and the 1.
    QTest::newRow("smallest at scale 28")
        << decimal(false, 0, 0, 0, 1) << 28 << QByteArray("0." + QByteArray(27, '0') + "1");
    QTest::newRow("negative") << decimal(true, 0, 0, 0, 15) << 1 << QByteArray("-1.5");
    // The magnitude is zero with the sign bit set; the scale still gives two decimals, and no
    // minus is written.
    QTest::newRow("negative zero has no sign")
        << decimal(true, 0, 0, 0, 0) << 2 << QByteArray("0.00");
}

void TestJetValueText::decimals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, scale);
    QFETCH(QByteArray, expected);
    QCOMPARE(text(JetValueText::numericValue(bytesOf(bytes), scale)), expected);
}

void TestJetValueText::dates_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");
    // Value 0.0 is midnight at the start of 1899-12-30.
    QTest::newRow("day 0") << 0.0 << QByteArray("1899-12-30 00:00:00");
    // The time is 13 × 3600 + 45 × 60 + 30 = 49530 seconds, added as a fraction to day 45351.
    QTest::newRow("leap day") << dateTime(45351, 13 * 3600 + 45 * 60 + 30)
                              << QByteArray("2024-02-29 13:45:30");
    // Before day 0 the fraction is still the time of day, not a step back.
    QTest::newRow("before day 0") << dateTime(-36338, 6 * 3600)
                                  << QByteArray("1800-07-04 06:00:00");
    // -0.5 has a day part of 0 and a fraction of 0.5 with the days' sign, so it is noon of day 0,
    // not the evening before.
    QTest::newRow("noon of day 0 from below") << -0.5 << QByteArray("1899-12-30 12:00:00");
    // Seconds are rounded to the nearest one, not cut: 0.4 s gives :00 and 0.6 s gives :01.
    QTest::newRow("0.4 s rounds down") << dateTime(1, 0.4) << QByteArray("1899-12-31 00:00:00");
    QTest::newRow("0.6 s rounds up") << dateTime(1, 0.6) << QByteArray("1899-12-31 00:00:01");
    // 86399.999 s rounds to 86400, which carries into the next day as 00:00:00 instead of printing
    // 24:00:00.
    QTest::newRow("23:59:59.999 is the next day")
        << dateTime(1, 86399.999) << QByteArray("1900-01-01 00:00:00");
    // Day -2 is 1899-12-28. The value is more negative than -2, yet the rounding still carries
    // forward in time, to 1899-12-29.
    QTest::newRow("23:59:59.999 before day 0")
        << dateTime(-2, 86399.999) << QByteArray("1899-12-29 00:00:00");
    QTest::newRow("last second of year 9999")
        << dateTime(2958465, 86399) << QByteArray("9999-12-31 23:59:59");
    // There is no next day to round into.
    QTest::newRow("23:59:59.6 of 9999-12-31 rounds down")
        << dateTime(2958465, 86399.6) << QByteArray("9999-12-31 23:59:59");
    // .9 of a second on the last day stays at 23:59:59 as well, since rounding up would leave year
    // 9999.
    QTest::newRow("23:59:59.9 of 9999-12-31 rounds down")
        << dateTime(2958465, 86399.9) << QByteArray("9999-12-31 23:59:59");
    // Day -693593 is the first day the reader accepts; one day earlier is year 0 and gives no
    // text.
    QTest::newRow("first day of year 1") << -693593.0 << QByteArray("0001-01-01 00:00:00");
    QTest::newRow("noon of year 1's first day")
        << dateTime(-693593, 43200) << QByteArray("0001-01-01 12:00:00");
}

void TestJetValueText::dates()
{
    QFETCH(double, value);
    QFETCH(QByteArray, expected);
    // The double is stored as its 8 little-endian bytes, exactly as a file holds it.
    const std::optional<std::string> date = JetValueText::dateValue(bytesOf(stored(value)));
    QVERIFY(date.has_value());
    QCOMPARE(text(*date), expected);
}

// The reader reports these as damage rather than write a date no program reads.
void TestJetValueText::datesOutsideTheYears_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("year 10000") << 2958466.0;
    QTest::newRow("year 0") << -693594.0;
    QTest::newRow("far past") << -1e300;
    QTest::newRow("far future") << 1e300;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
}

void TestJetValueText::datesOutsideTheYears()
{
    QFETCH(double, value);
    const std::optional<std::string> date = JetValueText::dateValue(bytesOf(stored(value)));
    // When the reader wrongly returns a date, that text becomes the failure message.
    QVERIFY2(!date, date ? date->c_str() : "");
}

// Text and memo: UTF-16LE, or FF FE and one byte a character, a zero byte
// switching to two bytes a character and back.
void TestJetValueText::texts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // No bytes give an empty text.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("uncompressed") << QByteArray::fromHex("41002d4e") << QByteArray("A\u4e2d");
    QTest::newRow("uncompressed Latin-1") << QByteArray::fromHex("e900") << QByteArray("\u00e9");
    // After FF FE, each byte is one character.
    QTest::newRow("compressed") << QByteArray::fromHex("fffe414243") << QByteArray("ABC");
    QTest::newRow("compressed Latin-1") << QByteArray::fromHex("fffee9") << QByteArray("\u00e9");
    // The zero bytes only switch between one and two bytes a character, and none of them appears
    // in the text.
    QTest::newRow("compressed, then two bytes and back")
        << QByteArray::fromHex("fffe41002d4e0042") << QByteArray("A\u4e2dB");
    // The mark with nothing after it is an empty text.
    QTest::newRow("compressed mark alone") << QByteArray::fromHex("fffe") << QByteArray();
    // The two UTF-16 units join into one 4-byte UTF-8 character.
    QTest::newRow("surrogate pair")
        << QByteArray::fromHex("3dd801de") << QByteArray("\xf0\x9f\x98\x81");
    QTest::newRow("surrogate pair in compressed text")
        << QByteArray::fromHex("fffe41003dd801de") << QByteArray("A\xf0\x9f\x98\x81");
    // A high surrogate that is not followed by a low one becomes the replacement character, and
    // the unit after it is still read.
    QTest::newRow("lone high surrogate") << QByteArray::fromHex("3dd84100")
                                         << QByteArray("\xef\xbf\xbd"
                                                       "A");
    QTest::newRow("lone low surrogate")
        << QByteArray::fromHex("01de") << QByteArray("\xef\xbf\xbd");
    // Reading stops at the first U+0000 unit, so the unit after it is never read.
    QTest::newRow("ends at U+0000") << QByteArray::fromHex("410000004200") << QByteArray("A");
    // Three bytes hold one whole unit, and the half unit left over gives nothing.
    QTest::newRow("odd last byte dropped") << QByteArray::fromHex("410042") << QByteArray("A");
}

void TestJetValueText::texts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    // The size is passed explicitly because the text is not terminated; an empty QByteArray gives
    // 0.
    QCOMPARE(text(JetValueText::textValue(bytesOf(bytes), std::size_t(bytes.size()))), expected);
}

// GUIDs (16 bytes) and binary values, in capitals.
void TestJetValueText::bytes_data()
{
    QTest::addColumn<bool>("guid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // The bytes run 00 to 0F, so the text shows the layout: the first three groups (4, 2 and 2
    // bytes) are reversed, and the last 8 bytes are in their stored order.
    QTest::newRow("GUID groups little-endian")
        << true << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
        << QByteArray("{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    QTest::newRow("GUID") << true << QByteArray::fromHex("40fc296b47ca6710b31d00dd010662da")
                          << QByteArray("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    // Binary keeps byte order, two capital hex digits a byte, leading zeros included.
    QTest::newRow("binary") << false << QByteArray::fromHex("000aff7f") << QByteArray("000AFF7F");
    QTest::newRow("binary empty") << false << QByteArray() << QByteArray();
}

void TestJetValueText::bytes()
{
    QFETCH(bool, guid);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    // guidValue is given no size: every GUID row holds 16 bytes.
    const std::string value =
        guid ? JetValueText::guidValue(bytesOf(bytes))
             : JetValueText::hexValue(bytesOf(bytes), std::size_t(bytes.size()));
    QCOMPARE(text(value), expected);
}

// QTEST_APPLESS_MAIN builds no QApplication, since only plain functions are called here.
QTEST_APPLESS_MAIN(TestJetValueText)
#include "tst_jetvaluetext.moc"
