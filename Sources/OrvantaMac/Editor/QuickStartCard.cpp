/*
 * Builds the quick start card and carries its choices to the model. A template click builds that
 * template's blueprint at once; the wizard's steppers and crew rows change the stored counts and
 * picks, and each change rebuilds a lineup that the summary describes and the create button sends.
 * Both ways meet in requestApply, which refuses an empty lineup, asks before replacing existing
 * roles and then calls apply. The model's answer arrives in a callback, which sets the result line
 * and, on success, emits applied.
 */
#include "OrvantaMac/Editor/QuickStartCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/Editor/QuickStartWidgets.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ov::editor {

namespace {

// The length is passed along, so the text is not cut at a zero byte.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string number(std::size_t n) {
    return std::to_string(n);
}

} // namespace

// The widgets come first: showSummary writes to summary_ and create_, which exist only after
// buildWidgets has run. It also gives the wizard its starting state, with nothing picked and the
// create button disabled.
QuickStartCard::QuickStartCard(AppModel& model, QWidget* parent) : OVCard(parent), model_(model) {
    buildWidgets();
    showSummary();
}

// ---- Widgets
// ---------------------------------------------------------------------------------------------------

void QuickStartCard::buildWidgets() {
    setTitle(live::text("p.quick.title"));
    QVBoxLayout* stack = contentLayout();
    stack->setSpacing(OV::space3);

    auto* subtitle = new OVLabel(live::text("p.quick.subtitle"), OV::caption(), Token::muted, this);
    subtitle->setObjectName(QStringLiteral("quickSubtitle"));
    subtitle->setWordWrap(true);
    stack->addWidget(subtitle);

    auto* gridHost = new QWidget(this);
    gridHost->setObjectName(QStringLiteral("quickTemplates"));
    // Columns at least 220 wide with gaps of 10, so the number of cards in a row follows the width
    // of the card.
    grid_ = new AdaptiveGridLayout(220, 10, 10, gridHost);
    for (const auto& entry : ShowTemplates::builtin()) {
        auto* face = new TemplateFace(fromStd(entry.name), fromStd(entry.description), gridHost);
        face->setObjectName(QStringLiteral("template-") + fromStd(entry.id));
        grid_->addWidget(face);
        templates_[entry.id] = face;
        // The id is captured by value, since the loop variable is gone by the time of a click.
        connect(face, &QAbstractButton::clicked, this, [this, id = entry.id] {
            // The template is looked up again: the card acts on what the catalogue holds now.
            for (const auto& t : ShowTemplates::builtin())
                if (t.id == id) requestApply(ShowTemplates::build(t.blueprint), fromStd(t.name));
        });
    }
    stack->addWidget(gridHost);

    disclosure_ = new Disclosure(live::text("p.quick.wizardToggle"), this);
    disclosure_->setObjectName(QStringLiteral("quickWizardToggle"));
    // A click and a screen reader's toggle action alike change the checked state; the wizard follows it.
    connect(disclosure_, &QAbstractButton::toggled, this, [this](bool open) { setWizardOpen(open); });
    stack->addWidget(disclosure_, 0, Qt::AlignLeading);
    wizard_ = buildWizard();
    // Hidden to agree with wizardOpen_, which starts out false; from here on setWizardOpen changes
    // both.
    wizard_->setVisible(false);
    stack->addWidget(wizard_);

    result_ = new OVLabel(QString(), OV::label(), Token::ok, this);
    result_->setObjectName(QStringLiteral("quickResult"));
    result_->setWordWrap(true);
    result_->setVisible(false);
    stack->addWidget(result_);
}

// Builds the wizard's body and fills steppers_, crewRows_, summary_ and create_. The rows come
// from the catalogues, so a new catalogue entry gets its row without a change here. The handlers
// are connected but nothing is computed yet; the constructor calls showSummary afterwards.
QWidget* QuickStartCard::buildWizard() {
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("quickWizard"));
    auto* column = new QVBoxLayout(body);
    // 8 of extra space between the disclosure and its content.
    column->setContentsMargins(0, OV::space2, 0, 0);
    column->setSpacing(10);

    column->addWidget(new OVLabel(live::text("p.quick.musicians"), OV::caption(), Token::muted, body));
    for (const auto& entry : ShowTemplates::musicianCatalog()) {
        auto* row = new QWidget(body);
        row->setObjectName(QStringLiteral("musician-") + fromStd(entry.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(OV::space2);
        line->addWidget(new ColorBar(OV::roleColor(entry.color), row));
        const QString name = fromStd(entry.name);
        line->addWidget(new OVLabel(name, OV::body(), Token::text, row), 1);
        // Starts at the lower limit of 0, which matches an id missing from counts_.
        auto* stepper = new CountStepper(0, maxCount, name, row);
        stepper->setObjectName(QStringLiteral("count-") + fromStd(entry.id));
        line->addWidget(stepper);
        connect(stepper, &CountStepper::stepped, this,
                [this, id = entry.id](int value) { setCount(id, value); });
        steppers_[entry.id] = stepper;
        column->addWidget(row);
    }

    auto* crewHeading = new OVLabel(live::text("p.quick.crew"), OV::caption(), Token::muted, body);
    column->addSpacing(OV::space1);
    column->addWidget(crewHeading);
    for (const auto& entry : ShowTemplates::crewCatalog()) {
        // The hint about an extra setlist column is shown only for crew entries that bring one; an
        // empty string means no hint.
        auto* row =
            new CrewRow(OV::roleColor(entry.color), fromStd(entry.name),
                        entry.setlistColumn ? live::text("p.quick.plusSetlistColumn") : QString(), body);
        row->setObjectName(QStringLiteral("crew-") + fromStd(entry.id));
        connect(row, &QAbstractButton::toggled, this,
                [this, id = entry.id](bool checked) { setCrewPicked(id, checked); });
        crewRows_[entry.id] = row;
        column->addWidget(row, 0, Qt::AlignLeading);
    }

    summary_ = new OVLabel(QString(), OV::label(), Token::text, body);
    summary_->setObjectName(QStringLiteral("quickSummary"));
    summary_->setWordWrap(true);
    column->addWidget(summary_);

    create_ = new live::LiveButton(live::text("p.quick.createShow"), live::LiveButton::Look::prominent,
                                   std::nullopt, body);
    create_->setObjectName(QStringLiteral("quickCreate"));
    create_->setSymbol(QStringLiteral("checkmark.circle.fill"));
    create_->setFont(OV::label());
    // Sends the lineup built for the summary, so what is created is what the line above the button
    // announced.
    connect(create_, &QAbstractButton::clicked, this,
            [this] { requestApply(wizardResult_, live::text("p.quick.wizardName")); });
    column->addWidget(create_, 0, Qt::AlignLeading);
    return body;
}

// Looks up with find, since operator[] would add a null entry for an unknown id. The same goes for
// the two lookups below.
TemplateFace* QuickStartCard::templateFace(const std::string& templateId) const {
    const auto found = templates_.find(templateId);
    return found == templates_.end() ? nullptr : found->second;
}

CountStepper* QuickStartCard::stepper(const std::string& musicianId) const {
    const auto found = steppers_.find(musicianId);
    return found == steppers_.end() ? nullptr : found->second;
}

CrewRow* QuickStartCard::crewRow(const std::string& crewId) const {
    const auto found = crewRows_.find(crewId);
    return found == crewRows_.end() ? nullptr : found->second;
}

// ---- Wizard state
// ----------------------------------------------------------------------------------------------

void QuickStartCard::setWizardOpen(bool open) {
    wizardOpen_ = open;
    {
        // Without the blocker, a call that changes the checked state would emit toggled and enter
        // this method a second time. When the call comes from a click the state already agrees and
        // setChecked does nothing.
        const QSignalBlocker quiet(disclosure_);
        disclosure_->setChecked(open);
    }
    wizard_->setVisible(open);
}

// Stores the count within 0 to 12, so 15 becomes 12 and -1 becomes 0, and rebuilds the lineup.
void QuickStartCard::setCount(const std::string& musicianId, std::int64_t count) {
    // A count of 0 stays in the map: the blueprint leaves it out.
    counts_[musicianId] = std::clamp<std::int64_t>(count, 0, maxCount);
    showSummary();
}

void QuickStartCard::setCrewPicked(const std::string& crewId, bool picked) {
    if (picked)
        crew_.insert(crewId);
    else
        crew_.erase(crewId);
    showSummary();
}

// Walks the catalogues rather than counts_ and crew_, whose keys are sorted by id: the lineup
// keeps catalogue order whatever the order of the clicks. Ids that no catalogue holds are left
// out.
ShowTemplates::Blueprint QuickStartCard::currentBlueprint() const {
    ShowTemplates::Blueprint blueprint;
    for (const auto& entry : ShowTemplates::musicianCatalog()) {
        const auto found = counts_.find(entry.id);
        if (found != counts_.end() && found->second > 0)
            blueprint.musicians.push_back({entry.id, found->second});
    }
    for (const auto& entry : ShowTemplates::crewCatalog())
        if (crew_.contains(entry.id)) blueprint.crew.push_back(entry.id);
    return blueprint;
}

void QuickStartCard::showSummary() {
    // Must run after each change to counts_ or crew_, because the create button sends this stored
    // result without building it again.
    wizardResult_ = ShowTemplates::build(currentBlueprint());
    const bool any = !wizardResult_.roles.empty();
    if (any) {
        summary_->setText(
            live::text("p.quick.willCreate", {{"roles", number(wizardResult_.roles.size())},
                                              {"groups", number(wizardResult_.groups.size())},
                                              {"columns", number(wizardResult_.setlistFields.size())}}));
        summary_->setTone(Token::text);
    } else {
        summary_->setText(live::text("p.quick.pickAtLeastOne"));
        summary_->setTone(Token::muted);
    }
    // A lineup without roles can't be created; requestApply checks this again, since it has other
    // callers.
    create_->setEnabled(any);
}

// ---- Requests
// --------------------------------------------------------------------------------------------------

std::int64_t QuickStartCard::existingRoleCount() const {
    // Leaves out the production role: a show holding it and three others counts 3, a show holding
    // it alone counts 0 and is replaced without a question.
    const auto count = [](const std::vector<Role>& roles) {
        return std::count_if(roles.begin(), roles.end(),
                             [](const Role& role) { return role.id != ShowDefaults::productionRoleId; });
    };
    // Roles of an edit still on its way count: they are about to be replaced too.
    if (const auto base = model_.showEditBase()) return count(base->roles);
    // Reached only when the model has no edit base to count from.
    const auto& show = model_.show();
    return show ? count(show->roles) : 0;
}

QString QuickStartCard::confirmTitle(const QString& label, std::int64_t count) {
    // The label is a template's name, which may be in another language than the sentence: isolated.
    const std::string labelText = isolatedArg(label);
    const std::string countText = std::to_string(count);
    return live::text("p.quick.replaceConfirm", {{"label", labelText}, {"count", countText}});
}

// Decides whether a lineup is refused, applied at once or applied after a question. The steps are
// ordered so that an empty lineup never leads to a question.
void QuickStartCard::requestApply(const ShowTemplates::BuildResult& result, const QString& label) {
    // Clears the outcome of an earlier request, so that it can't be taken for the outcome of this
    // one while a question is open.
    setMessage(std::nullopt, false);
    if (result.roles.empty()) {
        setMessage(live::text("p.quick.pickAtLeastOne"), true);
        return;
    }
    const std::int64_t existing = existingRoleCount();
    // Nothing of the user's own would be lost, so no question is needed.
    if (existing < 1) {
        apply(result, label);
        return;
    }
    const QString question = confirmTitle(label, existing);
    // The answer may come after this method has returned and the card has been deleted: the
    // QPointer turns null then. Result and label are captured as copies for the same reason, as
    // the parameters are references.
    const QPointer<QuickStartCard> self(this);
    auto answer = [self, result, label](bool replace) {
        if (self && replace) self->apply(result, label);
    };
    // Without a provider (no window to ask in) the question counts as declined.
    AlertProvider* alerts = model_.alerts();
    if (!alerts) return;
    AlertProvider::Alert ask;
    ask.text = question.toStdString();
    ask.confirm = L10n::t("p.quick.replace");
    ask.cancel = L10n::t("p.common.cancel");
    ask.destructive = true;
    alerts->ask(std::move(ask), std::move(answer));
}

// Hands the lineup to the model and turns its answer into the result line. Needs a loaded show;
// without one it reports that and sends nothing.
void QuickStartCard::apply(const ShowTemplates::BuildResult& result, const QString& label) {
    if (!model_.show()) {
        setMessage(live::text("p.quick.showNotLoaded"), true);
        return;
    }
    // Must come before applyLineup, so that a directly connected slot has finished before the
    // lineup goes out.
    Q_EMIT aboutToApply();
    // The success line counts what was built, not what the server stored.
    const std::string success = L10n::t("p.quick.applied", {{"label", isolatedArg(label)},
                                                            {"roles", number(result.roles.size())},
                                                            {"groups", number(result.groups.size())}});
    const QPointer<QuickStartCard> self(this);
    // The line for success is prepared beforehand and captured as text, so the callback doesn't
    // need the result any more. An empty optional from the model means success.
    model_.applyLineup(result, [self, success](std::optional<std::string> failure) {
        if (!self) return;
        if (failure) {
            self->setMessage(withDetail(live::text("p.quick.serverRejected"), fromStd(*failure)), true);
            return;
        }
        // The message is in place before applied is emitted, so a listener already finds the new
        // state through message() and failed().
        self->setMessage(fromStd(success), false);
        Q_EMIT self->applied();
    });
}

// Keeps the stored message and the label in step. No text hides the line, so it takes no room in
// the card; the flag then only resets the tone.
void QuickStartCard::setMessage(std::optional<QString> text, bool failed) {
    message_ = std::move(text);
    failed_ = failed;
    result_->setText(message_.value_or(QString()));
    result_->setTone(failed_ ? Token::danger : Token::ok);
    result_->setVisible(message_.has_value());
}

} // namespace ov::editor
