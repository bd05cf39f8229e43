#include "http/HTTPDate.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

const std::array<StringView, 7> HttpDayNames = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                u"Thu", u"Fri", u"Sat"};

const std::array<StringView, 12> HttpMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                   u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

const std::array<std::array<StringView, 12>, 8> MonthNameTable = {{
    {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN", u"JUL", u"AUG", u"SEP", u"OCT", u"NOV",
     u"DEC"},
    {u"", u"", u"", u"", u"", u"JUNE", u"JULY", u"", u"SEPT", u"", u"", u""},
    {u"", u"", u"MRZ", u"", u"MAI", u"", u"", u"", u"", u"OKT", u"", u"DEZ"},
    {u"ENO", u"FBRO", u"MZO", u"AB", u"", u"", u"", u"AGTO", u"SBRE", u"OBRE", u"NBRE", u"DBRE"},
    {u"", u"", u"MRT", u"", u"MEI", u"", u"", u"", u"", u"OKT", u"", u""},
    {u"JANV", u"FÉV", u"MARS", u"AVR", u"MAI", u"JUIN", u"JUIL", u"AOÛ", u"SEPT", u"", u"", u"DÉC"},
    {u"", u"FÉVR", u"", u"", u"", u"", u"JUI", u"AOÛT", u"", u"", u"", u""},
    {u"", u"", u"", u"", u"MAJ", u"", u"", u"", u"AVG", u"", u"", u""},
}};

const std::array<VxZoneOffset, 91> ZoneOffsetTable = {{
    {u"A", u"+0100"},    {u"ACDT", u"+1030"}, {u"ACST", u"+0930"}, {u"ADT", u"-0300"},
    {u"AEDT", u"+1100"}, {u"AEST", u"+1000"}, {u"AKDT", u"-0800"}, {u"AKST", u"-0900"},
    {u"AST", u"-0400"},  {u"AWDT", u"+0900"}, {u"AWST", u"+0800"}, {u"B", u"+0200"},
    {u"BST", u"+0100"},  {u"C", u"+0300"},    {u"CDT", u"+1030"},  {u"CDT", u"-0500"},
    {u"CEDT", u"+0200"}, {u"CEST", u"+0200"}, {u"CET", u"+0100"},  {u"CST", u"+1030"},
    {u"CST", u"+0930"},  {u"CST", u"-0600"},  {u"CXT", u"+0700"},  {u"D", u"+0400"},
    {u"E", u"+0500"},    {u"EDT", u"+1100"},  {u"EDT", u"-0400"},  {u"EEDT", u"+0300"},
    {u"EEST", u"+0300"}, {u"EET", u"+0200"},  {u"EST", u"+1100"},  {u"EST", u"+1000"},
    {u"EST", u"-0500"},  {u"F", u"+0600"},    {u"G", u"+0700"},    {u"GMT", u"+0000"},
    {u"H", u"+0800"},    {u"HAA", u"-0300"},  {u"HAC", u"-0500"},  {u"HADT", u"-0900"},
    {u"HAE", u"-0400"},  {u"HAP", u"-0700"},  {u"HAR", u"-0600"},  {u"HAST", u"-1000"},
    {u"HAT", u"-0230"},  {u"HAY", u"-0800"},  {u"HNA", u"-0400"},  {u"HNC", u"-0600"},
    {u"HNE", u"-0500"},  {u"HNP", u"-0800"},  {u"HNR", u"-0700"},  {u"HNT", u"-0330"},
    {u"HNY", u"-0900"},  {u"I", u"+0900"},    {u"IST", u"+0100"},  {u"K", u"+1000"},
    {u"L", u"+1100"},    {u"M", u"+1200"},    {u"MDT", u"-0600"},  {u"MEHSZ", u"+0300"},
    {u"MESZ", u"+0200"}, {u"MEZ", u"+0100"},  {u"MSD", u"+0400"},  {u"MSK", u"+0300"},
    {u"MST", u"-0700"},  {u"N", u"-0100"},    {u"NDT", u"-0230"},  {u"NFT", u"+1130"},
    {u"NST", u"-0330"},  {u"O", u"-0200"},    {u"P", u"-0300"},    {u"PDT", u"-0700"},
    {u"PST", u"-0800"},  {u"Q", u"-0400"},    {u"R", u"-0500"},    {u"S", u"-0600"},
    {u"T", u"-0700"},    {u"U", u"-0800"},    {u"UT", u"+0000"},   {u"UTC", u"+0000"},
    {u"V", u"-0900"},    {u"W", u"-1000"},    {u"WDT", u"+0900"},  {u"WEDT", u"+0100"},
    {u"WEST", u"+0100"}, {u"WET", u"+0000"},  {u"WST", u"+0900"},  {u"WST", u"+0800"},
    {u"X", u"-1100"},    {u"Y", u"-1200"},    {u"Z", u"+0000"},
}};

const StringView CookieDateDelimiters = u"\t !\"#$%&'()*+,-./;<=>?@[\\]^_`{|}~";

namespace {

constexpr int kMinutesPerHour = 60;
constexpr double kMinutesPerDay = 1440.0;
constexpr int kMillisecondDigits = 3;  // digits of a fraction of a second kept
constexpr int kMinCookieYear = 1601;   // earliest year a cookie date may name

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Case folding for name tables that hold Latin-1 letters (FÉV, AOÛ).
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

bool SameFolded(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// Removes and returns the text before the first `delim`, dropping the
// delimiter; the whole text when there is none.
String Fetch(String& s, char16_t delim) {
  const size_t at = s.find(delim);
  String head;
  if (at == String::npos) {
    head = std::move(s);
    s.clear();
  } else {
    head = s.substr(0, at);
    s.erase(0, at + 1);
  }
  return head;
}

int ConvertOrThrow(StringView s) {
  const std::optional<int32_t> v = core::TryStrToInt(s);
  if (!v) EConvertError::Toss(u"'" + String(s) + u"' n'est pas une valeur entière correcte");
  return *v;
}

// Adds a time of day to a date; dates before 1899-12-30 count their time of
// day away from zero, so the time is subtracted there.
VxDateTime ComposeDateTime(VxDateTime date, VxDateTime time) {
  return date < 0 ? date - time : date + time;
}

// Appends `value` in decimal with at least `minDigits` digits, as "%.Nd"
// writes it.
void AppendDigits(String& out, int value, int minDigits) {
  char16_t digits[16];
  int count = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count < minDigits) digits[count++] = u'0';
  if (value < 0) out += u'-';
  while (count > 0) out += digits[--count];
}

void AppendGmt(String& r, VxDateTime gmt, char16_t dateSeparator) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  core::DecodeDate(gmt, year, month, day);
  core::DecodeTime(gmt, hour, minute, second, ms);
  const int dow = core::DayOfWeek(gmt);
  r += HttpDayNames[static_cast<size_t>(dow - 1)];
  r += u", ";
  AppendDigits(r, day, 2);
  r += dateSeparator;
  r += HttpMonthNames[static_cast<size_t>(month - 1)];
  r += dateSeparator;
  AppendDigits(r, year, 4);
  r += u' ';
  AppendDigits(r, hour, 2);
  r += u':';
  AppendDigits(r, minute, 2);
  r += u':';
  AppendDigits(r, second, 2);
  r += u" GMT";
}

String FormatGmt(VxDateTime gmt, char16_t dateSeparator) {
  String r;
  r.reserve(32);
  AppendGmt(r, gmt, dateSeparator);
  return r;
}

bool AllDigits(StringView s) {
  if (s.empty()) return false;
  for (char16_t c : s)
    if (!IsDigit(c)) return false;
  return true;
}

int DigitsValue(StringView s) {
  int v = 0;
  for (char16_t c : s) v = v * 10 + (c - u'0');
  return v;
}

// Milliseconds of an ISO 8601 fraction of a second, read as a decimal
// fraction: ".5" is 500 ms, digits past the third are dropped.
int FractionToMilliseconds(StringView digits) {
  if (digits.empty()) EConvertError::Toss(u"'' n'est pas une valeur entière correcte");
  String kept(digits.substr(0, kMillisecondDigits));
  kept.resize(kMillisecondDigits, u'0');
  return DigitsValue(kept);
}

bool IsCookieDelimiter(char16_t c) {
  return CookieDateDelimiters.find(c) != StringView::npos;
}

// What a cookie-date recogniser made of a token.
enum class TokenMatch { No, Yes, Invalid };

// Up to two leading digits of `tok` from `pos`; advances `pos`.
int ReadUpToTwoDigits(StringView tok, size_t& pos, int& value) {
  int count = 0;
  value = 0;
  while (count < 2 && pos < tok.size() && IsDigit(tok[pos])) {
    value = value * 10 + (tok[pos] - u'0');
    ++pos;
    ++count;
  }
  return count;
}

TokenMatch MatchCookieTime(StringView tok, int& hour, int& minute, int& second) {
  size_t pos = 0;
  if (ReadUpToTwoDigits(tok, pos, hour) == 0 || pos >= tok.size() || tok[pos] != u':')
    return TokenMatch::No;
  ++pos;
  if (ReadUpToTwoDigits(tok, pos, minute) == 0 || pos >= tok.size() || tok[pos] != u':')
    return TokenMatch::No;
  ++pos;
  if (ReadUpToTwoDigits(tok, pos, second) == 0) return TokenMatch::No;
  if (pos < tok.size() && IsDigit(tok[pos])) return TokenMatch::Invalid;
  if (hour > 23 || minute > 59 || second > 59) return TokenMatch::Invalid;
  return TokenMatch::Yes;
}

// One or two leading digits within [low, high]; a token whose third
// character is a digit after them is a number too long for the field.
TokenMatch MatchSmallNumber(StringView tok, int low, int high, int& value) {
  size_t pos = 0;
  if (ReadUpToTwoDigits(tok, pos, value) == 0) return TokenMatch::No;
  if (tok.size() > pos && tok.size() >= 3 && IsDigit(tok[2])) return TokenMatch::Invalid;
  if (value < low || value > high) return TokenMatch::Invalid;
  return TokenMatch::Yes;
}

TokenMatch MatchCookieMonth(StringView tok, int& month) {
  if (tok.size() >= 3) {
    const StringView head = tok.substr(0, 3);
    for (size_t m = 0; m < HttpMonthNames.size(); ++m) {
      if (core::SameText(head, HttpMonthNames[m])) {
        month = static_cast<int>(m) + 1;
        return TokenMatch::Yes;
      }
    }
  }
  return MatchSmallNumber(tok, 1, 12, month);
}

TokenMatch MatchCookieYear(StringView tok, int& year) {
  size_t digits = 0;
  while (digits < tok.size() && IsDigit(tok[digits])) ++digits;
  if (digits < 2 || digits > 4) return TokenMatch::No;
  const std::optional<int32_t> v = core::TryStrToInt(tok);
  if (!v) return TokenMatch::No;
  year = *v;
  if (year >= 70 && year <= 99)
    year += 1900;
  else if (year >= 0 && year <= 69)
    year += 2000;
  if (year < kMinCookieYear) return TokenMatch::Invalid;
  return TokenMatch::Yes;
}

}  // namespace

namespace {

// The HTTP texts of the last two seconds asked for on this thread: every
// response's Date header names the current second, so its text is made once
// a second, not once per response, and a Last-Modified between two Dates
// does not push it out. Per thread, so that no thread waits for another.
class HttpTextOfSecond {
 public:
  const String& Get(VxDateTime gmt) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    core::DecodeDate(gmt, year, month, day);
    core::DecodeTime(gmt, hour, minute, second, ms);
    // The parts FormatGmt writes, packed into one number.
    const int64_t key = ((static_cast<int64_t>(year) * 16 + month) * 32 + day) * 86400 +
                        int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    for (Slot& slot : FSlots) {
      if (slot.valid && slot.key == key) return slot.text;
    }
    Slot& older = FSlots[FNext];
    FNext = 1 - FNext;
    older.key = key;
    older.text = FormatGmt(gmt, u' ');
    older.valid = true;
    return older.text;
  }

 private:
  struct Slot {
    bool valid = false;
    int64_t key = 0;
    String text;
  };
  Slot FSlots[2];
  int FNext = 0;  // the slot to replace next
};

}  // namespace

String GmtDateTimeToHttpText(VxDateTime gmt) {
  thread_local HttpTextOfSecond recentSeconds;
  return recentSeconds.Get(gmt);
}

String GmtDateTimeToCookieText(VxDateTime gmt, bool AUseDashes) {
  return FormatGmt(gmt, AUseDashes ? u'-' : u' ');
}

String LocalDateTimeToHttpText(VxDateTime local) {
  return GmtDateTimeToHttpText(local - LocalOffsetFromGmt());
}

void AppendGmtHttpText(String& out, VxDateTime gmt) {
  AppendGmt(out, gmt, u' ');
}

void AppendLocalHttpText(String& out, VxDateTime local) {
  AppendGmt(out, local - LocalOffsetFromGmt(), u' ');
}

String LocalDateTimeToCookieText(VxDateTime local, bool AUseDashes) {
  return GmtDateTimeToCookieText(local - LocalOffsetFromGmt(), AUseDashes);
}

namespace http {

namespace {

// tzset() picks up a changed TZ variable by comparing texts, but checks the
// system zone file with a status call every time. Each thread asks for that
// check at most once a second: a zone file replaced while running is still
// honoured within the second, without a system call per header.
bool RefreshTimeZone() {
  thread_local std::time_t checkedSecond = -1;
  thread_local bool checkedTzSet = false;
  thread_local std::string checkedTz;
  const std::time_t now = std::time(nullptr);
  const char* tz = std::getenv("TZ");
  if (now == checkedSecond && (tz != nullptr) == checkedTzSet &&
      (tz == nullptr || checkedTz == tz)) {
    return false;
  }
  tzset();
  checkedSecond = now;
  checkedTzSet = tz != nullptr;
  checkedTz = tz != nullptr ? tz : "";
  return true;
}

}  // namespace

VxDateTime LocalOffsetFromGmtAt(std::time_t when) {
  // Re-read the zone so a change made while running is honoured.
  const bool zoneReread = RefreshTimeZone();
  // The offset of the last moment asked for on this thread, kept until the
  // zone is read again: the C library's conversion takes a lock that every
  // request's thread would otherwise want several times per request.
  thread_local std::time_t offsetWhen = 0;
  thread_local VxDateTime offset = 0;
  thread_local bool offsetKnown = false;
  if (zoneReread) offsetKnown = false;
  if (offsetKnown && offsetWhen == when) return offset;
  std::tm parts{};
  if (localtime_r(&when, &parts) == nullptr || parts.tm_isdst < 0)
    VxFailedToRetreiveTimeZoneInfoError::Toss(
        u"Echec lors de la tentative de récupération des informations de fuseau horaire.");
  // Bias in minutes, GMT minus local.
  const long bias = -parts.tm_gmtoff / 60;
  const long magnitude = bias < 0 ? -bias : bias;
  // Whole hours first, then the minutes left over.
  // NOLINTNEXTLINE(bugprone-integer-division): whole hours on purpose
  const VxDateTime span = static_cast<double>(magnitude / kMinutesPerHour) / 24.0 +
                          static_cast<double>(magnitude % kMinutesPerHour) / kMinutesPerDay;
  offset = bias > 0 ? -span : span;
  offsetWhen = when;
  offsetKnown = true;
  return offset;
}

}  // namespace http

VxDateTime LocalOffsetFromGmt() {
  return http::LocalOffsetFromGmtAt(std::time(nullptr));
}

int DayNameToNumber(StringView ADay) {
  static constexpr StringView kDays[] = {u"SUN", u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT"};
  for (int i = 0; i < 7; ++i)
    if (core::SameText(ADay, kDays[i])) return i + 1;
  return 0;
}

int MonthNameToNumber(StringView AMonth) {
  if (AMonth.empty()) return 0;
  for (const auto& row : MonthNameTable)
    for (size_t m = 0; m < row.size(); ++m)
      if (!row[m].empty() && SameFolded(AMonth, row[m])) return static_cast<int>(m) + 1;
  return 0;
}

String ZoneNameToOffsetText(StringView AZone) {
  for (const VxZoneOffset& z : ZoneOffsetTable)
    if (core::SameText(AZone, z.Name)) return String(z.Offset);
  return u"-0000";
}

VxDateTime OffsetTextToSpan(StringView Z) {
  String rest = core::Trim(Z);
  String zone = Fetch(rest, u' ');
  if (zone.empty()) return 0;
  if (zone[0] == u'+' || zone[0] == u'-') {
    if (zone.size() == 6 && zone[3] == u':') zone.erase(3, 1);
    if (zone.size() != 5 || !AllDigits(StringView(zone).substr(1))) return 0;
  } else {
    zone = ZoneNameToOffsetText(zone);
  }
  const int hours = DigitsValue(StringView(zone).substr(1, 2));
  const int minutes = DigitsValue(StringView(zone).substr(3, 2));
  VxDateTime span = 0;
  if (hours > 23 || !core::TryEncodeTime(hours, minutes, 0, 0, span)) return 0;
  return zone[0] == u'-' ? -span : span;
}

bool ParseIso8601Prefix(String& T, VxDateTime& VDateTime) {
  // Positions below are 1-based, as the form is usually described.
  auto digitsAt = [&T](size_t pos, size_t count) {
    return T.size() >= pos - 1 + count && AllDigits(StringView(T).substr(pos - 1, count));
  };
  auto valueAt = [&T](size_t pos, size_t count) {
    return DigitsValue(StringView(T).substr(pos - 1, count));
  };
  auto charAt = [&T](size_t pos) { return T[pos - 1]; };

  if (!digitsAt(1, 4)) return false;
  const int year = valueAt(1, 4);
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
  size_t rest = 5;  // first position not consumed
  if (T.size() >= 5) {
    if (charAt(5) != u'-' || !digitsAt(6, 2)) return false;
    month = valueAt(6, 2);
    rest = 8;
    if (T.size() >= 8) {
      if (charAt(8) != u'-' || !digitsAt(9, 2)) return false;
      day = valueAt(9, 2);
      rest = 11;
      if (T.size() >= 11) {
        if (charAt(11) != u'T' || !digitsAt(12, 2) || T.size() < 14 || charAt(14) != u':' ||
            !digitsAt(15, 2))
          return false;
        hour = valueAt(12, 2);
        minute = valueAt(15, 2);
        // A time must be followed by something, normally the zone.
        if (T.size() < 17) return false;
        rest = 17;
        if (charAt(17) == u':') {
          if (!digitsAt(18, 2)) return false;
          second = valueAt(18, 2);
          if (T.size() < 20) return false;
          rest = 20;
          if (charAt(20) == u'.') {
            size_t end = 21;
            while (end <= T.size() && IsDigit(charAt(end))) ++end;
            if (end > T.size()) return false;
            ms = FractionToMilliseconds(StringView(T).substr(20, end - 21));
            rest = end;
          }
        }
      }
    }
  }
  const VxDateTime date = core::EncodeDate(year, month, day);
  VDateTime = ComposeDateTime(date, core::EncodeTime(hour, minute, second, ms));
  T.erase(0, rest - 1);
  return true;
}

bool ParseInternetDateTime(String& T, VxDateTime& VDateTime) {
  VDateTime = 0;
  T = core::Trim(T);
  if (T.empty()) return false;
  try {
    if (ParseIso8601Prefix(T, VDateTime)) return true;

    // Day name, possibly glued to the date after its comma.
    if (DayNameToNumber(StringView(T).substr(0, 3)) > 0) {
      if (T.size() >= 5 && T[3] == u',' && T[4] != u' ') T.insert(4, 1, u' ');
      Fetch(T, u' ');
      T = core::TrimLeft(T);
    }

    const size_t dash = T.find(u'-');
    const size_t space = T.find(u' ');
    const char16_t separator =
        (dash != String::npos && dash >= 1 && space != String::npos && dash < space) ? u'-' : u' ';

    int day = 0, month = 0;
    const String firstField = T.substr(0, T.find(separator));
    auto takeDay = [&] {
      day = core::StrToIntDef(Fetch(T, separator), 1);
      T = core::TrimLeft(T);
    };
    auto takeMonth = [&] {
      month = MonthNameToNumber(Fetch(T, separator));
      T = core::TrimLeft(T);
    };
    if (MonthNameToNumber(firstField) > 0) {
      takeMonth();
      takeDay();
    } else {
      takeDay();
      takeMonth();
    }

    // The year, or the time followed by the year (asctime form).
    String yearWord = Fetch(T, u' ');
    std::optional<int32_t> year = core::TryStrToInt(yearWord);
    if (!year) {
      const String timeWord = yearWord;
      yearWord = Fetch(T, u' ');
      year = ConvertOrThrow(yearWord);
      T = core::TrimRight(timeWord + u' ' + T);
    }
    if (yearWord.size() == 2) {
      if (*year >= 0 && *year <= 49)
        *year += 2000;
      else if (*year >= 50 && *year <= 99)
        *year += 1900;
    } else if (yearWord.size() == 3) {
      *year += 1900;
    }
    VxDateTime date = core::EncodeDate(*year, month, day);

    enum class Meridiem { None, AM, PM } meridiem = Meridiem::None;
    size_t at = T.find(u"AM");
    if (at != String::npos) {
      meridiem = Meridiem::AM;
      T.resize(at);
    } else if ((at = T.find(u"PM")) != String::npos) {
      meridiem = Meridiem::PM;
      T.resize(at);
    }

    const char16_t timeSeparator = T.find(u'.') != String::npos ? u'.' : u':';
    VxDateTime time = 0;
    if (T.find(timeSeparator) != String::npos) {
      String timeWord = Fetch(T, u' ');
      int hour = core::StrToIntDef(Fetch(timeWord, timeSeparator), 0);
      const int minute = core::StrToIntDef(Fetch(timeWord, timeSeparator), 0);
      const int second = core::StrToIntDef(Fetch(timeWord, u' '), 0);
      T = core::TrimLeft(T);
      if (meridiem == Meridiem::AM && hour == 12)
        hour = 0;
      else if (meridiem == Meridiem::PM && hour < 12)
        hour += 12;
      time = core::EncodeTime(hour, minute, second, 0);
    }
    VDateTime = ComposeDateTime(date, time);
    T = core::TrimLeft(T);
    return true;
  } catch (const Exception&) {
    VDateTime = 0;
    return false;
  }
}

VxDateTime HttpDateToLocalDateTime(StringView T) {
  String text(T);
  VxDateTime gmt = 0;
  if (!ParseInternetDateTime(text, gmt)) return 0;
  return gmt - OffsetTextToSpan(text) + LocalOffsetFromGmt();
}

VxDateTime CookieDateToLocalDateTime(StringView T) {
  try {
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    size_t pos = 0;
    while (pos < T.size()) {
      while (pos < T.size() && IsCookieDelimiter(T[pos])) ++pos;
      if (pos >= T.size()) break;
      size_t end = pos;
      while (end < T.size() && !IsCookieDelimiter(T[end])) ++end;
      const StringView token = T.substr(pos, end - pos);
      pos = end;

      TokenMatch m = TokenMatch::No;
      if (!haveTime && (m = MatchCookieTime(token, hour, minute, second)) != TokenMatch::No) {
        haveTime = true;
      } else if (!haveDay && (m = MatchSmallNumber(token, 1, 31, day)) != TokenMatch::No) {
        haveDay = true;
      } else if (!haveMonth && (m = MatchCookieMonth(token, month)) != TokenMatch::No) {
        haveMonth = true;
      } else if (!haveYear && (m = MatchCookieYear(token, year)) != TokenMatch::No) {
        haveYear = true;
      }
      if (m == TokenMatch::Invalid) return 0;
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear) return 0;
    VxDateTime date = 0, time = 0;
    if (!core::TryEncodeDate(year, month, day, date)) return 0;
    if (!core::TryEncodeTime(hour, minute, second, 0, time)) return 0;
    return ComposeDateTime(date, time) + LocalOffsetFromGmt();
  } catch (const Exception&) {
    return 0;
  }
}
