/*
 * Draws the buttons of a show's working copy as one section per role with a row of controls per
 * button, and writes the operator's edits back into that copy. A control's signal leads to an edit
 * of the copy; the copy's changed signal runs showCopy, which syncs sections and rows by key and
 * then fills them from the stored values. Target pickers share one choice list per role and kind,
 * owned by the card. showTargets has to bring those lists up to date before targetsOf hands them
 * to the rows.
 */
#include "OrvantaMac/Editor/ButtonsCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Editor/CopyEdits.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <map>
#include <utility>

namespace ov::editor {

using shell::qs;

namespace {

// The kind picker's choices, in the order the operator reads them.
constexpr std::pair<PttButtonKind, const char*> kKinds[] = {
    {PttButtonKind::direct, "direct"}, {PttButtonKind::group, "group"}, {PttButtonKind::quick, "quick"}};

// A kind that is not in the table gives an empty id, which is none of the ids in kindOptions.
std::string kindId(PttButtonKind kind) {
    for (const auto& [value, id] : kKinds)
        if (value == kind) return id;
    return {};
}

// The way back from kindId. An id that is not in the table gives nullopt, on which the kind
// handler in makeRow leaves the copy alone.
std::optional<PttButtonKind> kindOf(const std::string& id) {
    for (const auto& [value, text] : kKinds)
        if (id == text) return value;
    return std::nullopt;
}

// The ids must be spelled as in kKinds: the picker is set through kindId and read through kindOf,
// so a choice with another id could be picked but would change nothing.
std::vector<IdPicker::Option> kindOptions() {
    return {{"direct", live::text("p.editor.toRole")},
            {"group", live::text("p.editor.toGroup")},
            {"quick", live::text("p.editor.message")}};
}

// The ids are the stored numbers in decimal, because showButton selects a choice with
// std::to_string(button.priority) and makeRow turns the id back into the number.
std::vector<IdPicker::Option> priorityOptions() {
    return {{"0", live::text("p.editor.priorityNormal")},
            {"1", live::text("p.editor.priorityHigh")},
            {"2", live::text("p.editor.priorityEmergency")}};
}

// Keeps the picker at `width` unless a choice's name in the current language needs more room: then it is
// as wide as that name needs, so that no kind or priority is shown cut.
void fitChoices(IdPicker& picker, int width) {
    // Every row asks with the same style, font and names: each answer is measured once (widgets live on the
    // main thread only). The style is known by its kind and name, not by its address: a style that goes
    // may leave its address to another.
    static std::map<QString, int> fitted;
    const QStyle& style = *picker.style();
    const std::string_view language = L10n::current().rawValue();
    // Style, font, language, asked width and the texts of the choices all go into the key, so a
    // change in one of them leads to a new measurement instead of an outdated width.
    QString key = QString::fromLatin1(style.metaObject()->className()) + QLatin1Char('/') + style.name() +
                  QLatin1Char('|') + picker.font().key() + QLatin1Char('|') +
                  QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size())) +
                  QLatin1Char('|') + QString::number(width);
    for (int i = 0; i < picker.count(); ++i)
        key += QLatin1Char('|') + picker.itemText(i);
    if (const auto known = fitted.find(key); known != fitted.end()) {
        picker.setFixedWidth(known->second);
        return;
    }
    QStyleOptionComboBox option;
    option.initFrom(&picker);
    option.rect = QRect(0, 0, width, picker.sizeHint().height());
    // `room` is what the style leaves for text in a box of the asked width, so width - room is the
    // share of frame and arrow. With width 96, room 70 and a widest name of 80, the picker becomes
    // 96 - 70 + 80 + 2 = 108 wide; a widest name of 60 would give 88, and the picker stays at 96.
    const int room = picker.style()
                         ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &picker)
                         .width();
    int widest = 0;
    for (int i = 0; i < picker.count(); ++i)
        widest = std::max(widest, picker.fontMetrics().horizontalAdvance(picker.itemText(i)));
    // The label is drawn one pixel inside the field on either side.
    const int fits = std::max(width, width - room + widest + 2);
    fitted.emplace(std::move(key), fits);
    picker.setFixedWidth(fits);
}

} // namespace

// ---- RoleColorBar
// ----------------------------------------------------------------------------------------------------

RoleColorBar::RoleColorBar(QWidget* parent) : QWidget(parent), colour_(OV::production()) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Compares the resolved colours, not the strings, so two spellings of one colour cause no repaint.
void RoleColorBar::setColor(const std::string& color) {
    const QColor next = OV::roleColor(std::string_view(color));
    if (next == colour_) return;
    colour_ = next;
    update();
}

QSize RoleColorBar::sizeHint() const {
    return {4, 16};
}

void RoleColorBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bar stands at the leading edge of its box: the left one, the right one in a right-to-left page.
    const QRect bar(0, (height() - 16) / 2, 4, 16);
    // visualRect mirrors the bar within the widget: in a box 10 wide its x of 0 becomes 6 when the
    // layout runs right to left. In the fixed box of 4 by 16 both directions give the same place.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QStyle::visualRect(layoutDirection(), rect(), bar)), 2, 2);
    painter.fillPath(shape, colour_);
}

// ---- ButtonRow
// -------------------------------------------------------------------------------------------------------

ButtonRow::ButtonRow(std::string buttonId, QWidget* parent)
    : QWidget(parent), buttonId_(std::move(buttonId)),
      caption_(new BoundLineEdit(live::text("p.editor.captionPlaceholder"), 160, this)),
      kind_(new IdPicker(96, live::text("p.devices.labelKind"), this)),
      target_(new IdPicker(140, live::text("p.editor.target"), this)),
      priority_(new IdPicker(84, live::text("p.devices.labelPriority"), this)),
      trash_(new TrashButton(10, {}, this)) {
    caption_->setObjectName(QStringLiteral("caption"));
    kind_->setObjectName(QStringLiteral("kind"));
    target_->setObjectName(QStringLiteral("target"));
    priority_->setObjectName(QStringLiteral("priority"));
    trash_->setObjectName(QStringLiteral("trash"));
    kind_->setOptions(kindOptions());
    priority_->setOptions(priorityOptions());
    // The widths are measured from the choices, so the options have to be set first. The target
    // picker keeps its 140, since its choices only arrive with showButton.
    fitChoices(*kind_, 96);
    fitChoices(*priority_, 84);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // The list type is spelled out because the pointers are of different classes, from which a
    // bare braced list could not deduce one type.
    for (QWidget* control : std::initializer_list<QWidget*>{caption_, kind_, target_, priority_, trash_})
        line->addWidget(control, 0, Qt::AlignVCenter);
    line->addStretch(1);
    // What the operator does may be refused by the copy: the next redraw then shows the stored values again.
    const auto forget = [this] { shown_.reset(); };
    // Connected before makeRow adds its own handlers, and Qt calls slots in the order of
    // connection: shown_ is already empty when the copy is edited, so a redraw caused by that edit
    // sets every control again.
    connect(caption_, &BoundLineEdit::edited, this, forget);
    for (IdPicker* picker : {kind_, target_, priority_})
        connect(picker, &IdPicker::picked, this, forget);
}

// Does nothing when button, list and role name are those already shown. The list is compared by
// address only, since renamed choices reach the pickers through the shared list itself.
void ButtonRow::showButton(const PttButton& button, ChoiceList* targets, const QString& roleName) {
    if (shown_ && *shown_ == button && shownTargets_ == targets && shownRole_ == roleName) return;
    shown_ = button;
    shownTargets_ = targets;
    shownRole_ = roleName;
    const QString caption = qs(button.label);
    caption_->setTextIfChanged(caption);
    // Every row has the same controls: the role and the caption tell a screen reader whose kind, target or
    // trash it is. The caption alone does not: every role has its own "Talk to production".
    const QString role = boundedText(roleName, 200);
    // Role "Sound" and caption "Talk" give "Sound · Talk"; when one of them is empty, the other
    // stands alone without the separator.
    const QString said = role.isEmpty()      ? caption
                         : caption.isEmpty() ? role
                                             : role + QStringLiteral(" · ") + caption;
    describe(said, {kind_, target_, priority_, trash_});
    kind_->setCurrentId(kindId(button.kind));
    // The list goes in before the id, so that the id is set against the choices of the button's
    // present kind and not those of its former one.
    target_->setChoiceList(targets);
    target_->setCurrentId(button.targetId);
    priority_->setCurrentId(std::to_string(button.priority));
}

// ---- RoleButtonsSection
// ----------------------------------------------------------------------------------------------

RoleButtonsSection::RoleButtonsSection(std::string roleId, QWidget* parent)
    : QWidget(parent), roleId_(std::move(roleId)), stack_(new QVBoxLayout(this)),
      bar_(new RoleColorBar(this)), name_(new OVLabel(QString(), OV::label(), Token::text, this)),
      add_(makeAddButton(live::text("p.editor.button"), QStringLiteral("add"), this)) {
    bar_->setObjectName(QStringLiteral("bar"));
    name_->setObjectName(QStringLiteral("name"));
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    header->addWidget(bar_, 0, Qt::AlignVCenter);
    header->addWidget(name_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(add_, 0, Qt::AlignVCenter);
    // The header stays item 0 of the stack. rows() therefore starts at 1, and showCopy syncs the
    // rows from index 1 so that the header is left in place.
    stack_->addLayout(header);
}

// Reads the rows from the layout, so they come in the order shown. The cast gives null for an item
// that is no ButtonRow, which leaves it out.
std::vector<ButtonRow*> RoleButtonsSection::rows() const {
    std::vector<ButtonRow*> rows;
    for (int i = 1; i < stack_->count(); ++i)
        if (auto* row = qobject_cast<ButtonRow*>(stack_->itemAt(i)->widget())) rows.push_back(row);
    return rows;
}

// ---- ButtonsCard
// -----------------------------------------------------------------------------------------------------

ButtonsCard::ButtonsCard(ShowWorkingCopy& copy, QWidget* parent)
    : QWidget(parent), copy_(copy), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(12);
    // The signal brings later changes only, so the first drawing is made by the direct call. The
    // handlers use the copy by reference: it has to outlive the card.
    connect(&copy_, &ShowWorkingCopy::changed, this, &ButtonsCard::showCopy);
    showCopy();
}

std::vector<RoleButtonsSection*> ButtonsCard::sections() const {
    std::vector<RoleButtonsSection*> sections;
    for (int i = 0; i < stack_->count(); ++i)
        if (auto* section = qobject_cast<RoleButtonsSection*>(stack_->itemAt(i)->widget()))
            sections.push_back(section);
    return sections;
}

// The section is made without a parent, for the sync in showCopy to place in the stack. The click
// handler holds the role id by value, because a reference into the copy could dangle once an edit
// changes its roles.
RoleButtonsSection* ButtonsCard::makeSection(const std::string& roleId) {
    auto* section = new RoleButtonsSection(roleId);
    writeOnClick(*section->addButton(), *this, copy_, [roleId](ShowWorkingCopy::Copy& show) {
        edit::addButton(show, roleId, L10n::t("p.editor.newButton"));
    });
    return section;
}

// The handlers know their button by id alone and look it up in the copy at each edit, so they stay
// right when buttons are added, removed or reordered. They set no control themselves: the stored
// values come back through showCopy.
ButtonRow* ButtonsCard::makeRow(const std::string& buttonId) {
    auto* row = new ButtonRow(buttonId);
    connect(row->captionField(), &BoundLineEdit::edited, this, [this, buttonId](const QString& text) {
        copy_.modify([&](ShowWorkingCopy::Copy& show) {
            return edit::setButtonLabel(show, buttonId, text.toStdString());
        });
    });
    connect(row->kindPicker(), &IdPicker::picked, this, [this, buttonId](const std::string& id) {
        const std::optional<PttButtonKind> kind = kindOf(id);
        if (!kind) return;
        // Choosing the kind the button has already changes nothing: its target is not reset.
        copy_.modify([&](ShowWorkingCopy::Copy& show) {
            // A button that is gone or already has this kind ends the edit with false before
            // setButtonKind is reached.
            const PttButton* button = edit::findButton(show, buttonId);
            return button && button->kind != *kind && edit::setButtonKind(show, buttonId, *kind);
        });
    });
    connect(row->targetPicker(), &IdPicker::picked, this, [this, buttonId](const std::string& id) {
        copy_.modify([&](ShowWorkingCopy::Copy& show) { return edit::setButtonTarget(show, buttonId, id); });
    });
    connect(row->priorityPicker(), &IdPicker::picked, this, [this, buttonId](const std::string& id) {
        // An id other than "1" or "2" counts as 0, so only 0, 1 or 2 is ever handed on.
        const std::int64_t priority = id == "2" ? 2 : id == "1" ? 1 : 0;
        copy_.modify(
            [&](ShowWorkingCopy::Copy& show) { return edit::setButtonPriority(show, buttonId, priority); });
    });
    writeOnClick(*row->trashButton(), *this, copy_,
                 [buttonId](ShowWorkingCopy::Copy& show) { edit::deleteButton(show, buttonId); });
    return row;
}

namespace {

// Used both for a new list and for refreshing a kept one, so the two ways offer the same choices.
std::vector<IdPicker::Option> targetChoices(const ShowWorkingCopy::Copy& copy, const std::string& roleId,
                                            PttButtonKind kind, const std::string& everyone) {
    std::vector<IdPicker::Option> choices;
    for (const edit::TargetOption& option : edit::targetOptions(copy, roleId, kind, everyone))
        choices.push_back({option.id, qs(option.name)});
    return choices;
}

} // namespace

// Makes the list on first request and fills it only then; later changes are the work of
// showTargets. The map holds pointers, so a list keeps its address while other entries come and
// go, which the rows rely on when they compare lists.
ChoiceList& ButtonsCard::targetsOf(const ShowWorkingCopy::Copy& copy, const std::string& roleId,
                                   PttButtonKind kind, const std::string& everyone) {
    std::unique_ptr<ChoiceList>& list = targets_[std::make_pair(roleId, kind)];
    if (!list) {
        list = std::make_unique<ChoiceList>();
        list->setChoices(targetChoices(copy, roleId, kind, everyone));
    }
    return *list;
}

void ButtonsCard::showTargets(const ShowWorkingCopy::Copy& copy, const std::string& everyone) {
    // A signature of what the lists offer, in order. Roles "a" and "bc" with group "d" give
    // "|1:a|2:bc/|1:d" after the word for everyone. The lengths keep an id that contains "|" from
    // reading as two, and the "/" keeps a role from passing for a group. A change of language
    // alters the first word and so renews the lists.
    std::string ids = everyone;
    for (const Role& role : copy.roles)
        ids += '|' + std::to_string(role.id.size()) + ':' + role.id;
    ids += '/';
    for (const Group& group : copy.groups)
        ids += '|' + std::to_string(group.id.size()) + ':' + group.id;
    if (ids == targetIds_ && !idsShared_) {
        // The same roles and groups: a keystroke in a name renames one choice in each list offering it.
        const auto renamed = [&](std::vector<std::string>& names, std::size_t i, const std::string& id,
                                 const std::string& name) {
            if (names[i] == name) return;
            names[i] = name;
            const QString text = qs(name);
            for (auto& [key, list] : targets_)
                list->rename(id, text);
        };
        // Equal signatures mean the same ids in the same order, so the remembered names are as
        // many as the roles and groups, and index i is valid in both.
        for (std::size_t i = 0; i < copy.roles.size(); ++i)
            renamed(roleNames_, i, copy.roles[i].id, copy.roles[i].name);
        for (std::size_t i = 0; i < copy.groups.size(); ++i)
            renamed(groupNames_, i, copy.groups[i].id, copy.groups[i].name);
        return;
    }
    targetIds_ = std::move(ids);
    roleNames_.clear();
    for (const Role& role : copy.roles)
        roleNames_.push_back(role.name);
    groupNames_.clear();
    for (const Group& group : copy.groups)
        groupNames_.push_back(group.name);
    // Remembered for the next call: a rename goes by id and could not tell a role from a group
    // with the same id, so while ids are shared the lists are filled anew each time.
    idsShared_ = std::ranges::any_of(copy.groups, [&](const Group& group) {
        return std::ranges::any_of(copy.roles, [&](const Role& role) { return role.id == group.id; });
    });
    // Each list's choices made anew; a list whose ids stayed only renames, one of a role gone goes (the
    // rows showing it go with the role's section).
    for (auto it = targets_.begin(); it != targets_.end();) {
        const std::string& roleId = it->first.first;
        if (std::ranges::none_of(copy.roles, [&](const Role& role) { return role.id == roleId; })) {
            // erase gives the next entry, hence no ++it here. roleId refers into the erased key
            // and must not be used after this.
            it = targets_.erase(it);
            continue;
        }
        it->second->setChoices(targetChoices(copy, roleId, it->first.second, everyone));
        ++it;
    }
}

// Brings the widgets in line with the copy: sections first, then the shared target lists, then
// each section's rows, and last the Tab order. Widgets whose key stayed are kept and only filled
// again.
void ButtonsCard::showCopy() {
    const std::optional<ShowWorkingCopy::Copy>& copy = copy_.copy();
    std::vector<std::string> roleIds;
    if (copy)
        for (const Role& role : copy->roles)
            roleIds.push_back(role.id);
    const std::vector<std::string> keys = KeyedRows<RoleButtonsSection>::keysOf(roleIds);
    // `moved` gathers what this sync and those of the rows report, and decides at the end whether
    // the Tab order is built again.
    bool moved = sections_.sync(*stack_, 0, keys, [&](const std::string& key) {
        return makeSection(KeyedRows<RoleButtonsSection>::idOfKey(keys, roleIds, key));
    });
    // Without a copy the list of keys was empty, so the sync has already cleared the sections.
    if (!copy) return;

    const std::string everyone = L10n::t("p.editor.everyone");
    // Comes after the sync of the sections, because it drops the lists of roles that are gone, and
    // before the rows are filled, because targetsOf does not refresh a list it already has.
    showTargets(*copy, everyone);

    // Each role's buttons in position order, sorted out in one pass over all of them.
    std::map<std::string, std::vector<const PttButton*>> byRole;
    // These pointers lead into the copy's own buttons and hold only until the next edit, so they
    // must not be kept beyond this call.
    for (const PttButton& button : copy->buttons)
        byRole[button.roleId].push_back(&button);
    // Buttons with equal positions keep their order in the copy: a, b, c at positions 2, 1, 1 are
    // shown as b, c, a.
    for (auto& [roleId, buttons] : byRole)
        std::ranges::stable_sort(buttons, {}, [](const PttButton* b) { return b->position; });
    // Stands for the buttons of a role that has none. Such a role still goes through the loop, so
    // that the row of its last deleted button is removed.
    const std::vector<const PttButton*> none;

    // keys[i] belongs to copy->roles[i], as the keys were made from the role ids in that order.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Role& role = copy->roles[i];
        RoleButtonsSection* section = sections_.find(keys[i]);
        section->colorBar()->setColor(role.color);
        const QString name = qs(role.name);
        if (section->nameLabel()->text() != name) section->nameLabel()->setText(name);
        // Every section's add button reads "Button": the role's name tells them apart to a screen reader.
        describe(name, {section->addButton()});
        const auto found = byRole.find(role.id);
        const std::vector<const PttButton*>& buttons = found == byRole.end() ? none : found->second;
        std::vector<std::string> buttonIds;
        buttonIds.reserve(buttons.size());
        for (const PttButton* button : buttons)
            buttonIds.push_back(button->id);
        const std::vector<std::string> rowKeys = KeyedRows<ButtonRow>::keysOf(buttonIds);
        // `|=` runs the sync every time; with `||` the rows of later sections would no longer be
        // synced once `moved` is true.
        moved |= section->keyedRows().sync(*section->stack(), 1, rowKeys, [&](const std::string& key) {
            return makeRow(KeyedRows<ButtonRow>::idOfKey(rowKeys, buttonIds, key));
        });
        // The button's present kind picks the list, so after a change of kind the row gets another
        // list and redraws.
        for (std::size_t j = 0; j < rowKeys.size(); ++j)
            section->rowFor(rowKeys[j])
                ->showButton(*buttons[j], &targetsOf(*copy, role.id, buttons[j]->kind, everyone), name);
    }
    if (moved) {
        // Tab walks the sections and rows in the order shown, also through rows added later.
        std::vector<QWidget*> controls;
        // Both sections() and rows() read the layouts, so this has to wait until every sync above
        // is done.
        for (RoleButtonsSection* section : sections()) {
            controls.push_back(section->addButton());
            for (ButtonRow* row : section->rows())
                controls.insert(controls.end(), {row->captionField(), row->kindPicker(), row->targetPicker(),
                                                 row->priorityPicker(), row->trashButton()});
        }
        chainTabs(*this, controls);
    }
}

} // namespace ov::editor
