// A stored message in the form of a mail, as MRIM_CS_OFFLINE_MESSAGE_ACK carries it: header lines
// separated by CRLF (From, Date, X-MRIM-Flags, X-MRIM-Message-Id for a message that was already sent
// to a session once, Content-Type, Content-Transfer-Encoding), an empty line, then the text as
// UTF-16LE in base64, in lines of at most 76 characters.
#pragma once

#include <cstdint>
#include <string>

namespace localserver {

// `text` is UTF-16LE when `wide`, code page 1251 otherwise; `sentAt` is seconds since the epoch;
// `messageId` 0: none.
std::string offlineMail(const std::string& from, int64_t sentAt, uint32_t flags, const std::string& text, bool wide,
                        uint32_t messageId = 0);

// "Tue, 22 Dec 2026 07:37:24 GMT": the date form of mail headers, always in English and in GMT.
std::string mailDate(int64_t secondsSinceEpoch);

}  // namespace localserver
