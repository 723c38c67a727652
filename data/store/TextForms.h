#pragma once

#include <string>
#include <string_view>

// The forms of a character that the search takes as one when asked to
// (繁简通搜): a Traditional character as its Simplified form, a full-width
// letter, digit or sign as its half-width one. One table made once per
// process, character by character, so that a part of a text folds to the
// same part of the folded text.
//
// The characters come from OpenCC's t2s (TSCharacters, the standard
// Traditional set): tw2s and hk2s add only a handful of regional variants
// and also turn a few Simplified characters into others (抬 into 擡, 么 into
// 幺), which would join texts that differ. Only single characters are
// taken, never phrases: a phrase's conversion depends on its neighbours
// (乾隆 against 乾燥), so a needle and the text around it could fold apart.
// The widths are Unicode's compatibility forms (NFKC) of the half-width and
// full-width block and of the ideographic space.
namespace TextForms {

// Text as a filter compares it: with variants, every character in its
// folded form; then letter case folded as LIKE folds it (JetText::caseFold).
// Text that is not UTF-8 keeps its bytes.
void fold(std::string_view utf8, bool variants, std::string &out);

// The folded form of one character (itself when it has none).
char32_t variantOf(char32_t c);

} // namespace TextForms
