#pragma once

// The push-to-talk panel of the station computer's own talk station, at the foot of the live page: whom
// the station talks to (everyone, whole groups, single roles), the emergency override, the production
// role's quick messages, the hold-to-talk button with the microphone meter and the link's state line.
//
// The bar keeps no talk state of its own beyond which inputs hold the talk: it edits the model's
// `talkTargets` and `talkOverride` and calls `startTalk()` / `stopTalk()`, and redraws from the model's
// change signals. The talk button and the space bar (in the bar's window while it is the active one, see
// SpaceTalk) may overlap: the first input that goes down starts the talk once, the first that lets go
// stops it.

#include "OrvantaMac/Model/AppModel.hpp"

#include <QPointer>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QScrollArea;

namespace ov {

namespace live {
class LiveButton;
class StationMicMeter;
} // namespace live

class FlowLayout;
class OVLabel;
class SpaceTalk;
class TalkButton;
class TalkChip;
class TalkChipArea;

namespace live {
class StationQuickButton;
}

class TalkBar final : public QWidget {
    Q_OBJECT

public:
    // The width of the microphone meter and the link's state line beside the talk button.
    static constexpr int sideWidth = 200;

    explicit TalkBar(AppModel& model, QWidget* parent = nullptr);
    ~TalkBar() override;
    Q_DISABLE_COPY_MOVE(TalkBar)

    // Every role id of the model but the production role.
    static AppModel::RoleIdSet everyoneSet(const std::vector<Role>& roles);

    // The state line for the model's current link state and the station's seat in its show.
    static QString stateText(const AppModel& model);

    // The one space-bar filter of the process, none while no bar is shown.
    static SpaceTalk* spaceMonitor();
    void installSpaceMonitor();
    void removeSpaceMonitor();

    // For tests and the live page.
    TalkButton* talkButton() const { return talkButton_; }
    QCheckBox* overrideToggle() const { return override_; }
    OVLabel* warningLabel() const { return warning_; }
    OVLabel* stateLabel() const { return state_; }
    // The state line's "Reconnect", shown while the station's link has stopped for good.
    QAbstractButton* reconnectButton() const;
    // Under the state line while another device holds the production role: "Request the role" (also after
    // the holder said no), and "Take over the role" once the holder let the question run out.
    QAbstractButton* requestRoleButton() const;
    QAbstractButton* takeOverButton() const;
    TalkChip* everyoneChip() const { return everyone_; }
    const std::vector<TalkChip*>& groupChips() const { return groupChips_; }
    const std::vector<TalkChip*>& roleChips() const { return roleChips_; }
    const std::vector<live::StationQuickButton*>& quickChips() const { return quickChips_; }
    QWidget* quickRow() const;
    QWidget* targetArea() const;
    // How many rows of chips the targets and the quick messages show before they scroll (two at first).
    int chipRows() const;
    void setChipRows(int rows);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum Input : unsigned { button = 1, space = 2 };
    void holdStarted(Input input);
    void holdEnded(Input input);

    void rebuildTargets();
    void rebuildQuick();
    // Adds the roles to the talk targets or takes them out, then shows the chips as the model has them.
    void turnTargets(const std::set<std::string>& roleIds, bool on);
    void refreshChips();
    // Whom a press talks to, as the chips that are on show it: what a screen reader hears of the talk button
    // beside its label.
    QString targetsText() const;
    // Tab walks the bar as it reads: chips, override, quick messages, the talk button and the buttons under
    // the state line (chips made later would otherwise come last).
    void orderTabs();
    void refreshTalking();
    void refreshState();
    void refreshWarning();

    AppModel& model_;
    unsigned holds_ = 0;

    TalkChipArea* targetArea_ = nullptr;
    FlowLayout* targetFlow_ = nullptr;
    TalkChip* everyone_ = nullptr;
    std::vector<TalkChip*> groupChips_;
    std::vector<std::set<std::string>> groupMembers_;
    std::vector<TalkChip*> roleChips_;
    std::vector<std::string> roleIds_;
    QCheckBox* override_ = nullptr;
    OVLabel* warning_ = nullptr;

    TalkChipArea* quickRow_ = nullptr;
    FlowLayout* quickFlow_ = nullptr;
    std::vector<live::StationQuickButton*> quickChips_;
    std::vector<PttButton> quickButtons_;

    TalkButton* talkButton_ = nullptr;
    live::StationMicMeter* meter_ = nullptr;
    OVLabel* state_ = nullptr;
    live::LiveButton* reconnect_ = nullptr;
    live::LiveButton* requestRole_ = nullptr;
    live::LiveButton* takeOver_ = nullptr;

    // Roles and groups the chips were built from, to rebuild only when they changed.
    std::vector<Role> builtRoles_;
    std::vector<Group> builtGroups_;
    bool built_ = false;
};

} // namespace ov
