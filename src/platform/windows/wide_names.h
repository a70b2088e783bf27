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

// The UTF-16 name the system is given for `name` (WTF-8, NUL-terminated). An
// absolute path of MAX_PATH units or more is put in the long form
// ("\\?\C:\...") after being made whole; a name in the long form is taken as
// it stands; every other name as it is, with the system's own limit. False,
// with the last-error code set, when `name` is not a name the system could
// have given (not WTF-8) or no memory could be had.
bool SystemName(const char* name, std::wstring* wide);

// `bytes` (WTF-8) in the code page `code_page`, each character that it
// cannot show as "?", never a look-alike. Bytes that are not WTF-8 show as
// "?" each.
std::string ShownInCodePage(std::string_view bytes, unsigned code_page);

}  // namespace tidy::win
