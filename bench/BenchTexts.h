// Fixed inputs shared by the micro-benchmarks: what clients actually send.
#pragma once

#include <string>

namespace bench {

// The request wrk sends: request line, Host, empty line.
inline const std::string kWrkRequest =
    "GET /index.html HTTP/1.1\r\n"
    "Host: 127.0.0.1:8090\r\n"
    "\r\n";

// A desktop browser's request for a page: eleven header lines.
inline const std::string kBrowserRequest =
    "GET /docs/index.html?lang=fr&page=2 HTTP/1.1\r\n"
    "Host: 127.0.0.1:8090\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8\r\n"
    "Accept-Language: fr,fr-FR;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Connection: keep-alive\r\n"
    "Referer: http://127.0.0.1:8090/docs/\r\n"
    "Cookie: theme=carbon; lang=fr\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "\r\n";

// `length` characters of page text: ASCII markup with a French accented
// letter every 64 characters when `accented` is set.
std::u16string PageText(int length, bool accented);

}  // namespace bench
