// The one UTF-16 <-> UTF-8 converter. Wide text is char16_t everywhere (UTF-16, as on disk
// and in the C interface); these conversions sit at the edges (paths, logs, Qt).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// Invalid input (lone surrogates, overlong or truncated UTF-8 sequences, code points above
// U+10FFFF) is replaced by U+FFFD, never passed through.
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
// Strict form: nullopt for any such input instead of a substitute.
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view s);

// Length of a NUL-terminated UTF-16 text (0 for null).
size_t U16Len(const char16_t* s);
// Length of a UTF-16 text within a fixed field: stops at NUL or at the field's end.
size_t U16LenBounded(const char16_t* s, size_t max);
// Convenience for NUL-terminated input (null gives "").
std::string Utf16ToUtf8(const char16_t* s);
// Copies into a fixed field of n char16_t, always terminated (n > 0); returns false when cut.
// A cut falls before a surrogate pair rather than inside it.
bool U16Copy(char16_t* dst, size_t n, std::u16string_view src);

}  // namespace win
