// The local time of day and date for the conversation's time stamps and day separators, without
// asking the C library for the time zone at every message (it reads the zone file each time): the
// zone's offset is looked up again whenever the minute or the TZ variable changes; zones change
// their offset only on a minute.
#pragma once

#include <QDate>
#include <QTime>

QTime localTimeNow();
QDate localDateNow();
