// Charset names and the text encodings they stand for: the IANA character
// set names and aliases with the code page of each, and the lookup that
// turns the charset of a body or a form into an encoding.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "core/Text.h"

class VxTextEncoding;

// One charset name (or alias) and its code page; 0 where no converter exists.
struct VxCharsetRow {
  StringView Name;  // as registered; compared without regard to case
  int CodePage;     // code page identifier, 0 when none
};

// The IANA character set names and aliases in registry order. Row 0 has an
// empty name and code page 0 and stands for "not found".
extern const std::span<const VxCharsetRow> CharsetNameTable;

// Index of the first row whose name equals `name` (case ignored); 0 when none.
int CharsetIndexOf(StringView name);
// The code page of that row (0 for an unknown name).
int CodePageForCharset(StringView name);

// Asked first by EncodingForCharset when set; an empty answer lets the table
// decide. Set once before serving, only read afterwards.
using VxCharsetEncodingHook = std::function<std::shared_ptr<VxTextEncoding>(const String&)>;
extern VxCharsetEncodingHook CharsetEncodingHook;

// The encoding for a charset name: the hook's answer, else the encoding of
// the name's code page; the 8-bit encoding (byte = code point) for an empty
// or unknown name, a code page 0 or a code page the system cannot convert.
// Raises only what the hook raises. Any thread.
std::shared_ptr<VxTextEncoding> EncodingForCharset(const String& charset);
