/*
 * Turns the roles and groups of a copy into one comparable text, and ties button clicks to edits
 * of the copy.
 */
#include "OrvantaMac/Editor/CopyEdits.hpp"

#include <utility>

namespace ov::editor {

std::string targetsFingerprint(const ShowWorkingCopy::Copy& copy) {
    std::string print;
    const auto add = [&](const std::string& id, const std::string& name) {
        // Lengths first: no two different lists give the same text.
        print += std::to_string(id.size()) + ':' + id + std::to_string(name.size()) + ':' + name;
    };
    for (const Role& role : copy.roles)
        add(role.id, role.name);
    // Parts roles from groups: one role r1 named Sound and no group gives "2:r15:Sound|", the same
    // entry as a group "|2:r15:Sound".
    print += '|';
    for (const Group& group : copy.groups)
        add(group.id, group.name);
    return print;
}

void writeOnClick(QAbstractButton& button, QObject& context, ShowWorkingCopy& copy,
                  std::function<void(ShowWorkingCopy::Copy&)> change) {
    // The copy is held by reference, so it must outlive this connection.
    QObject::connect(&button, &QAbstractButton::clicked, &context, [&copy, change = std::move(change)] {
        copy.modify(
            [&](ShowWorkingCopy::Copy& show) {
                change(show);
                return true;
            },
            true);
    });
}

} // namespace ov::editor
