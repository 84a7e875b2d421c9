// A stored message in the form servers hand it over: from bob@mail.ru, sent 22 December 2026 at
// 07:37:24 UTC, its text "Пока тебя не было" in UTF-16LE and base64.
#pragma once

namespace testsupport {

inline constexpr const char* kStoredMessageExample =
    "From: bob@mail.ru\r\n"
    "Date: Tue, 22 Dec 2026 07:37:24 GMT\r\n"
    "X-MRIM-Flags: 00100000\r\n"
    "Content-Type: text/plain; charset=UTF-16LE\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "HwQ+BDoEMAQgAEIENQQxBE8EIAA9BDUEIAAxBEsEOwQ+BA==";

}  // namespace testsupport
