#pragma once

// The settings window's console pane: the list of console buses as a working copy the operator edits, with
// one card per bus, warnings about buses that share a physical channel and roles no bus carries, the echo
// calibration of the computer's speakers, and "Save & Apply", which hands the whole list to the console
// outputs.
//
// The copy is taken from the console outputs when the pane first appears with them, and again each time it
// appears while it holds no unsaved edit. A save merges the copy over the list the outputs hold at that
// moment: a value the operator did not edit here (a gain moved on the live page meanwhile) keeps the
// outputs' value. Without console outputs, or while their JACK server is missing or runs at a rate they
// cannot take, the pane says which, offers no control (the calibrations included, with the reason) and
// stores nothing; outputs that can play later load it. Until the outputs' server is first read the pane
// says only that the outputs are not running yet. Reading the outputs and saving run off the main thread;
// the outcome shows when they end.
//
// Cards are kept by bus id: an edit updates its card in place, only a bus that came or went adds or removes
// a card (later, never inside the click that removed it).

#include "OVAudioCore/AudioDevices.hpp"
#include "OVDesign/Theme.hpp"
#include "OVServerKit/Media/ConsoleBus.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace ov {
class OVCard;
class OVLabel;
} // namespace ov
namespace ov::live {
class LiveButton;
}

namespace ov::settings {

class ConsoleBusCard;

// One warning: a triangle in the severity colour and the text, on a rounded wash of that colour.
class WarningRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WarningRow)

public:
    WarningRow(Token severity, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    Token severity() const { return severity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Token severity_;
    OVLabel* label_;
};

class ConsoleSettingsView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleSettingsView)

public:
    // How long "Saved and applied" stays after a save; an edit, another save or the list taken again from
    // the outputs ends it sooner.
    static constexpr std::chrono::milliseconds savedNoticeTime{4000};

    explicit ConsoleSettingsView(AppModel& model, QWidget* parent = nullptr);
    ~ConsoleSettingsView() override;

    // The settings window opened (or the pane came into view): refreshes the device list and, unless the
    // copy holds unsaved edits, takes the bus list again.
    void appeared();

    // The warnings of a bus list over a show's roles: the duplicate-channel text when two enabled buses
    // share a device and channel, and the uncovered-roles text when a bus is enabled and a role other than
    // the production role is carried by none. Either is empty when it does not apply.
    struct Warnings {
        QString duplicateChannel;
        QString uncoveredRoles;
        bool operator==(const Warnings&) const = default;
    };
    static Warnings warningsFor(const std::vector<ConsoleBus>& buses, const std::vector<Role>& showRoles);
    // The speakers' calibration result text: U+200F, the reduction with one decimal, "dB-".
    static QString reductionText(double reductionDb);

    // What the pane holds of the bus list: the working copy with its unsaved edits, the list it was taken
    // from, the devices offered, and whether it was read and edited. A pane made anew in another language
    // adopts it from the one it replaces, so a language switch loses no edit.
    struct WorkingCopy {
        std::vector<ConsoleBus> buses;
        std::vector<ConsoleBus> loadedBuses;
        std::vector<AudioOutputDevice> devices;
        bool loaded = false;
        bool dirty = false;
    };
    WorkingCopy workingCopy() const;
    // Takes over `copy`, before the pane comes into view: a copy with unsaved edits is not read again.
    void adopt(WorkingCopy copy);

    // Tests shorten the time "Saved and applied" stays.
    void setSavedNoticeTime(std::chrono::milliseconds shown);

    // The working copy and its state.
    const std::vector<ConsoleBus>& buses() const { return buses_; }
    bool loaded() const { return loaded_; }
    bool dirty() const { return dirty_; }
    bool saving() const { return saving_; }
    bool reading() const { return reads_ > 0; }
    // The reads of the outputs' list and devices asked so far.
    std::uint64_t readsAsked() const { return readsAsked_; }
    const std::vector<AudioOutputDevice>& audioDevices() const { return devices_; }

    // Parts, for tests and pictures.
    live::LiveButton* addButton() const { return add_; }
    live::LiveButton* saveButton() const { return save_; }
    live::LiveButton* speakersButton() const { return calibrate_; }
    OVLabel* noticeLabel() const { return notice_; }
    OVLabel* outcomeLabel() const { return outcome_; }
    WarningRow* duplicateWarning() const { return duplicate_; }
    WarningRow* uncoveredWarning() const { return uncovered_; }
    QWidget* emptyCard() const;
    // The card of the bus at `index` of the working copy; null when there is none.
    ConsoleBusCard* card(std::size_t index) const;
    std::vector<ConsoleBusCard*> cards() const;
    QWidget* speakerResults() const { return results_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Console outputs exist and can play (their JACK server runs, at their rate), as last read.
    bool outputs() const;
    // Why they cannot, in the panel language; empty when they can.
    QString whyNoOutputs() const;
    void build();
    void load();
    void takeSetup(AppModel::ConsoleSetup setup, bool replaceBuses);
    void addBus();
    void save();
    void busEdited(const std::string& key, const ConsoleBus& bus);
    void removeBus(const std::string& busId);
    void markDirty();
    void hideOutcome();
    void syncCards();
    void showWarnings();
    void showHeader();
    void showManager();
    void showSpeakers();
    void showCalibrateButton();
    std::vector<std::string> keys() const;

    AppModel& model_;
    std::vector<ConsoleBus> buses_;
    // The list as taken from the console outputs (or as last saved): what a save tells edits from.
    std::vector<ConsoleBus> loadedBuses_;
    std::vector<AudioOutputDevice> devices_;
    bool loaded_ = false;
    bool dirty_ = false;
    bool saving_ = false;
    int reads_ = 0;
    std::uint64_t readsAsked_ = 0;
    // Counts the operator's edits, to tell whether one came while a save ran.
    std::uint64_t edits_ = 0;

    QVBoxLayout* stack_ = nullptr;
    live::LiveButton* add_ = nullptr;
    live::LiveButton* save_ = nullptr;
    OVLabel* notice_ = nullptr;
    OVLabel* outcome_ = nullptr;
    WarningRow* duplicate_ = nullptr;
    WarningRow* uncovered_ = nullptr;
    live::LiveButton* calibrate_ = nullptr;
    // Ends the showing of "Saved and applied".
    QTimer savedShown_;
    OVLabel* calibrationMessage_ = nullptr;
    QWidget* results_ = nullptr;
    OVCard* empty_ = nullptr;
    int firstCardAt_ = 0;
    editor::KeyedRows<ConsoleBusCard> cards_;
};

} // namespace ov::settings
