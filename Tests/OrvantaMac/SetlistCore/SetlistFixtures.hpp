#pragma once

#include "OVFoundation/Time.hpp"
#include "OVProtocol/ShowModel.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::setlisttest {

inline SetlistItem song(std::string id, std::optional<std::string> title = std::nullopt,
                        std::optional<double> durationSec = std::nullopt) {
    SetlistItem item;
    item.id = std::move(id);
    item.title = title ? std::move(title) : std::optional<std::string>(item.id);
    item.durationSec = durationSec;
    return item;
}

inline SetlistItem divider(std::string id, std::optional<bool> playable = std::nullopt,
                           std::optional<std::string> title = std::nullopt) {
    SetlistItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.divider = true;
    item.playable = playable;
    return item;
}

inline SetlistItem withValues(SetlistItem item, std::map<std::string, std::string> values) {
    item.values = std::move(values);
    return item;
}

inline SetlistItem timed(SetlistItem item, double durationSec) {
    item.durationSec = durationSec;
    return item;
}

inline SetlistLiveState live(std::optional<std::string> current,
                             std::optional<std::string> cued = std::nullopt,
                             std::vector<std::string> done = {}, std::vector<std::string> skipped = {}) {
    SetlistLiveState state;
    state.currentItemId = std::move(current);
    state.cuedItemId = std::move(cued);
    state.doneItemIds = std::move(done);
    state.skippedItemIds = std::move(skipped);
    return state;
}

// s1 .. sN, titled as their ids.
inline std::vector<SetlistItem> songs(int n, std::optional<double> durationSec = std::nullopt) {
    std::vector<SetlistItem> items;
    for (int i = 1; i <= n; ++i)
        items.push_back(song("s" + std::to_string(i), std::nullopt, durationSec));
    return items;
}

// The summer tour's setlist: a song with values under both columns (given in the other order), a divider
// that behaves like a song, and a song with a title alone.
inline std::vector<SetlistField> summerTourFields() {
    return {{"field-KEY", "Key"}, {"field-WHO", "Who/opens"}};
}
inline std::vector<SetlistItem> summerTourItems() {
    return {withValues(song("song-1", "Opening", 225), {{"field-WHO", "AC/DC"}, {"field-KEY", "C"}}),
            divider("div-1", true, "Act II"), song("song-2", "Encore")};
}
// 2026-12-13T11:12:05Z, the summer tour's export time.
inline SystemTime summerTourExportTime() {
    return fromEpochMs(1797160325000);
}
// The setlist file of the summer tour, show "Summer Tour 2026", exported at summerTourExportTime().
inline constexpr const char* kSummerTourFile = R"({
  "kind": "tessavane-orvanta-setlist",
  "version": 1,
  "exportedAt": "2026-12-13T11:12:05Z",
  "showName": "Summer Tour 2026",
  "fields": [
    {
      "id": "field-KEY",
      "label": "Key"
    },
    {
      "id": "field-WHO",
      "label": "Who/opens"
    }
  ],
  "items": [
    {
      "id": "song-1",
      "title": "Opening",
      "durationSec": 225,
      "values": {
        "field-KEY": "C",
        "field-WHO": "AC/DC"
      }
    },
    {
      "id": "div-1",
      "title": "Act II",
      "divider": true,
      "playable": true
    },
    {
      "id": "song-2",
      "title": "Encore"
    }
  ]
})";

// 2026-12-13 12:00:00 UTC.
inline SystemTime noonUtc() {
    return fromEpochMs(1797163200000);
}

// The progress of `items` at `state`, with no fields, at noon UTC unless told.
inline SetlistProgress progressOf(std::vector<SetlistItem> items, SetlistLiveState state,
                                  SetlistAdvanceMode mode = SetlistAdvanceMode::sequential,
                                  SystemTime now = noonUtc()) {
    return SetlistProgress(std::move(items), {}, std::move(state), mode, now);
}

// Runs the test's local-time formatting in UTC and puts the process's zone back afterwards.
class UtcZone {
public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    std::optional<std::string> saved_;
};

} // namespace ov::setlisttest
