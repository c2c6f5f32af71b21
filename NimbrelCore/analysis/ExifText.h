// Decodes EXIF text values that are not UTF-8: user comments by their 8-byte character code,
// UTF-16 (Unicode user comments, the Windows XP tags) and JIS.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ByteView.h"

namespace NimbrelEngine::exiftext {

// The character code that opens a user comment.
enum class CommentCode { ascii, unicode, jis, undefined, unknown };

// The code named by the first 8 bytes of a user comment; unknown when they name none or are missing.
CommentCode commentCode(ByteView comment);

// The user comment's character code prefix is this many bytes long.
inline constexpr std::int64_t commentCodeBytes = 8;

// Whether UTF-16 text is big-endian: a byte-order mark decides, else which byte of the leading
// ASCII-range code units is zero, else `fallback`.
bool utf16BigEndian(ByteView text, bool fallback);

// UTF-16 code units as UTF-8; unpaired surrogates become U+FFFD and an odd last byte is dropped.
std::string utf16Text(ByteView text, bool bigEndian);

// JIS text as UTF-8 through ICU: ISO-2022-JP when it holds an escape byte, else Shift_JIS; what
// cannot be converted becomes U+FFFD. The text is decoded `pieceBytes` input bytes at a time and
// each piece handed to `take` as it is done, beginning with the last `overlapUnits` UTF-16 code
// units of the piece before; `take` returns false to stop. Nothing is handed on should ICU fail.
void jisText(ByteView text, std::int64_t pieceBytes, std::int64_t overlapUnits,
             const std::function<bool(std::string_view)>& take);

}  // namespace NimbrelEngine::exiftext
