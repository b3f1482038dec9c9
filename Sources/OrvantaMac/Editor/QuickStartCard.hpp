#pragma once

// The show editor's quick start: the built-in templates and the lineup wizard, each replacing the running
// show's roles, groups, talk buttons and setlist columns.
//
// A request asks first when the show has roles of its own (other than the production role), then hands the
// built lineup to the model, which has the engine put it onto the show as it runs at that moment (so a
// setlist position devices moved meanwhile is kept). The outcome is one line at the bottom of the card.

#include "OVDesign/OVCard.hpp"
#include "OVDomain/ShowTemplates.hpp"

#include <QPointer>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace ov {
class AppModel;
class OVLabel;
} // namespace ov

namespace ov::live {
class LiveButton;
}

namespace ov::editor {

class AdaptiveGridLayout;
class CountStepper;
class CrewRow;
class Disclosure;
class TemplateFace;

class QuickStartCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuickStartCard)

public:
    explicit QuickStartCard(AppModel& model, QWidget* parent = nullptr);

    static constexpr int maxCount = 12;

    // The entry point of the template cards and of the wizard's create button.
    void requestApply(const ShowTemplates::BuildResult& result, const QString& label);
    // Sends the lineup at once (no question) and reports the outcome.
    void apply(const ShowTemplates::BuildResult& result, const QString& label);

    // Roles of the model's show other than the production role; 0 without a show.
    std::int64_t existingRoleCount() const;
    // The question asked before replacing a show with roles of its own.
    static QString confirmTitle(const QString& label, std::int64_t count);
    // The lineup the wizard's choices describe: catalogue musicians with a count above 0 and the ticked
    // crew, each in catalogue order.
    ShowTemplates::Blueprint currentBlueprint() const;

    bool wizardOpen() const { return wizardOpen_; }
    const std::map<std::string, std::int64_t>& counts() const { return counts_; }
    const std::set<std::string>& crew() const { return crew_; }
    const std::optional<QString>& message() const { return message_; }
    bool failed() const { return failed_; }

    // The parts, for the editor's tests.
    TemplateFace* templateFace(const std::string& templateId) const;
    Disclosure* disclosure() const { return disclosure_; }
    QWidget* wizardBody() const { return wizard_; }
    CountStepper* stepper(const std::string& musicianId) const;
    CrewRow* crewRow(const std::string& crewId) const;
    OVLabel* summaryLabel() const { return summary_; }
    live::LiveButton* createButton() const { return create_; }
    OVLabel* resultLabel() const { return result_; }

Q_SIGNALS:
    // Emitted right before a lineup is sent: the editor saves a pending edit first.
    void aboutToApply();
    // The lineup runs and the model holds it: the editor takes it.
    void applied();

private:
    void buildWidgets();
    QWidget* buildWizard();
    void setWizardOpen(bool open);
    void setCount(const std::string& musicianId, std::int64_t count);
    void setCrewPicked(const std::string& crewId, bool picked);
    void showSummary();
    void setMessage(std::optional<QString> text, bool failed);

    AppModel& model_;
    bool wizardOpen_ = false;
    std::map<std::string, std::int64_t> counts_;
    std::set<std::string> crew_;
    std::optional<QString> message_;
    bool failed_ = false;
    // The wizard's lineup as last built for the summary; the create button sends this one.
    ShowTemplates::BuildResult wizardResult_;

    AdaptiveGridLayout* grid_ = nullptr;
    std::map<std::string, TemplateFace*> templates_;
    Disclosure* disclosure_ = nullptr;
    QWidget* wizard_ = nullptr;
    std::map<std::string, CountStepper*> steppers_;
    std::map<std::string, CrewRow*> crewRows_;
    OVLabel* summary_ = nullptr;
    live::LiveButton* create_ = nullptr;
    OVLabel* result_ = nullptr;
};

} // namespace ov::editor
