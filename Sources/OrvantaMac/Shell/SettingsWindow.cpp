/*
 * A top-level window whose one content widget can be replaced while it stays open. The constructor
 * sets up the theme and an empty layout, then buildContent() fills that layout; it relies on the
 * layout being there already. rebuild() takes the old content out and runs buildContent() again,
 * which fetches the texts anew.
 */
#include "OrvantaMac/Shell/SettingsWindow.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Shell/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace ov {

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
    setObjectName(QStringLiteral("settingsWindow"));
    auto* theme = new Theme(this, shell::isDark(model_.panelTheme()));
    // With the theme as context object, the connection ends when the theme is destroyed, so the
    // lambda never uses a dead pointer.
    connect(&model_, &AppModel::panelThemeChanged, theme,
            [this, theme] { theme->setDark(shell::isDark(model_.panelTheme())); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    resize(760, 560);
    buildContent();
}

void SettingsWindow::buildContent() {
    const QString title = shell::qs(L10n::t("p.nav.settings"));
    setWindowTitle(title);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("settingsContent"));
    auto* column = new QVBoxLayout(content_);
    auto* label = new QLabel(title, content_);
    label->setObjectName(QStringLiteral("settingsTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(OV::title());
    column->addWidget(label, 0, Qt::AlignLeading | Qt::AlignTop);
    column->addStretch(1);
    layout()->addWidget(content_);
}

void SettingsWindow::rebuild() {
    if (content_) {
        layout()->removeWidget(content_);
        // deleteLater() leaves the old widget alive until the event loop comes round; hidden, it
        // does not show beside its successor.
        content_->hide();
        content_->deleteLater();
    }
    buildContent();
}

} // namespace ov
