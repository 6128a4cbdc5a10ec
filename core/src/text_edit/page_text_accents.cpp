/*
 * Looks up, in one constant table, the single character that a letter and a separately drawn
 * accent make together. Both public functions find the accent's row first; composing then walks
 * that row's letter pairs until the base matches. Nothing is changed or kept between calls.
 */
#include "text_edit/page_text_accents.h"

#include <string_view>

#include "pdf/text_string.h"

namespace quira::text_edit {

namespace {

struct AccentRow {
  char32_t accent;
  std::string_view letters;  // pairs: an ASCII base, then its accented form in UTF-8
};

// Spacing accents (ASCII, Latin-1 and the modifier letters) and every
// ASCII letter that takes them in one character.
constexpr AccentRow kAccents[] = {
    {0x0060, "AÀaàEÈeèIÌiìNǸnǹOÒoòUÙuùWẀwẁYỲyỳ"},
    {0x00B4, "AÁaáCĆcćEÉeéGǴgǵIÍiíKḰkḱLĹlĺNŃnńOÓoóRŔrŕSŚsśUÚuúWẂwẃYÝyýZŹzź"},
    {0x005E, "AÂaâCĈcĉEÊeêGĜgĝHĤhĥIÎiîJĴjĵOÔoôSŜsŝUÛuûWŴwŵYŶyŷZẐzẑ"},
    {0x02C6, "AÂaâCĈcĉEÊeêGĜgĝHĤhĥIÎiîJĴjĵOÔoôSŜsŝUÛuûWŴwŵYŶyŷZẐzẑ"},
    {0x007E, "AÃaãEẼeẽIĨiĩNÑnñOÕoõUŨuũYỸyỹ"},
    {0x02DC, "AÃaãEẼeẽIĨiĩNÑnñOÕoõUŨuũYỸyỹ"},
    {0x00AF, "AĀaāEĒeēGḠgḡIĪiīOŌoōUŪuūYȲyȳ"},
    {0x02D8, "AĂaăEĔeĕGĞgğIĬiĭOŎoŏUŬuŭ"},
    {0x02D9, "AȦaȧCĊcċDḊdḋEĖeėGĠgġHḢhḣIİNṄnṅOȮoȯRṘrṙSṠsṡTṪtṫWẆwẇYẎyẏZŻzż"},
    {0x00A8, "AÄaäEËeëHḦhḧIÏiïOÖoötẗUÜuüWẄwẅYŸyÿ"},
    {0x02DA, "AÅaåUŮuůwẘyẙ"},
    {0x02DD, "OŐoőUŰuű"},
    {0x02C7, "AǍaǎCČcčDĎdďEĚeěGǦgǧHȞhȟIǏiǐjǰKǨkǩLĽlľNŇnňOǑoǒRŘrřSŠsšTŤtťUǓuǔZŽzž"},
    {0x00B8, "CÇcçDḐdḑEȨeȩGĢgģHḨhḩKĶkķLĻlļNŅnņRŖrŗSŞsşTŢtţ"},
    {0x02DB, "AĄaąEĘeęIĮiįOǪoǫUŲuų"},
};

const AccentRow* row_of(char32_t accent) {
  for (const AccentRow& row : kAccents)
    if (row.accent == accent) return &row;
  return nullptr;
}

}  // namespace

bool is_spacing_accent(char32_t c) { return row_of(c) != nullptr; }

std::optional<char32_t> accented_letter(char32_t base, char32_t accent) {
  // Must come before the ASCII test below, which would turn both dotless letters away. U+0131 with
  // U+00B4 gives í, but with U+02D9 nothing, as that row pairs only the capital I.
  if (base == U'\u0131') base = U'i';
  if (base == U'\u0237') base = U'j';
  const AccentRow* row = row_of(accent);
  if (!row || base > 0x7F) return std::nullopt;
  for (std::size_t at = 0; at < row->letters.size();) {
    const char letter = row->letters[at];
    const Utf8Char composed = read_utf8_char(row->letters, at + 1);
    if (static_cast<char32_t>(letter) == base) return composed.value;
    // Steps over the one-byte base and its whole accented form, so that `at` stays on a base: past
    // "AÀ" by 1 + 2 bytes, past "WẀ" by 1 + 3.
    at += 1 + composed.length;
  }
  return std::nullopt;
}

}  // namespace quira::text_edit
