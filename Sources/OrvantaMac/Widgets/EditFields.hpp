#pragma once

// The controls the show editor's cards build their rows from. They never write on their own: a field
// reports only what the operator typed, a picker only what the operator picked, so filling them from the
// working copy changes nothing. Filling them is cheap and leaves what the operator is doing alone: a field
// keeps its cursor when its text is already shown, a picker refills only when its choices changed.

#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QBoxLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::editor {

// A name field: the placeholder is also its accessible name; `maxWidth` wide where the row has the room,
// never wider (0: no bound, the line edit's own width).
class BoundLineEdit final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoundLineEdit)

public:
    BoundLineEdit(const QString& placeholder, int maxWidth, QWidget* parent = nullptr);

    // As wide as its bound: a row with a stretch after its fields gives them their width.
    QSize sizeHint() const override;

    // Shows `text` unless it is shown already (the operator's cursor and selection then stay).
    void setTextIfChanged(const QString& text);

signals:
    // The operator changed the text (typing, pasting, cutting); never a fill from the copy.
    void edited(const QString& text);
};

// One choice of a picker: the id it stands for and the name it shows.
struct Choice {
    std::string id;
    QString text;
    bool operator==(const Choice&) const = default;
};

// A list of choices that any number of pickers show at once (every target picker offering the same roles
// shares one). Giving it new choices with the same ids renames the changed ones in place: each picker showing
// the list updates one item's text. Only a change of the ids fills the pickers anew.
class ChoiceList final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChoiceList)

public:
    explicit ChoiceList(QObject* parent = nullptr);

    const std::vector<Choice>& choices() const noexcept { return choices_; }
    void setChoices(const std::vector<Choice>& choices);
    // Shows `text` for the choice with `id`; false when the list has no such choice.
    bool rename(const std::string& id, const QString& text);
    // The row of the choice with `id`; -1 when the list has none.
    int indexOf(const std::string& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<Choice> choices_;
};

// A picker of ids shown by name. It takes the focus by click or Tab only, and the wheel changes its choice
// only while it has the focus: a wheel turned over an unfocused picker scrolls the page beneath it. Screen
// readers read it as a combo box named by what it picks (its accessible name), whose value is the choice it
// shows.
class IdPicker final : public QComboBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IdPicker)

public:
    using Option = Choice;

    // `width` fixed (0: as wide as the longest name); `accessibleName` says what the picker picks (the words
    // of its label), for screen readers.
    IdPicker(int width, const QString& accessibleName, QWidget* parent = nullptr);

    // The choices in order, held by the picker alone. Only when their ids changed is the list filled anew;
    // a renamed choice changes its text in place. While the operator has the list open it stays as it is:
    // the choices given meanwhile (the last of them) are shown once it has closed.
    void setOptions(const std::vector<Option>& options);
    // Shows a list other pickers may show too (null: an empty list of its own), kept up to date by its
    // owner: a renamed choice changes one item's text, nothing is filled anew.
    void setChoiceList(ChoiceList* list);
    // The shared list shown; null while the picker shows choices of its own.
    ChoiceList* choiceList() const { return shared_ ? list_.data() : nullptr; }
    // The choices shown, in order.
    const std::vector<Option>& choices() const;
    // Shows the choice with `id`; an id that is not among the choices leaves the picker empty. Whatever
    // fills the choices anew later, the picker shows the id it was last set to or the operator last picked,
    // while the choices offer it.
    void setCurrentId(const std::string& id);
    std::optional<std::string> currentId() const;
    // How many times the list was filled anew or another list shown (tests and benchmarks).
    int refills() const noexcept { return refills_; }

    // A picker of a fixed width is as wide as that and as tall as one line of its font in the style's
    // frame; it does not measure its choices' names for it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

    // Whether the operator has the list open.
    bool popupOpen() const;
    // Whether choices given while the list was open wait for it to close.
    bool refillPending() const noexcept { return pending_.has_value(); }

signals:
    void picked(const std::string& id);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The choices that waited for the list to close, if any and if it is closed.
    void applyPending();
    // Shows the wanted id among the choices, without a signal.
    void showWanted();
    // Back to choices of the picker's own, empty.
    void leaveSharedList();

    // The choices of setOptions, or a shared list.
    std::vector<Option> options_;
    bool shared_ = false;
    QPointer<ChoiceList> list_;
    QMetaObject::Connection refilled_;
    std::string wanted_;
    int refills_ = 0;
    std::optional<std::vector<Option>> pending_;
    // The list's window, watched from its first opening on.
    QPointer<QWidget> popup_;
};

// A 22 x 22 square of a colour with room around it for the keyboard focus ring; a click (or Space) asks
// for the next colour.
class ColorSwatchButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ColorSwatchButton)

public:
    // `accessibleName` is read to screen readers; `toolTip` may be empty (no tool tip).
    ColorSwatchButton(const QString& accessibleName, const QString& toolTip, QWidget* parent = nullptr);

    // A "#RRGGBB" text as stored; an unreadable one paints the production colour.
    void setColor(const std::string& color);
    QColor color() const { return colour_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QColor colour_;
    bool focusByKey_ = false;
};

// A bordered delete button with a trash symbol in the danger colour. Its accessible name is the tool tip
// when there is one, else "Delete".
class TrashButton final : public live::LiveButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrashButton)

public:
    // `symbolSize` is the symbol's height in pixels (10 or 11 in the cards).
    TrashButton(int symbolSize, const QString& toolTip, QWidget* parent = nullptr);
};

// Sets `description` as the accessible description of each of `controls` that does not have it yet.
void describe(const QString& description, std::initializer_list<QWidget*> controls);

// A bordered "add" button with a plus symbol, named `objectName`.
live::LiveButton* makeAddButton(const QString& text, const QString& objectName, QWidget* parent);

// One row widget per key, kept in a box layout in the keys' order: a sync creates rows only for new keys,
// deletes (later) those of keys that went, and moves the others only when the order changed, so a field
// the operator types in is never replaced. Keys are the elements' ids; an id that occurs twice gets
// "#2" appended for its second row, and so on (`keysOf`).
template <class Row>
class KeyedRows {
public:
    Row* find(const std::string& key) const {
        const auto it = rows_.find(key);
        return it == rows_.end() ? nullptr : it->second.data();
    }
    const std::map<std::string, QPointer<Row>>& rows() const noexcept { return rows_; }

    // Rows for `keys` at layout positions `first`, `first + 1`, ...; `make(key)` builds a missing one
    // (parented by the layout once inserted). True when a row came, went or moved.
    template <class Make>
    bool sync(QBoxLayout& layout, int first, const std::vector<std::string>& keys, Make make) {
        bool moved = false;
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (std::find(keys.begin(), keys.end(), it->first) == keys.end()) {
                if (it->second) {
                    layout.removeWidget(it->second);
                    it->second->hide();
                    it->second->deleteLater();
                }
                it = rows_.erase(it);
                moved = true;
            } else {
                ++it;
            }
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const int at = first + static_cast<int>(i);
            Row* row = find(keys[i]);
            if (!row) {
                row = make(keys[i]);
                rows_[keys[i]] = row;
                layout.insertWidget(at, row);
                moved = true;
            } else if (layout.indexOf(row) != at) {
                layout.removeWidget(row);
                layout.insertWidget(at, row);
                moved = true;
            }
        }
        return moved;
    }

    // The element id behind a key of `keysOf(ids)`: the id at the key's place.
    static const std::string& idOfKey(const std::vector<std::string>& keys,
                                      const std::vector<std::string>& ids, const std::string& key) {
        const auto at = std::find(keys.begin(), keys.end(), key);
        return ids[static_cast<std::size_t>(at - keys.begin())];
    }

    // The keys of elements with these ids, in order.
    static std::vector<std::string> keysOf(const std::vector<std::string>& ids) {
        std::vector<std::string> keys;
        keys.reserve(ids.size());
        std::map<std::string, int> seen;
        for (const std::string& id : ids) {
            const int n = ++seen[id];
            keys.push_back(n == 1 ? id : id + "#" + std::to_string(n));
        }
        return keys;
    }

private:
    std::map<std::string, QPointer<Row>> rows_;
};

} // namespace ov::editor
