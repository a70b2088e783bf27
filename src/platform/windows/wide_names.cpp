/*
 * Translates names between the program's WTF-8 bytes and the system's UTF-16, and renders bytes
 * for display in a code page. Both directions out of WTF-8 read one code point at a time through
 * DecodeAt, which alone judges what is malformed: WideFromWtf8 then refuses the whole name, while
 * ShownInCodePage puts "?" and goes on. SystemName builds on WideFromWtf8 and adds the long form
 * where a path needs it. No state is kept between calls.
 */
#include "platform/windows/wide_names.h"

#include <new>

#include "platform/windows/system_headers.h"

namespace tidy::win {

namespace {

bool HighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool LowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point that starts at `bytes[at]` and how many bytes it takes;
// 0 bytes when they are not WTF-8 there.
struct Decoded {
  char32_t value = 0;
  std::size_t length = 0;
};

Decoded DecodeAt(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  // `at` must lie inside `bytes`: the lead byte is read before any length is checked.
  const unsigned lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong forms, and
  // 0xF5 upward would pass U+10FFFF; all of these end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    least = 0x10000;
  } else {
    return {};
  }
  // Checked before the loop, so that a character cut off at the end is refused and not read past.
  if (bytes.size() - at < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // E0 80 AF gives 0x2F, below the least value 0x800 of three bytes, and is refused as overlong.
  // Surrogates are let through on purpose: ED A0 80 gives 0xD800.
  if (value < least || value > 0x10FFFF) return {};
  return {value, length};
}

}  // namespace

namespace {
bool Letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool Separator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

// The long form is made from the whole path, since the system resolves
// neither "." and ".." nor "/" in it.
bool SystemName(const char* name, std::wstring* wide) {
  try {
    std::wstring given;
    if (!WideFromWtf8(name, &given)) {
      ::SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    *wide = given;
    // MAX_PATH counts the terminator and size() does not: 259 units still fit, 260 do not.
    if (given.starts_with(L"\\\\?\\") || given.size() < MAX_PATH) return true;
    // "C:name" without a separator depends on the drive's current folder and does not count as
    // absolute; it goes out as given.
    const bool drive = given.size() > 2 && Letter(given[0]) && given[1] == L':' &&
                       Separator(given[2]);
    const bool share = given.size() > 2 && Separator(given[0]) && Separator(given[1]) &&
                       given[2] != L'?' && given[2] != L'.';
    if (!drive && !share) return true;
    // With no buffer the answer counts the terminator; the second call's answer, when it fits,
    // does not. So `got >= need` means the path grew in between, and `*wide` keeps the name as
    // given.
    const ::DWORD need = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (need == 0) return true;
    std::wstring full(need, L'\0');
    const ::DWORD got = ::GetFullPathNameW(given.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return true;
    // Cuts the terminator's unit off. Below, a path shaped like "\\server\share\f" loses its two
    // leading backslashes and becomes "\\?\UNC\server\share\f".
    full.resize(got);
    // A device ("\\.\NUL") or anything else the system made of it: as given.
    if (drive && full.size() > 2 && full[1] == L':' && full[2] == L'\\') {
      *wide = L"\\\\?\\" + full;
    } else if (share && full.starts_with(L"\\\\") && full.size() > 2 && full[2] != L'?' &&
               full[2] != L'.') {
      *wide = L"\\\\?\\UNC\\" + full.substr(2);
    }
    return true;
  } catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

std::string Wtf8FromWide(std::wstring_view wide) {
  std::string bytes;
  bytes.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t value = static_cast<char16_t>(wide[i]);
    // A high surrogate at the very end, or before anything but a low one, is not joined and takes
    // the three-byte branch.
    if (HighSurrogate(value) && i + 1 < wide.size() &&
        LowSurrogate(static_cast<char16_t>(wide[i + 1]))) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    }
    if (value < 0x80) {
      bytes += static_cast<char>(value);
    } else if (value < 0x800) {
      bytes += static_cast<char>(0xC0 | (value >> 6));
      bytes += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      bytes += static_cast<char>(0xE0 | (value >> 12));
      bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (value >> 18));
      bytes += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return bytes;
}

bool WideFromWtf8(std::string_view bytes, std::wstring* wide) {
  std::wstring result;
  result.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded decoded = DecodeAt(bytes, at);
    // The units gathered so far are dropped and `*wide` is left untouched.
    if (decoded.length == 0) return false;
    at += decoded.length;
    if (decoded.value >= 0x10000) {
      // 0x1F600 leaves 0xF600: its upper ten bits, 0x3D, make D83D and its lower ten, 0x200, make
      // DE00.
      const char32_t above = decoded.value - 0x10000;
      result += static_cast<wchar_t>(0xD800 + (above >> 10));
      result += static_cast<wchar_t>(0xDC00 + (above & 0x3FF));
    } else {
      // A surrogate written on its own stays the unit it was.
      result += static_cast<wchar_t>(decoded.value);
    }
  }
  *wide = std::move(result);
  return true;
}

std::string ShownInCodePage(std::string_view bytes, unsigned code_page) {
  std::string shown;
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded decoded = DecodeAt(bytes, at);
    if (decoded.length == 0) {
      shown += '?';
      ++at;
      continue;
    }
    const std::string_view character = bytes.substr(at, decoded.length);
    at += decoded.length;
    if (decoded.value < 0x80) {
      shown += static_cast<char>(decoded.value);
      continue;
    }
    if (decoded.value >= 0xD800 && decoded.value <= 0xDFFF) {
      shown += '?';  // a lone surrogate is no character
      continue;
    }
    // The conversion below cannot serve UTF-8, for which the system refuses both this flag and the
    // report of a default character; the bytes are already in the right form.
    if (code_page == CP_UTF8) {
      shown += character;
      continue;
    }
    std::wstring units;
    // Cannot be refused, since DecodeAt has just accepted these bytes; `units` holds one unit, or
    // two for a pair.
    WideFromWtf8(character, &units);
    char converted[16] = {};
    BOOL defaulted = FALSE;
    const int length =
        ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, units.data(),
                              static_cast<int>(units.size()), converted,
                              static_cast<int>(sizeof converted), nullptr, &defaulted);
    // Only a character that comes back as itself is shown: a code page that
    // refuses the flag, or a conversion that put a look-alike, shows "?".
    wchar_t back[4] = {};
    const int back_length =
        length > 0 && !defaulted
            ? ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, converted, length, back, 4)
            : 0;
    // A failed conversion leaves `back_length` 0, which never equals the size of `units`, so it
    // too ends as "?".
    if (back_length == static_cast<int>(units.size()) &&
        std::wstring_view(back, static_cast<std::size_t>(back_length)) == units) {
      shown.append(converted, static_cast<std::size_t>(length));
    } else {
      shown += '?';
    }
  }
  return shown;
}

}  // namespace tidy::win
