#pragma once

// How the panel writes a moment in its lists (a device last seen, an event logged, a transcript stored).

#include "OVFoundation/Time.hpp"

#include <QDateTime>
#include <QString>

namespace ov {

// A moment as the panel shows it: in the local time zone, "HH:mm" ("HH:mm:ss" with seconds) when it falls
// on the same local calendar day as `now`, else "d.M HH:mm". The digits and patterns are fixed, whatever
// the user's own locale; the formatter's locale is the panel language's.
QString panelTime(SystemTime moment, bool withSeconds, const QDateTime& now);

} // namespace ov
