/*
 * Splits header values into an item and its parameters, changes a parameter and joins the text
 * again, with list, media type, address and character searches alongside. SplitHeaderParams is the
 * parser the parameter routines share: it cuts bare values where NeedsQuoting says so, hands
 * quoted ones to TakeQuotedString and adds unquoted "name=value" lines to a list.
 * ReplaceHeaderParam edits that list and has QuoteParamValue put quotes and backslashes back, so
 * one quoting rule governs both reading and writing.
 */
#include "http/HeaderValues.h"

#include <algorithm>

#include "core/StringList.h"

namespace http {

namespace {

constexpr StringView kRFC822Specials = u"()<>@,;:\\./\"";
constexpr StringView kMIMESpecials = u"()<>@,;:\\/[]?=\"";
constexpr StringView kHTTPSpecials = u"()<>@,;:\\/[]?={} \t\"";

// Control characters such as tab, CR, LF and NUL count as blanks too, not just the space.
bool IsBlank(char16_t c) {
  return c <= 0x20;
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

StringView DropLeadingBlanks(StringView s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

// Index of the first character of `s` that ends an unquoted value.
size_t FindSeparator(StringView s, VxHeaderQuotingType rule) {
  for (size_t i = 0; i < s.size(); ++i)
    if (NeedsQuoting(s[i], rule)) return i;
  return StringView::npos;
}

}  // namespace

bool NeedsQuoting(char16_t c, VxHeaderQuotingType rule) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (rule) {
    case QuotePlain:
      return false;
    case QuoteRFC822:
      return kRFC822Specials.find(c) != StringView::npos;
    case QuoteMIME:
      return kMIMESpecials.find(c) != StringView::npos;
    case QuoteHTTP:
      return kHTTPSpecials.find(c) != StringView::npos;
  }
  return false;
}

bool NeedsEscaping(char16_t c, VxHeaderQuotingType rule) {
  // A quote or backslash is escaped under each rule, even QuotePlain; TakeQuotedString would
  // otherwise end the value at the quote or swallow the backslash.
  if (c == u'"' || c == u'\\') return true;
  return c == u'\r' && (rule == QuoteRFC822 || rule == QuoteMIME);
}

bool IsIPv4Literal(StringView text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && IsDigit(text[i])) {
      // The limit of three digits keeps value at 999 or less, so it cannot overflow. Leading zeros
      // pass, as in "001".
      if (++digits > 3) return false;
      value = value * 10 + (text[i] - u'0');
      ++i;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    // "1.2.3" ends here with parts at 3 and fails; "1.2.3.4.5" fails on the next line, at the dot
    // after the fourth part.
    if (i == text.size()) return parts == 4;
    if (text[i] != u'.' || parts == 4) return false;
    ++i;
  }
}

bool IsIPv6Literal(StringView text) {
  if (text.empty()) return false;
  int groups = 0;           // 16-bit groups written out
  bool compressed = false;  // "::" seen
  size_t i = 0;
  if (text.size() >= 2 && text[0] == u':' && text[1] == u':') {
    compressed = true;
    i = 2;
    if (i == text.size()) return true;  // "::" alone
  } else if (text[0] == u':') {
    return false;
  }
  while (i < text.size()) {
    // One group: up to four hex digits, or a final dotted IPv4 part.
    size_t start = i;
    while (i < text.size() && core::HexDigitValue(text[i]) >= 0 && i - start < 5) ++i;
    const size_t len = i - start;
    if (i < text.size() && text[i] == u'.') {
      if (!IsIPv4Literal(text.substr(start))) return false;
      groups += 2;
      i = text.size();
      break;
    }
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == text.size()) break;
    if (text[i] != u':') return false;
    ++i;
    if (i < text.size() && text[i] == u':') {
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == text.size()) break;
    } else if (i == text.size()) {
      return false;  // a single trailing ':'
    }
  }
  // "::" has to stand for at least one group, so at most seven may be written beside it.
  return compressed ? groups <= 7 : groups == 8;
}

}  // namespace http

String HeaderItemOf(StringView value) {
  // The search ignores quotes: a ';' inside a quoted item ends the item too.
  const size_t semi = value.find(u';');
  return core::Trim(semi == StringView::npos ? value : value.substr(0, semi));
}

String TakeQuotedString(String& text) {
  String value;
  size_t i = text.empty() || text[0] != u'"' ? 0 : 1;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\\' && i + 1 < text.size()) {
      value += text[++i];
    } else if (c == u'"') {
      // For `"a\"b" x; c=1` the result is a"b and " c=1" remains; the stray x goes, so it cannot
      // become part of the next name.
      const size_t semi = text.find(u';', i + 1);
      text.erase(0, semi == String::npos ? text.size() : semi + 1);
      return value;
    } else {
      value += c;
    }
  }
  // No closing quote: nothing is read, and the text up to the next ';' goes.
  const size_t semi = text.find(u';');
  text.erase(0, semi == String::npos ? text.size() : semi + 1);
  return String();
}

void SplitHeaderParams(StringView value, VxStringList& destination, VxHeaderQuotingType rule) {
  const size_t semi = value.find(u';');
  if (semi == StringView::npos) return;
  String text(value.substr(semi + 1));
  // Each pass that goes on removes at least one ';' or '=' from text, so the loop ends.
  while (true) {
    text = String(http::DropLeadingBlanks(text));
    if (text.empty()) break;
    // A name ends at its '='. A ';' before any '=' ends a parameter without
    // a value, which is dropped; letting the name run on to a later '=' would
    // swallow the next parameter's name.
    const size_t end = text.find_first_of(u"=;");
    if (end == String::npos) break;  // a trailing name without value
    if (text[end] == u';') {
      text.erase(0, end + 1);
      continue;
    }
    const String name = core::Trim(StringView(text).substr(0, end));
    text.erase(0, end + 1);
    text = String(http::DropLeadingBlanks(text));
    String paramValue;
    if (!text.empty() && text[0] == u'"') {
      paramValue = TakeQuotedString(text);
    } else {
      const size_t sep = http::FindSeparator(text, rule);
      if (sep == String::npos) {
        paramValue = text;
        text.clear();
      } else {
        paramValue = text.substr(0, sep);
        // Only a ';' is removed along with the value. Under QuoteHTTP, "a=x/y; b=2" gives "a=x";
        // the rest, "/y", is then dropped at its ';' as a name without value, and b is read next.
        // In "a=1 b=2" the blank alone separates the two.
        text.erase(0, text[sep] == u';' ? sep + 1 : sep);
      }
    }
    if (!name.empty() && !paramValue.empty()) {
      String pair = name;
      pair += u'=';
      pair += paramValue;
      destination.Add(pair);
    }
  }
}

String HeaderParamOf(StringView value, StringView param, VxHeaderQuotingType rule) {
  VxStringList params;
  SplitHeaderParams(value, params, rule);
  return params.Values(param);
}

String QuoteParamValue(StringView text, VxHeaderQuotingType rule) {
  if (text.empty()) return String();
  String copied;
  copied.reserve(text.size());
  bool quoted = false;
  for (const char16_t c : text) {
    // An escape also sets quoted, since the backslash has a meaning only between quotes: a"b
    // becomes "a\"b", while a value with just a blank in it gains the quotes alone.
    if (http::NeedsEscaping(c, rule)) {
      copied += u'\\';
      quoted = true;
    } else if (http::NeedsQuoting(c, rule)) {
      quoted = true;
    }
    copied += c;
  }
  return quoted ? u"\"" + copied + u"\"" : copied;
}

String ReplaceHeaderParam(StringView value, StringView param, StringView newValue,
                          VxHeaderQuotingType rule, String* oldValue) {
  VxStringList params;
  SplitHeaderParams(value, params, rule);
  // Only the entry at this index is changed or deleted; a second parameter of the same name would
  // stay.
  const int found = params.IndexOfName(param);
  if (oldValue) *oldValue = found >= 0 ? params.ValueFromIndex(found) : String();

  const String trimmed = core::Trim(newValue);
  if (!trimmed.empty()) {
    const String line = String(param) + u"=" + trimmed;
    if (found >= 0)
      params[found] = line;
    else
      params.Add(line);
  } else if (found >= 0) {
    params.Delete(found);
  }

  String result = HeaderItemOf(value);
  if (result.empty()) return result;
  // Parameters without a value were lost in the split, and quotes are decided anew. With
  // QuoteHTTP, setting charset to a b in `text/html; charset="utf-8"; x` gives `text/html;
  // charset="a b"`.
  for (int i = 0; i < params.Count(); ++i)
    result += u"; " + params.Names(i) + u"=" + QuoteParamValue(params.ValueFromIndex(i), rule);
  return result;
}

String RemoveHeaderParam(StringView value, StringView param, VxHeaderQuotingType rule,
                         String* oldValue) {
  return ReplaceHeaderParam(value, param, StringView(), rule, oldValue);
}

bool MediaTypeIs(StringView text, StringView mediaType) {
  // The added '/' makes the type match as a whole: "text" fits "text/html" but not "textual/x".
  if (mediaType.find(u'/') == StringView::npos)
    return core::StartsText(String(mediaType) + u"/", text);
  return core::SameText(text, mediaType);
}

bool HeaderHasMediaType(StringView value, StringView mediaType) {
  // The parameters have to go first, or "text/html; charset=utf-8" would not equal "text/html".
  return MediaTypeIs(HeaderItemOf(value), mediaType);
}

String MediaSubTypeOf(StringView value) {
  const String item = HeaderItemOf(value);
  const size_t slash = item.find(u'/');
  return slash == String::npos ? String() : item.substr(slash + 1);
}

namespace {

// The 0-based [begin, end) range of `text` searched by the FirstOf routines.
bool SearchRange(StringView text, int length, int start, size_t& begin, size_t& end) {
  if (start < 1 || static_cast<size_t>(start) > text.size()) return false;
  begin = static_cast<size_t>(start - 1);
  const size_t remaining = text.size() - begin;
  // With 5 characters, start 3 and length 4, begin is 2, remaining 3 and end 5. A length of 0
  // gives an empty range and so false.
  end = begin + (length < 0 ? remaining : std::min(remaining, static_cast<size_t>(length)));
  return end > begin;
}

}  // namespace

int FirstOfChars(StringView chars, StringView text, int length, int start) {
  size_t begin = 0, end = 0;
  if (chars.empty() || !SearchRange(text, length, start, begin, end)) return 0;
  for (size_t i = begin; i < end; ++i)
    if (chars.find(text[i]) != StringView::npos) return static_cast<int>(i + 1);
  return 0;
}

int FirstNotOfChars(StringView chars, StringView text, int length, int start) {
  size_t begin = 0, end = 0;
  if (!SearchRange(text, length, start, begin, end)) return 0;
  // The range check has to come first, so that an empty range gives 0 here too.
  if (chars.empty()) return start;
  for (size_t i = begin; i < end; ++i)
    if (chars.find(text[i]) == StringView::npos) return static_cast<int>(i + 1);
  return 0;
}

// No host name syntax is checked, so an empty text or one with blanks inside also gives true.
bool LooksLikeHostName(StringView text) {
  if (!text.empty() && text[0] == u'.') return false;
  return !http::IsIPv4Literal(text) && !http::IsIPv6Literal(text);
}

namespace http {

std::vector<String> ListElementsOf(StringView value) {
  std::vector<String> elements;
  bool inQuotes = false;
  size_t start = 0;
  // The loop runs one step past the last character; that step acts as a closing comma and stores
  // the last element.
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      const char16_t c = value[i];
      if (inQuotes && c == u'\\' && i + 1 < value.size()) {
        ++i;  // an escaped character, a quote included
        continue;
      }
      // Quotes and backslashes stay in the element: `a, "b,c", ,d` gives a, "b,c" and d. After an
      // unclosed quote the rest is one element.
      if (c == u'"') inQuotes = !inQuotes;
      if (inQuotes || c != u',') continue;
    }
    String element = core::Trim(value.substr(start, i - start));
    if (!element.empty()) elements.push_back(std::move(element));
    start = i + 1;
  }
  return elements;
}

bool ListHasToken(StringView value, StringView token) {
  for (const String& element : ListElementsOf(value)) {
    // Whole elements are compared, so "gzip;q=1" does not match "gzip".
    if (core::SameText(element, token)) return true;
  }
  return false;
}

bool IsToken(StringView text) {
  constexpr StringView kTokenMarks = u"!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (const char16_t c : text) {
    const bool letterOrDigit =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!letterOrDigit && kTokenMarks.find(c) == StringView::npos) return false;
  }
  return true;
}

}  // namespace http
