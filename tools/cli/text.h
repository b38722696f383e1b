// Text helpers of the command-line client: UTF-8 <-> UTF-16 conversion,
// remote path forms and the formatting of sizes and times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// Converts UTF-8 to UTF-16. Returns false (out left empty) for bytes that are
// not well-formed UTF-8: overlong forms, surrogates, values above U+10FFFF,
// truncated sequences. A NUL byte is refused as well.
bool Utf8ToUtf16(std::string_view in, std::u16string &out);

// Converts NUL-terminated UTF-16 to UTF-8. Returns false for unpaired
// surrogates. Null counts as the empty text.
bool Utf16ToUtf8(const char16_t *in, std::string &out);

// The same for a counted UTF-16 text.
bool Utf16ToUtf8(std::u16string_view in, std::string &out);

// Remote path as the library wants it: a leading "/", "/" between parts, no
// empty parts and no trailing "/" ("docs//a.txt/" gives "/docs/a.txt"; "",
// "/" and "//" give "/"). A backslash parts the path as "/" does, as it
// does in a request ("docs\\a.txt" gives "/docs/a.txt").
std::string NormaliseRemotePath(std::string_view path);

// True when a remote operand ends in "/" or "\\": it names a folder.
bool EndsInSeparator(std::string_view path);

// "/docs/a.txt" gives "/docs"; "/a.txt" gives "/"; "/" gives "/".
std::string RemoteParent(const std::string &normalised);

// "/docs/a.txt" gives "a.txt"; "/" gives "".
std::string RemoteBaseName(const std::string &normalised);

// Joins a normalised folder path and one name: ("/", "a") gives "/a".
std::string RemoteJoin(const std::string &folder, const std::string &name);

// True when child lies at or below folder ("/docs" holds "/docs/x", not "/docsx").
bool RemoteIsWithin(const std::string &folder, const std::string &child);

// The last component of a local path, trailing "/" ignored ("a/b/" gives "b").
std::string LocalBaseName(std::string_view path);

// A local path without trailing "/" (except "/" itself).
std::string LocalStripSlashes(std::string_view path);

// 100-ns intervals since 1601-01-01 UTC as "YYYY-MM-DD HH:MM:SS" (UTC);
// "-" for 0.
std::string FormatFileTime(uint64_t fileTime);

// The text with control characters (below 0x20, 0x7F, and the C1 controls
// U+0080..U+009F) replaced by "?", so that names from the storage cannot
// steer a terminal.
std::string Printable(std::string_view text);

// 1536 gives "1.5 KiB"; below 1024 "999 B".
std::string FormatBytes(uint64_t bytes);

// The transfers report byte counts in 32 bits, which wrap for files of 4 GiB
// and more. The count of one transfer that follows `last` and has the
// reported low bits (its counts never go back, and come well within 4 GiB).
uint64_t NextByteCount(uint64_t last, int32_t reported);

// The total of a transfer from its reported low bits: `size` (the file's own
// size, 0 when unknown) when it has those bits and is not below `done`, else
// the smallest count with those bits that is not below `done`.
uint64_t WidenedTotal(int32_t reported, uint64_t done, uint64_t size);

}  // namespace cli
