/*
 * Formats a moment in local time and the panel's language, adding the date unless it is the day of
 * `now`.
 */
#include "OrvantaMac/Model/PanelTime.hpp"

#include "OVLocale/L10n.hpp"

#include <QLocale>

#include <string_view>

namespace ov {

QString panelTime(SystemTime moment, bool withSeconds, const QDateTime& now) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(toEpochMs(moment), Qt::LocalTime);
    // `now` is converted too: near midnight a value in UTC could carry another date.
    const bool today = local.date() == now.toLocalTime().date();
    const std::string_view code = L10n::current().rawValue();
    const QLocale locale(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
    if (today)
        return locale.toString(local, withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    return locale.toString(local, QStringLiteral("d.M HH:mm"));
}

} // namespace ov
