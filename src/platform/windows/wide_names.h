// Names inside the program are byte strings; on Windows they hold the
// system's UTF-16 names as WTF-8 (UTF-8 that also carries a lone surrogate,
// which a Windows name may hold), so that every name the system gives
// converts back to exactly the UTF-16 it was.
#pragma once

#include <string>
#include <string_view>

namespace tidy::win {

// `wide` as WTF-8: a surrogate pair as the 4 bytes of its character, a lone
// surrogate as the 3 bytes of its own value.
std::string Wtf8FromWide(std::wstring_view wide);

// The UTF-16 of `bytes`; false when they are not WTF-8 (a stray or missing
// continuation byte, an overlong form, a value above U+10FFFF), since no
// system name gives such bytes and a guess would name another file.
bool WideFromWtf8(std::string_view bytes, std::wstring* wide);

// `bytes` (WTF-8) in the code page `code_page`, each character that it
// cannot show as "?", never a look-alike. Bytes that are not WTF-8 show as
// "?" each.
std::string ShownInCodePage(std::string_view bytes, unsigned code_page);

}  // namespace tidy::win
