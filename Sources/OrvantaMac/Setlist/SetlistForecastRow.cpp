/*
 * Builds a row of caption labels once, hidden and empty, and afterwards only rewrites their texts.
 * setForecast is the single path for data: it compares the new forecast with the stored one, then
 * fills the three labels, derives the accessible name from them and shows the row. The labels
 * belong to the widget tree, so the member pointers stay valid as long as the row does.
 */
#include "OrvantaMac/Setlist/SetlistForecastRow.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/FlowLayout.hpp"

#include <QHBoxLayout>

namespace ov {

namespace {

constexpr int kPartSpacing = 14;

OVLabel* part(QWidget* parent, const char* name, bool bold) {
    QFont font = OV::caption();
    if (bold) font.setWeight(QFont::Bold);
    auto* label = new OVLabel(QString(), font, Token::muted, parent);
    label->setObjectName(QLatin1String(name));
    // Station texts around "m:ss" and "HH:mm": always whole, the row wraps instead.
    label->setElideMode(Qt::ElideNone);
    // Fixed both ways holds the label at its size hint, so a layout can't squeeze the text.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

} // namespace

SetlistForecastRow::SetlistForecastRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forecastRow"));
    auto* flow = new FlowLayout(kPartSpacing, 4, this);
    flow->setContentsMargins(0, 0, 0, 0);

    // The clock and the total stay together.
    auto* first = new QWidget(this);
    auto* firstRow = new QHBoxLayout(first);
    firstRow->setContentsMargins(0, 0, 0, 0);
    firstRow->setSpacing(4);
    // The symbol takes the caption font's ascent as its size, so it follows the text if that font
    // changes.
    const int clockSize = QFontMetrics(OV::caption()).ascent();
    firstRow->addWidget(new live::SymbolView(QStringLiteral("clock"), Token::muted, clockSize, first), 0,
                        Qt::AlignVCenter);
    total_ = part(first, "forecastTotal", false);
    firstRow->addWidget(total_, 0, Qt::AlignVCenter);
    first->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    flow->addWidget(first);

    remaining_ = part(this, "forecastRemaining", false);
    flow->addWidget(remaining_);
    eta_ = part(this, "forecastEta", true);
    flow->addWidget(eta_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    hide();
}

void SetlistForecastRow::setForecast(const std::optional<SetlistForecast>& forecast) {
    // `forecast_` starts empty, so without `set_` a first call with no forecast would count as
    // unchanged. An equal forecast also leaves the row's visibility as it is.
    if (set_ && forecast == forecast_) return;
    set_ = true;
    forecast_ = forecast;
    if (!forecast_) {
        setVisible(false);
        return;
    }
    const auto time = [](double seconds) { return SetlistFormat::duration(seconds); };
    total_->setText(live::text("p.setlist.totalDuration", {{"time", time(forecast_->total)}}));
    remaining_->setText(live::text("p.setlist.remainingDuration", {{"time", time(forecast_->remaining)}}));
    eta_->setText(live::text("p.setlist.eta", {{"time", forecast_->eta}}));
    // Read back from the labels, so this has to follow the three setText calls.
    setAccessibleName(total_->text() + QStringLiteral(" · ") + remaining_->text() + QStringLiteral(" · ") +
                      eta_->text());
    setVisible(true);
}

} // namespace ov
