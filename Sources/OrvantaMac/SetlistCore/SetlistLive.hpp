#pragma once

// Values the live setlist card and the editor's live bar derive from a progress: song numbers, the window of
// rows shown while the list is collapsed, the done count, what GO sends, what the alert names, and the
// alert's lead time typed by the operator.

#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct NumberedItem {
    SetlistItem item;
    std::optional<int> number; // 1, 2, 3 for songs; none for dividers (playable ones too)

    bool operator==(const NumberedItem&) const = default;
};

// Every item with its song number; dividers do not advance the count.
std::vector<NumberedItem> numberedItems(const std::vector<SetlistItem>& items);

// The rows shown while the list is collapsed.
struct SetlistListWindow {
    static constexpr std::size_t kWholeListUpTo = 12; // a list this short is always shown whole
    static constexpr std::size_t kRows = 11;          // rows of the window
    static constexpr std::size_t kRowsAbove = 5;      // rows shown above the anchor

    std::vector<std::string> ids; // in list order
    std::size_t hiddenAbove = 0;
    std::size_t hiddenBelow = 0;

    bool operator==(const SetlistListWindow&) const = default;
};

// All ids when `expanded` or the list is short; else 11 rows starting 5 above the anchor (the cued id when
// the state has one, else the current id; the top of the list when the anchor names no item). The window is
// not pulled back near the end, so an anchor among the last rows gives fewer rows.
SetlistListWindow listWindow(const std::vector<SetlistItem>& items, const SetlistLiveState& state,
                             bool expanded);

// The songs of the list whose id is done: never more than the song count, whatever ids the state keeps
// (a played playable divider, ids left over from an earlier list).
int doneCount(const SetlistProgress& progress);

// One command of GO, in order.
struct GoStep {
    enum class Kind {
        cue,     // cueSetlistItem(itemId)
        advance, // setlist(advance), no item, no seconds
        jump,    // setlist(jump, itemId)
    };
    Kind kind;
    std::optional<std::string> itemId;

    bool operator==(const GoStep&) const = default;
};

// What GO names and the commands that make the engine play exactly that item.
//
// The target is the playable cued item, else the progress's next item. With a playable cue GO sends
// `advance`: the engine goes to the cue and marks the song on stage done (a `jump` would leave it
// unmarked); a cue on the song already on stage restarts it with `jump`. Without a cue, when the engine's
// own advance would land elsewhere (SetlistLogic::nextItem does not skip closed items and does not wrap),
// GO first cues the target, which the engine's advance then takes. A cue on an item that cannot play (a
// divider whose flag was turned off) is not a target: the engine would drop it.
struct GoPlan {
    std::optional<SetlistItem> target;
    std::vector<GoStep> steps;

    bool enabled() const { return target.has_value(); }
    // "GO", or "GO — title" when the target has a non-empty title.
    std::string label() const;
};

GoPlan goPlan(const SetlistProgress& progress);

// GO over the round trip to the station, one for every view that presses it. A press holds the item it
// goes to until that item is seen on stage or every command of the press has been answered (and its outcome
// read back). A press meanwhile goes to the held item again: the progress it sees does not know the first
// press's outcome yet, and planning from it once more would play the song after, marking the held one done
// unplayed.
class GoHold {
public:
    // What a press sends with `progress` as last read: while an earlier press's item is held and not on
    // stage, a jump to that item (which changes nothing once the first press's commands have landed);
    // otherwise goPlan(progress). A plan without a target sends nothing and holds nothing.
    GoPlan press(const SetlistProgress& progress);
    // One command of a press was answered, refused or not, and its outcome read back.
    void answered();
    // The item the presses go to while their commands are out.
    const std::optional<std::string>& held() const { return held_; }

private:
    std::optional<std::string> held_;
    int commandsOut_ = 0;
};

// The item id the next-song alert names, so that the engine announces and at zero plays the item GO would
// play; none when GO has no target (the engine then chooses as it always does).
std::optional<std::string> alertTarget(const SetlistProgress& progress);

// The alert lead time limits and the value used when nothing usable is stored.
inline constexpr std::int64_t kSetlistAlertSecondsMin = 1;
inline constexpr std::int64_t kSetlistAlertSecondsMax = 600;
inline constexpr std::int64_t kSetlistAlertSecondsDefault = 30;

// The stored lead time when it lies within 1..600, else 30.
std::int64_t savedAlertSeconds(std::optional<std::int64_t> stored);

// The seconds the alert is sent with: the typed text when it is an integer ("[+-]?[0-9]+", ASCII, no blanks,
// within 64 bits) from 1 to 600; none for any other text, which sends no alert. Never another value in its
// place: a lead time the operator did not mean moves every device to the next song at the wrong moment.
std::optional<std::int64_t> alertSecondsFromText(std::string_view text);

} // namespace ov
