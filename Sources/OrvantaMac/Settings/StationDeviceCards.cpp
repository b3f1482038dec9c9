#include "OrvantaMac/Settings/StationDeviceCards.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVLocale/L10n.hpp"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace ov::settings {

using shell::qs;

StationDeviceCard::StationDeviceCard(Kind kind, AppModel& model, QWidget* parent)
    : OVCard(qs(L10n::t(kind == Kind::microphone ? "p.set.stationMic" : "p.set.stationSpeaker")), parent),
      kind_(kind), model_(model) {
    const bool mic = kind_ == Kind::microphone;
    setObjectName(QLatin1String(mic ? "stationMicCard" : "stationSpeakerCard"));
    contentLayout()->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    picker_ = new editor::IdPicker(pickerWidth, title(), this);
    picker_->setObjectName(QStringLiteral("devicePicker"));
    row->addWidget(picker_);
    row->addStretch(1);
    contentLayout()->addLayout(row);
    auto* hint = hintLabel(qs(L10n::t(mic ? "p.set.stationMicHint" : "p.set.stationSpeakerHint")), this);
    hint->setObjectName(QStringLiteral("deviceHint"));
    contentLayout()->addWidget(hint);

    // Only the operator's pick writes: the automatic choice (the empty id) stores no device.
    connect(picker_, &editor::IdPicker::picked, this, [this](const std::string& uid) {
        std::optional<std::string> chosen;
        if (!uid.empty()) chosen = uid;
        // The device in use chosen again is no change: switching to it would restart the station's audio.
        const bool mic = kind_ == Kind::microphone;
        if (chosen == (mic ? model_.stationMicUID() : model_.stationSpeakerUID())) return;
        if (kind_ == Kind::microphone)
            model_.setStationMic(std::move(chosen));
        else
            model_.setStationSpeaker(std::move(chosen));
    });
    if (mic) {
        connect(&model_, &AppModel::inputDevicesChanged, this, &StationDeviceCard::showDevices);
        connect(&model_, &AppModel::stationMicUIDChanged, this, &StationDeviceCard::showDevices);
    } else {
        connect(&model_, &AppModel::outputDevicesChanged, this, &StationDeviceCard::showDevices);
        connect(&model_, &AppModel::stationSpeakerUIDChanged, this, &StationDeviceCard::showDevices);
    }
    showDevices();
}

void StationDeviceCard::showDevices() {
    const bool mic = kind_ == Kind::microphone;
    const AppModel::AudioDevices& devices = mic ? model_.inputDevices() : model_.outputDevices();
    const std::optional<std::string>& stored = mic ? model_.stationMicUID() : model_.stationSpeakerUID();
    std::vector<editor::IdPicker::Option> options;
    options.reserve(devices.size() + 1);
    options.push_back({std::string(), qs(L10n::t("p.set.deviceAuto"))});
    // A device name is the audio system's text: shown as it is, and bounded.
    // A device without a UID could not be chosen apart from the automatic choice: it is not offered.
    for (const AudioDeviceEntry& device : devices)
        if (!device.uid.empty()) options.push_back({device.uid, boundedText(qs(device.name), 200)});
    // Neither fills the picker's choice back into the model: it reports only the operator's picks.
    picker_->setOptions(options);
    picker_->setCurrentId(stored.value_or(std::string()));
}

void StationDeviceCard::showEvent(QShowEvent* event) {
    OVCard::showEvent(event);
    if (event->spontaneous()) return;
    // A device plugged in since the last look is offered.
    if (kind_ == Kind::microphone)
        model_.refreshInputDevices();
    else
        model_.refreshOutputDevices();
}

StationMicCard::StationMicCard(AppModel& model, QWidget* parent)
    : StationDeviceCard(Kind::microphone, model, parent) {}

StationSpeakerCard::StationSpeakerCard(AppModel& model, QWidget* parent)
    : StationDeviceCard(Kind::speaker, model, parent) {}

} // namespace ov::settings
