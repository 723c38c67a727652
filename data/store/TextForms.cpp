/*
 * Builds, once per process, a table from code point to the single character it folds to, where
 * zero means the character keeps its form. OpenCC's Traditional-to-Simplified answers fill it
 * first, then the NFKC forms of the full-width block and the ideographic space. variantOf looks up
 * one character; fold walks UTF-8 text, swaps each decoded character that has an entry, copies all
 * else byte for byte, and hands the result to JetText::caseFold.
 */
#include "data/store/TextForms.h"

#include "data/store/JetFunctions.h"

#include <QString>

#include <opencc.h>

#include <memory>
#include <vector>

namespace {

// The characters the table covers: the CJK blocks OpenCC knows, the
// compatibility ideographs, and the half-width and full-width forms.
constexpr char32_t tableEnd = 0x32000;

// Picks one to four bytes by the size of c; for example 0x4E2D takes the three-byte branch and
// gives E4 B8 AD.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The single character of a UTF-8 text, or 0 when it holds another number.
char32_t onlyCharacter(std::string_view text)
{
    char32_t c = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const int len = text.empty() ? 0 : JetText::decodeUtf8(s, text.size(), c);
    return len != 0 && size_t(len) == text.size() ? c : 0;
}

void addTraditional(std::vector<char32_t> &table)
{
    std::vector<char32_t> asked;
    std::string input;
    // Only the ranges the table covers are sent; asked keeps them in input order so each line of
    // the answer pairs with one entry.
    for (char32_t c = 0x3400; c < tableEnd; ++c) {
        if ((c >= 0xA000 && c < 0xF900) || (c >= 0xFB00 && c < 0x20000))
            continue;
        asked.push_back(c);
        appendUtf8(input, c);
        // One character a line: no phrase spans a line break.
        input += '\n';
    }
    const opencc_t converter = opencc_open("t2s.json");
    // opencc_open reports a failure as the handle -1 rather than null.
    if (converter == reinterpret_cast<opencc_t>(-1))
        return; // Without OpenCC's tables only the widths fold.
    char *converted = opencc_convert_utf8(converter, input.data(), input.size());
    opencc_close(converter);
    if (!converted)
        return;
    // OpenCC's own free function releases the converted text on every return below.
    const std::unique_ptr<char, void (*)(char *)> owner(converted, opencc_convert_utf8_free);
    std::string_view rest(converted);
    for (const char32_t c : asked) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return;
        const char32_t simplified = onlyCharacter(rest.substr(0, end));
        // A line that comes back empty, as several characters, or unchanged leaves the entry at
        // zero.
        if (simplified != 0 && simplified != c)
            table[c] = simplified;
        rest.remove_prefix(end + 1);
    }
}

void addWidths(std::vector<char32_t> &table)
{
    const auto add = [&table](char32_t c) {
        const QString narrow =
            QString(QChar(char16_t(c))).normalized(QString::NormalizationForm_KC);
        // Kept only when NFKC yields one UTF-16 unit other than c, e.g. U+FF21 to 'A' and U+3000
        // to a plain space; these code points lie outside addTraditional's ranges, so the two
        // never write the same entry.
        if (narrow.size() == 1 && narrow[0].unicode() != c)
            table[c] = narrow[0].unicode();
    };
    add(0x3000);
    for (char32_t c = 0xFF01; c <= 0xFFEE; ++c)
        add(c);
}

const std::vector<char32_t> &variants()
{
    // A function-local static is initialised once even under concurrent first calls, so every
    // caller sees the finished table.
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> made(tableEnd, 0);
        addTraditional(made);
        addWidths(made);
        return made;
    }();
    return table;
}

} // namespace

char32_t TextForms::variantOf(char32_t c)
{
    const std::vector<char32_t> &table = variants();
    return c < table.size() && table[c] ? table[c] : c;
}

void TextForms::fold(std::string_view utf8, bool foldVariants, std::string &out)
{
    if (!foldVariants)
        return JetText::caseFold(utf8, out);
    const std::vector<char32_t> &table = variants();
    // thread_local: the buffer keeps its capacity between calls on one thread and is never shared
    // between threads.
    thread_local std::string mapped;
    mapped.clear();
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            mapped += char(s[i++]);
            continue;
        }
        char32_t c;
        const int len = JetText::decodeUtf8(s + i, n - i, c);
        if (len == 0) {
            mapped += char(s[i++]);
            continue;
        }
        if (c < table.size() && table[c])
            appendUtf8(mapped, table[c]);
        else
            mapped.append(utf8.substr(i, size_t(len)));
        i += size_t(len);
    }
    JetText::caseFold(mapped, out);
}
