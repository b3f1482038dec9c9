#pragma once

// The settings window's managers pane: the accounts with which team managers sign in from their own
// devices, and the sheet that creates and edits them. An account's kind, one of four fixed kinds, becomes
// its permission list when it is saved; its teams become the group ids of the running show it may manage
// (none: the whole show). The pane keeps no copy of the accounts: it shows the model's list, fetched each
// time it comes on screen and after every save or delete.
//
// The sheet stays open until the save has been answered: a refused save (a user name another account has)
// shows the reason in the sheet and keeps what was typed; only a stored account closes it. Names and user
// names are stored without the spaces and tabs around them, so that a manager signs in with the name as
// typed on the device. Names, user names and refusals are shown as plain text.
//
// Tab walks the accounts' buttons row by row, then "New manager", whenever the rows came; the focus of a row
// that goes stays with the pane.

#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/ShowModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace ov {
class AppModel;
class OVLabel;
namespace live {
class LiveButton;
} // namespace live
} // namespace ov

namespace ov::settings {

class ManagerEditorSheet;

class ManagersPane final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ManagersPane)

public:
    // One kind of account. The texts are catalog keys, looked up each time they are drawn, so that they
    // follow the panel language.
    struct Kind {
        const char* id;
        const char* labelKey;
        std::vector<std::string> permissions;
        const char* hintKey;
    };
    static const std::vector<Kind>& kinds();
    // The kind with exactly that id; null for a kind the table does not have.
    static const Kind* kind(const std::string& id);
    // The kind's label in the panel language, or the id itself for a kind the table does not have.
    static QString kindLabel(const std::string& id);

    // The sheet's working copy of one account.
    struct EditState {
        std::string id;
        std::string name;
        std::string username;
        std::string password;
        std::string kind = "stage-manager";
        std::set<std::string> groupIds;
        bool active = true;
        bool isNew = true;
    };
    static EditState newAccount();
    static EditState editing(const ShowStore::ManagerAccount& account);
    // Whether the sheet may save: a name and a user name that are more than spaces (no-break ones too) and
    // tabs, and a password for a new account (a password is never trimmed: one of spaces counts).
    static bool canSave(const EditState& state);
    // The account a save stores: name and user name trimmed as every name in the system is
    // (text::trimSpaces: spaces of any width and tabs), the permissions of its kind (none for a kind the
    // table does not have) and its group ids.
    static ShowStore::ManagerAccount accountFrom(const EditState& state);
    // The names of the show's groups with those ids, in the ids' order, joined with ", "; unknown ids are
    // left out.
    static std::string groupNames(const std::vector<std::string>& groupIds,
                                  const std::optional<ShowConfig>& show);

    // `guardClock` times the confirmation of the delete questions (tests give their own).
    explicit ManagersPane(AppModel& model, QWidget* parent = nullptr,
                          live::TwoStepGuard::Clock guardClock = {});
    ~ManagersPane() override;

    // Opens the sheet for `state`; one that is open already is cancelled first, unless its save is under
    // way: it then stays and nothing opens.
    void openEditor(EditState state);
    ManagerEditorSheet* sheet() const { return sheet_; }
    const std::optional<std::string>& armedDeleteId() const { return confirmDeleteId_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class AccountRow;

    void buildWidgets();
    void showAccounts();
    void armDelete(const std::string& id);

    AppModel& model_;
    live::TwoStepGuard::Clock guardClock_;
    std::optional<std::string> confirmDeleteId_;
    QPointer<ManagerEditorSheet> sheet_;
    QVBoxLayout* rowsLayout_ = nullptr;
    live::LiveButton* add_ = nullptr;
    std::map<std::string, AccountRow*> rows_;
    // The accounts' ids as their rows stand, top to bottom.
    std::vector<std::string> order_;
};

// The form over the pane, laid out right to left in every language. Escape or Cancel closes it unsaved;
// Save asks the model and closes only once the account is stored. While a save is under way the form and
// Cancel are disabled and Escape does nothing; a refusal gives them back with the reason shown.
class ManagerEditorSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ManagerEditorSheet)

public:
    ManagerEditorSheet(AppModel& model, ManagersPane::EditState state, QWidget* parent);

    const ManagersPane::EditState& state() const { return state_; }
    bool isSaving() const { return saving_; }
    // The refusal of the last save, shown in the sheet; empty when none.
    QString failure() const;

    static constexpr int sheetWidth = 460;

public Q_SLOTS:
    // Ignored while a save is under way.
    void reject() override;

private:
    void buildWidgets();
    QWidget* buildKinds();
    QWidget* buildGroups();
    void showSaveState();
    void fitHeight();
    void save();

    AppModel& model_;
    ManagersPane::EditState state_;
    bool saving_ = false;

    QLineEdit* name_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QButtonGroup* kindGroup_ = nullptr;
    std::vector<std::pair<std::string, live::LiveButton*>> groupButtons_;
    QCheckBox* active_ = nullptr;
    OVLabel* failure_ = nullptr;
    live::LiveButton* save_ = nullptr;
    // What a save under way disables: the fields, the kinds, the teams, the active switch and Cancel.
    std::vector<QWidget*> formControls_;
};

} // namespace ov::settings
