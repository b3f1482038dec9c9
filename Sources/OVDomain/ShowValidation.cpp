#include "OVDomain/ShowValidation.hpp"

#include "OVDomain/TargetResolution.hpp"
#include "OVFoundation/Text.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ov {

namespace {

using Code = ValidationFault::Code;

constexpr std::string_view kGroupTargetPrefix = "group:";
using ItemFault = ShowValidation::SetlistItemFault;

constexpr std::size_t kMaxSetlistFields = 12;
constexpr std::size_t kMaxSetlistItems = ShowValidation::maxSetlistItems;
constexpr std::size_t kMaxFieldLabel = 60;
constexpr std::size_t kMaxItemTitle = ShowValidation::maxItemTitle;
constexpr std::size_t kMaxFieldValue = ShowValidation::maxFieldValue;
constexpr double kMaxDurationSec = ShowValidation::maxDurationSec;

[[noreturn]] void fail(Code code, std::string message) {
    throw ValidationFault(code, std::move(message));
}

bool blank(std::string_view s) {
    return text::isBlank(s);
}

// A character past the bounds on one character (a run of combining marks past the stream-safe bound, or
// more code points than any real character holds), which would make it as long as any number of others.
bool overlong(std::string_view s) {
    return !text::withinCharacterBounds(s);
}

// Longer than `limit` user-perceived characters, or holding an overlong one.
bool tooLong(std::string_view s, std::size_t limit) {
    return text::exceedsGraphemes(s, limit) || overlong(s);
}

// A text named in a message: only its head, so that the reason after it is always read.
std::string named(std::string_view s) {
    return text::excerpt(s);
}

std::string inQuotes(std::string_view s) {
    return '"' + named(s) + '"';
}

std::string duplicateMessage(std::string_view what) {
    return std::string("קיימים ") + std::string(what) + " עם מזהה כפול";
}

template <class T, class Id>
bool hasDuplicateIds(const std::vector<T>& records, Id id) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(records.size());
    for (const auto& r : records)
        if (!seen.insert(id(r)).second) return true;
    return false;
}

// The bytes of one hexadecimal digit at the front of `s`: 1 for 0-9, a-f, A-F; 3 for their full-width
// forms (U+FF10-FF19, U+FF21-FF26, U+FF41-FF46), which count as hexadecimal digits too; 0 for anything else.
std::size_t hexDigitBytes(std::string_view s) {
    if (s.empty()) return 0;
    const char c = s[0];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return 1;
    if (s.size() < 3 || s[0] != '\xEF') return 0;
    const auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    const bool fullWidth = (b1 == 0xBC && ((b2 >= 0x90 && b2 <= 0x99) || (b2 >= 0xA1 && b2 <= 0xA6))) ||
                           (b1 == 0xBD && b2 >= 0x81 && b2 <= 0x86);
    return fullWidth ? 3 : 0;
}

// "#" and six hexadecimal digits: seven characters, whatever their byte length. Each digit is a single
// code point that combines with nothing, so walking the digits one by one counts the characters.
bool isHexColor(std::string_view color) {
    if (color.empty() || color[0] != '#') return false;
    std::size_t at = 1;
    for (int digit = 0; digit < 6; ++digit) {
        const std::size_t n = hexDigitBytes(color.substr(at));
        if (n == 0) return false;
        at += n;
    }
    return at == color.size();
}

using FieldIds = std::unordered_set<std::string_view>;

FieldIds fieldIdsOf(const std::vector<SetlistField>& fields) {
    FieldIds ids;
    ids.reserve(fields.size());
    for (const auto& f : fields)
        ids.insert(f.id);
    return ids;
}

// The rules on one item, in the order they are checked; none when it passes.
std::optional<ItemFault> itemFault(const SetlistItem& item, const FieldIds& fieldIds) {
    if (blank(item.id)) return ItemFault::missingId;
    if (item.isDivider()) {
        if (item.title && tooLong(*item.title, kMaxItemTitle)) return ItemFault::dividerTooLong;
        if (item.playable == true && item.title && blank(*item.title)) return ItemFault::blankPlayableDivider;
        return std::nullopt;
    }
    if (item.playable) return ItemFault::playableSong;
    if (!item.title || blank(*item.title) || tooLong(*item.title, kMaxItemTitle)) return ItemFault::badTitle;
    if (item.durationSec) {
        const double d = *item.durationSec;
        if (!std::isfinite(d) || d < 0 || d > kMaxDurationSec) return ItemFault::badDuration;
    }
    if (item.values)
        for (const auto& [key, value] : *item.values) {
            if (!fieldIds.contains(key)) return ItemFault::unknownColumn;
            if (tooLong(value, kMaxFieldValue)) return ItemFault::valueTooLong;
        }
    return std::nullopt;
}

} // namespace

void ShowValidation::validate(const ShowConfig& show) {
    if (blank(show.id) || blank(show.name)) fail(Code::missingIdentity, "למופע חייבים להיות מזהה ושם");
    if (overlong(show.name)) fail(Code::invalidShow, "שם המופע ארוך מדי");

    auto byId = [](const auto& r) { return std::string_view(r.id); };
    if (hasDuplicateIds(show.roles, byId)) fail(Code::duplicateId, duplicateMessage("תפקידים"));
    if (hasDuplicateIds(show.groups, byId)) fail(Code::duplicateId, duplicateMessage("קבוצות"));
    if (hasDuplicateIds(show.buttons, byId)) fail(Code::duplicateId, duplicateMessage("כפתורים"));

    std::unordered_set<std::string_view> roleIds, groupIds;
    roleIds.reserve(show.roles.size());
    groupIds.reserve(show.groups.size());
    for (const auto& r : show.roles)
        roleIds.insert(r.id);
    for (const auto& g : show.groups)
        groupIds.insert(g.id);
    auto isRole = [&](std::string_view id) { return roleIds.contains(id); };
    auto isGroup = [&](std::string_view id) { return groupIds.contains(id); };

    for (const auto& role : show.roles) {
        if (blank(role.id) || blank(role.name)) fail(Code::invalidRole, "נמצא תפקיד ללא שם או מזהה");
        if (overlong(role.name)) fail(Code::invalidRole, "שם התפקיד " + inQuotes(role.name) + " ארוך מדי");
    }

    for (const auto& group : show.groups) {
        if (blank(group.id) || blank(group.name)) fail(Code::invalidGroup, "נמצאה קבוצה ללא שם או מזהה");
        if (overlong(group.name)) fail(Code::invalidGroup, "שם הקבוצה " + inQuotes(group.name) + " ארוך מדי");
        for (const auto& member : group.memberRoleIds)
            if (!isRole(member))
                fail(Code::invalidGroup, "בקבוצה " + named(group.name) + " קיים תפקיד שאינו קיים");
    }

    for (const auto& button : show.buttons) {
        if (blank(button.label)) fail(Code::invalidButton, "נמצא כפתור ללא שם (" + named(button.id) + ")");
        if (overlong(button.label))
            fail(Code::invalidButton, "שם הכפתור " + inQuotes(button.label) + " ארוך מדי");
        auto label = [&] { return named(button.label); };
        if (!isRole(button.roleId))
            fail(Code::invalidButton, "הכפתור " + inQuotes(button.label) + " שייך לתפקיד שאינו קיים");
        const bool all = button.targetId == TargetResolution::allRolesTarget;
        switch (button.kind) {
        case PttButtonKind::direct:
            if (!isRole(button.targetId))
                fail(Code::invalidButton, "לכפתור " + label() + " אין תפקיד יעד תקין");
            break;
        case PttButtonKind::group:
            if (!all && !isGroup(button.targetId))
                fail(Code::invalidButton, "לכפתור " + label() + " אין קבוצת יעד תקינה");
            break;
        case PttButtonKind::quick:
            if (!all && !isRole(button.targetId) && !isGroup(button.targetId))
                fail(Code::invalidButton, "להודעה " + label() + " אין יעד תקין");
            break;
        }
        if (button.priority < 0 || button.priority > 2 || button.position < 0)
            fail(Code::invalidButton, "לכפתור " + label() + " יש עדיפות או מיקום לא תקינים");
    }

    if (show.cues) {
        const auto& cues = *show.cues;
        if (hasDuplicateIds(cues, byId)) fail(Code::duplicateId, duplicateMessage("קיוים"));
        for (const auto& cue : cues) {
            if (blank(cue.label)) fail(Code::invalidCue, "נמצא קיו ללא כותרת");
            if (overlong(cue.label))
                fail(Code::invalidCue, "כותרת הקיו " + inQuotes(cue.label) + " ארוכה מדי");
            if (cue.sublabel && overlong(*cue.sublabel))
                fail(Code::invalidCue, "כותרת המשנה של הקיו " + inQuotes(cue.label) + " ארוכה מדי");
            auto label = [&] { return named(cue.label); };
            std::string_view target = cue.target;
            bool validTarget =
                target == TargetResolution::allRolesTarget || isRole(target) ||
                (target.starts_with(kGroupTargetPrefix) && isGroup(target.substr(kGroupTargetPrefix.size())));
            if (!validTarget) fail(Code::invalidCue, "לקיו " + label() + " אין יעד תקין");
            if (!isHexColor(cue.color)) fail(Code::invalidCue, "לקיו " + label() + " אין צבע תקין");
            if (cue.position < 0) fail(Code::invalidCue, "לקיו " + label() + " יש מיקום לא תקין");
        }
    }

    static const std::vector<SetlistField> noFields;
    if (show.setlist) validateSetlist(*show.setlist, show.setlistFields ? *show.setlistFields : noFields);
}

void ShowValidation::validateSetlist(const std::vector<SetlistItem>& items,
                                     const std::vector<SetlistField>& fields) {
    auto fail = [](std::string message) { ov::fail(Code::invalidSetlist, std::move(message)); };
    auto byId = [](const auto& r) { return std::string_view(r.id); };

    if (fields.size() > kMaxSetlistFields) fail("סט ליסט מוגבל ל-12 עמודות מותאמות");
    if (hasDuplicateIds(fields, byId)) fail(duplicateMessage("עמודות סט ליסט"));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& field = fields[i];
        const auto n = std::to_string(i + 1);
        if (blank(field.id)) fail("עמודה " + n + " בסט ליסט חסרת מזהה");
        if (blank(field.label) || tooLong(field.label, kMaxFieldLabel))
            fail("עמודה " + n + " בסט ליסט חייבת שם של עד 60 תווים");
    }

    if (items.size() > kMaxSetlistItems) fail("סט ליסט מוגבל ל-300 פריטים");
    if (hasDuplicateIds(items, byId)) fail(duplicateMessage("פריטי סט ליסט"));

    const FieldIds fieldIds = fieldIdsOf(fields);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const auto fault = itemFault(item, fieldIds);
        if (!fault) continue;
        const auto n = std::to_string(i + 1);
        // Only a song with a title gets this far with a duration or a value refused.
        auto titled = [&](std::string_view rest) {
            return "לפריט " + inQuotes(item.title.value_or("")) + std::string(rest);
        };
        switch (*fault) {
        case ItemFault::missingId:
            fail("פריט " + n + " בסט ליסט חסר מזהה");
            break;
        case ItemFault::dividerTooLong:
            fail("קו הפרדה " + n + " מוגבל ל-200 תווים");
            break;
        case ItemFault::blankPlayableDivider:
            fail("קו הפרדה " + n + " שמתנהג כמו שיר חייב טקסט");
            break;
        case ItemFault::playableSong:
            fail("פריט " + n + " בסט ליסט אינו קו הפרדה");
            break;
        case ItemFault::badTitle:
            fail("פריט " + n + " בסט ליסט חייב כותרת של עד 200 תווים");
            break;
        case ItemFault::badDuration:
            fail(titled(" משך לא תקין"));
            break;
        case ItemFault::unknownColumn:
            fail(titled(" ערך לעמודה שאינה קיימת"));
            break;
        case ItemFault::valueTooLong:
            fail(titled(" ערך עמודה ארוך מדי"));
            break;
        case ItemFault::duplicateId:
            break; // checked over the whole list above
        }
    }
}

std::optional<ShowValidation::RefusedItem>
ShowValidation::firstRefusedItem(const std::vector<SetlistItem>& items,
                                 const std::vector<SetlistField>& fields) {
    const FieldIds fieldIds = fieldIdsOf(fields);
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (auto fault = itemFault(item, fieldIds)) return RefusedItem{i, *fault};
        if (!seen.insert(item.id).second) return RefusedItem{i, ItemFault::duplicateId};
    }
    return std::nullopt;
}

} // namespace ov
