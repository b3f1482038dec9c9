#pragma once

// Makes the desktop know the station: a menu entry that starts this very binary with the files it is given,
// its icon, and the ".tovx" backup type, so that opening a backup in the file manager starts the station or
// hands the file to the one running. Written for the user (XDG_DATA_HOME); the desktop's cache tools run when
// they exist. Nothing here can stop the station from starting.

#include <QString>
#include <QStringList>

namespace ov::DesktopIntegration {

inline constexpr const char* desktopId = "com.tessavane.orvanta2";

struct Report {
    // The files written because they were missing or differed.
    QStringList written;
    // What could not be written, one line each.
    QStringList failures;
};

// Writes what differs under `dataHome` for `executable`; returns at once when all is in place.
Report install(const QString& dataHome, const QString& executable);
// The user's data home (XDG_DATA_HOME, else ~/.local/share).
QString userDataHome();
// install() for the running binary on a worker thread, then the cache tools (when present, without waiting
// for them) when something was written.
void installInBackground();

// The text of the menu entry for `executable` (quoted as the desktop entry format asks).
QString desktopEntry(const QString& executable);

} // namespace ov::DesktopIntegration
