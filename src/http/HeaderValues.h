// Routines that take header values apart and put them back together: the
// main item before the first ';', the "name=value" parameters after it,
// quoted strings, media types, and a few character-set searches.
//
// All of them are pure functions of their arguments: callable from any
// thread, no state. Names, parameters and media types compare without regard
// to ASCII case. None of them raises on malformed input.
#pragma once

#include <vector>

#include "core/Text.h"

class VxStringList;

// Which characters make a parameter value need quoting (and where a bare
// value ends when splitting). Every header list of the engine uses QuoteHTTP.
enum VxHeaderQuotingType { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

// The text before the first ';' (all of it when none), trimmed.
String HeaderItemOf(StringView value);

// Appends one "name=value" line to `destination` for every parameter after
// the first ';' of `value` whose name and value are both non-empty; quoted
// values are unquoted.
void SplitHeaderParams(StringView value, VxStringList& destination, VxHeaderQuotingType rule);

// `text` starts with a double quote. Removes the quoted string from the front
// of `text` and returns its unescaped content; what follows the closing quote
// up to and including the next ';' is removed too. Without a closing quote
// the result is empty and `text` loses everything up to the next ';'.
String TakeQuotedString(String& text);

// The value of parameter `param` of `value`; empty when absent.
String HeaderParamOf(StringView value, StringView param, VxHeaderQuotingType rule);

// `value` rebuilt as its item followed by "; name=value" for each parameter,
// with `param` set to `newValue` (trimmed; appended when absent) or removed
// when `newValue` is empty. An empty item gives an empty result. When
// `oldValue` is given it receives the parameter's previous value (empty when
// it had none).
String ReplaceHeaderParam(StringView value, StringView param, StringView newValue,
                          VxHeaderQuotingType rule, String* oldValue = nullptr);
// ReplaceHeaderParam with an empty new value.
String RemoveHeaderParam(StringView value, StringView param, VxHeaderQuotingType rule,
                         String* oldValue = nullptr);

// `text` as a parameter value: unchanged when no character needs quoting
// under `rule`, otherwise between double quotes with the characters that must
// be escaped preceded by a backslash. Empty stays empty.
String QuoteParamValue(StringView text, VxHeaderQuotingType rule);

// With a bare type ("text"): `text` starts with that type and '/'. With a full
// type ("text/html"): `text` equals it.
bool MediaTypeIs(StringView text, StringView mediaType);
bool HeaderHasMediaType(StringView value, StringView mediaType);
// The text after the first '/' of the value's item; empty without '/'.
String MediaSubTypeOf(StringView value);

// 1-based position of the first character of `text`, searching from `start`
// over at most `length` characters (negative: to the end), that is one of
// `chars`; 0 when none or when `chars` is empty.
int FirstOfChars(StringView chars, StringView text, int length = -1, int start = 1);
// The same for the first character that is not one of `chars`; with empty
// `chars` that is `start` itself (0 when the searched range is empty).
int FirstNotOfChars(StringView chars, StringView text, int length = -1, int start = 1);

// False for a text starting with '.' and for IPv4 and IPv6 address literals;
// true otherwise.
bool LooksLikeHostName(StringView text);

namespace http {

// Address literal checks used by LooksLikeHostName: four dot-separated
// decimal numbers of at most 255; the textual IPv6 forms (with "::" and a
// trailing IPv4 part allowed).
bool IsIPv4Literal(StringView text);
bool IsIPv6Literal(StringView text);

// The elements of a comma-separated list value (RFC 9110, 5.6.1), in
// order, each without its surrounding blanks; empty elements are dropped
// and a comma inside double quotes separates nothing.
std::vector<String> ListElementsOf(StringView value);
// Whether one element of the list `value` equals `token` (case ignored).
bool ListHasToken(StringView value, StringView token);
// Whether `text` is a token (RFC 9110, 5.6.2): one or more letters, digits
// and !#$%&'*+-.^_`|~, as method words and header names are.
bool IsToken(StringView text);

// The characters that force quoting of a parameter value under `rule`; they
// also end an unquoted value when parameters are split.
bool NeedsQuoting(char16_t c, VxHeaderQuotingType rule);
// The characters written with a backslash inside a quoted value.
bool NeedsEscaping(char16_t c, VxHeaderQuotingType rule);

}  // namespace http
