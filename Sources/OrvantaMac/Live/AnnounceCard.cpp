/*
 * Builds the announcement card and routes each way of sending through one function. Return in the
 * field and a click on a button both reach send, which reads the field at that moment, so a button
 * carries only its priority number. That number is the button's index in the constructor's table.
 * The row layout measures and places with the same arithmetic, so a measured height matches the
 * placed one for the same width.
 */
#include "OrvantaMac/Live/AnnounceCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ItemListLayout.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace ov::live {

namespace {

// Buttons of equal width that share the row's width. When the widest label does not fit in an equal share
// the buttons go on as many lines as they need, as few as can be, each line's buttons again sharing its
// width equally; so the row's minimum width is its widest button and no label is ever cut.
class EqualRowLayout final : public ItemListLayout {
public:
    EqualRowLayout(int horizontalSpacing, int verticalSpacing)
        : hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing) {}
    Q_DISABLE_COPY_MOVE(EqualRowLayout)

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize minimumSize() const override {
        const QSize cell = widest();
        // At the width of one button place falls to one per line, so the height is that of the
        // full stack: three buttons 30 high with spacing 8 need 3 * 30 + 2 * 8 = 106.
        return {cell.width(), place(QRect(0, 0, cell.width(), 0), false)};
    }
    QSize sizeHint() const override {
        const QSize cell = widest();
        const int n = shown();
        return {n * cell.width() + std::max(0, n - 1) * hSpacing_, cell.height()};
    }

private:
    int shown() const {
        return int(std::count_if(items().begin(), items().end(),
                                 [](QLayoutItem* item) { return !item->isEmpty(); }));
    }
    // Width and height grow independently, so the cell may match no single button.
    QSize widest() const {
        QSize size;
        for (const QLayoutItem* item : items())
            if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
        return size;
    }

    int place(const QRect& rect, bool apply) const override {
        std::vector<QLayoutItem*> visible;
        for (QLayoutItem* item : items())
            if (!item->isEmpty()) visible.push_back(item);
        // Must come before the line count, which would otherwise divide by a perLine of 0.
        if (visible.empty()) return 0;
        const QSize cell = widest();
        // As many per line as fit at the widest button's width (at least one).
        int perLine = int(visible.size());
        // Three buttons 100 wide with spacing 8 need 316; in a rect 250 wide that drops to two,
        // which need 208, and the division below rounds up to 2 lines.
        while (perLine > 1 && perLine * cell.width() + (perLine - 1) * hSpacing_ > rect.width())
            --perLine;
        const int lines = (int(visible.size()) + perLine - 1) / perLine;
        if (apply) {
            const Qt::LayoutDirection mirror = direction();
            for (int line = 0; line < lines; ++line) {
                const int first = line * perLine;
                // The last line may hold fewer buttons, which then grow to fill the whole width.
                const int n = std::min(perLine, int(visible.size()) - first);
                // In a rect 320 wide three buttons share 304 as 102, 101 and 101, filling the line
                // exactly.
                const int room = rect.width() - (n - 1) * hSpacing_;
                int x = rect.x();
                for (int i = 0; i < n; ++i) {
                    // The pixels that do not divide evenly go to the first buttons.
                    const int width = room / n + (i < room % n ? 1 : 0);
                    const QRect at(x, rect.y() + line * (cell.height() + vSpacing_), width, cell.height());
                    // Positions are counted from the left; visualRect mirrors them within rect for
                    // right-to-left languages, putting the first button on the right.
                    visible[std::size_t(first + i)]->setGeometry(QStyle::visualRect(mirror, rect, at));
                    x += width + hSpacing_;
                }
            }
        }
        return lines * cell.height() + (lines - 1) * vSpacing_;
    }

    int hSpacing_;
    int vSpacing_;
};

} // namespace

AnnounceCard::AnnounceCard(AppModel& model, QWidget* parent)
    : OVCard(text("p.cards.announceTitle"), parent), model_(model) {
    setObjectName(QStringLiteral("announceCard"));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(text("p.cards.announcePlaceholder"));
    field_->setAccessibleName(field_->placeholderText());
    field_->setMaxLength(maxTextLength);
    field_->setFont(OV::stage(13));
    connect(field_, &QLineEdit::returnPressed, this, [this] { send(0); });
    stack->addWidget(field_);

    struct Priority {
        const char* key;
        const char* symbol;
        std::optional<Token> tint;
    };
    // The order is the priority number: the index goes to send, into the object name and into
    // buttons_, so reordering entries changes what each button sends.
    const Priority priorities[3] = {
        {"p.cards.priorityNormal", "text.bubble", std::nullopt},
        {"p.cards.priorityImportant", "megaphone.fill", Token::warn},
        {"p.cards.priorityEmergency", "exclamationmark.octagon.fill", Token::danger}};
    auto* row = new EqualRowLayout(8, 8);
    for (int i = 0; i < 3; ++i) {
        auto* button =
            new LiveButton(text(priorities[i].key), LiveButton::Look::bordered, priorities[i].tint, this);
        button->setSymbol(QString::fromLatin1(priorities[i].symbol));
        button->setObjectName(QStringLiteral("priority:%1").arg(i));
        // The index is captured by value because the click comes long after the loop has ended.
        connect(button, &QPushButton::clicked, this, [this, i] { send(i); });
        row->addWidget(button);
        buttons_[i] = button;
    }
    stack->addLayout(row);

    auto* hint = new OVLabel(text("p.cards.emergencyHint"), OV::caption(), Token::muted, this);
    hint->setWordWrap(true);
    stack->addWidget(hint);
    contentLayout()->addLayout(stack);
}

LiveButton* AnnounceCard::priorityButton(int priority) const {
    // An index outside 0 to 2 gives null, so callers must check the result if theirs may be out of
    // range.
    return priority >= 0 && priority < 3 ? buttons_[priority] : nullptr;
}

void AnnounceCard::send(std::int64_t priority) {
    // The text is copied out before the field is cleared; swapping the two steps would announce an
    // empty string.
    model_.announce(field_->text().toStdString(), priority);
    field_->clear();
}

} // namespace ov::live
