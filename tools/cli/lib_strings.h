// Strings that cross the library's interface: UTF-16 blocks it hands back
// (released with AS3_Free) and the UTF-8 text of the client.
#pragma once

#include "cirrola.h"

#include <memory>
#include <string>

namespace cli {

// Releases a string or block that the library returned.
struct LibFree {
    void operator()(void *p) const { AS3_Free(p); }
};
using LibString = std::unique_ptr<AS3_WChar, LibFree>;

// UTF-8 text of a library string ("" for null or a bad text).
std::string Narrow(const AS3_WChar *text);

// UTF-16 form of UTF-8 text ("" for a bad text).
std::u16string Wide(const std::string &utf8);

// True when the bytes are well-formed UTF-8 without NUL.
bool ValidUtf8(const std::string &s);

}  // namespace cli
