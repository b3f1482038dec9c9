// A gallery of every shared component, pictured offscreen in English with the dark scheme and in Hebrew
// (right to left) with the light one, for a person to look at.

#include "OVDesign/OVButton.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVIconButton.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVLevelMeter.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/OVTechText.hpp"
#include "OVDesign/Theme.hpp"

#include "Support/Pictures.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace ov {
namespace {

// Fills one window per case with cards of components, hands it to test::picture, and checks that a
// path comes back and that no QPainter warning was logged meanwhile. Each card function turns a
// set of texts into a card without a parent; buildGallery puts the cards into the window's
// layouts, which makes the window their owner. Warnings go from Qt's message handler through a
// file-level pointer to a list local to the test, so the pointer and the handler must be set
// before the drawing and undone before that list goes.
struct GalleryTexts {
    QString status, connected, speaking, receiving, offline, warning;
    QString meters, buttons, send, cancel, remove, more, server, address, symbols, plain;
};

// The strings are matched to the fields by position alone. A field added in the middle shifts
// every later text in both tables and still compiles. The last text carries tags and an ampersand,
// so the picture shows whether a label takes them literally.
const GalleryTexts english{
    "Status",   "Connected",
    "Speaking", "Receiving",
    "Offline",  "Warning",
    "Levels",   "Buttons",
    "Send",     "Cancel",
    "Remove",   "More",
    "Server",   "Address",
    "Symbols",  "<b>Stage left</b> & a very long device name that cannot fit in its place"};
const GalleryTexts hebrew{"מצב",   "מחובר", "מדבר",  "מקבל",
                          "מנותק", "אזהרה", "רמות",  "כפתורים",
                          "שליחה", "ביטול", "הסרה",  "עוד",
                          "שרת",   "כתובת", "סמלים", "<b>במה שמאל</b> ושם מכשיר ארוך מאוד שאינו נכנס למקומו"};

QWidget* statusCard(const GalleryTexts& t) {
    auto* card = new OVCard(t.status);
    const std::pair<OVStatusDot::Kind, QString> kinds[] = {{OVStatusDot::Kind::connected, t.connected},
                                                           {OVStatusDot::Kind::speaking, t.speaking},
                                                           {OVStatusDot::Kind::receiving, t.receiving},
                                                           {OVStatusDot::Kind::offline, t.offline},
                                                           {OVStatusDot::Kind::warning, t.warning}};
    for (const auto& [kind, text] : kinds) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new OVStatusDot(kind));
        row->addWidget(new OVLabel(text, OV::caption(), Token::text));
        // The stretch takes the spare width, which keeps the dot beside its text at the leading
        // edge: left in English, right in Hebrew.
        row->addStretch();
        // Until the row joins the card's layout, its dot and label have no parent; this call gives
        // them one.
        card->contentLayout()->addLayout(row);
    }
    card->contentLayout()->addWidget(new OVLabel(t.plain, OV::body(), Token::muted));
    // A transcript: two lines at most, the last elided.
    auto* transcript = new OVLabel(t.plain + QLatin1Char(' ') + t.plain + QLatin1Char(' ') + t.plain,
                                   OV::body(), Token::text);
    // The text is three copies of an already long string, so that it overruns the two lines
    // allowed.
    transcript->setMaximumLines(2);
    card->contentLayout()->addWidget(transcript);
    return card;
}

QWidget* meterCard(const GalleryTexts& t) {
    auto* card = new OVCard(t.meters);
    // The last level lies above 1, to picture a meter driven past full scale. Nothing asserts how
    // the levels look.
    for (const float level : {0.0f, 0.3f, 0.7f, 0.8f, 0.9f, 0.95f, 1.5f}) {
        auto* meter = new OVLevelMeter;
        meter->setLevel(level);
        card->contentLayout()->addWidget(meter);
    }
    return card;
}

QWidget* buttonCard(const GalleryTexts& t) {
    auto* card = new OVCard(t.buttons);
    auto* primary = new OVButton(t.send, OVButtonStyle(OVButtonStyle::Tier::primary));
    primary->setIcon(OVSymbol::icon(QStringLiteral("megaphone.fill"), Qt::white));
    card->contentLayout()->addWidget(primary);
    card->contentLayout()->addWidget(
        new OVButton(t.remove, OVButtonStyle(OVButtonStyle::Tier::primary, true)));
    auto* disabled = new OVButton(t.send, OVButtonStyle(OVButtonStyle::Tier::primary));
    // Same text and style as the first button, so the picture sets the enabled and disabled looks
    // side by side.
    disabled->setEnabled(false);
    card->contentLayout()->addWidget(disabled);
    auto* cancel = new OVButton(t.cancel, OVButtonStyle(OVButtonStyle::Tier::secondary));
    cancel->setSymbol(QStringLiteral("xmark"));
    card->contentLayout()->addWidget(cancel);
    card->contentLayout()->addWidget(
        new OVButton(t.remove, OVButtonStyle(OVButtonStyle::Tier::secondary, true)));
    auto* quiet = new QHBoxLayout;
    quiet->addWidget(new OVButton(t.more, OVButtonStyle(OVButtonStyle::Tier::quiet)));
    auto* removeQuiet = new OVButton(t.remove, OVButtonStyle(OVButtonStyle::Tier::quiet, true));
    removeQuiet->setSymbol(QStringLiteral("trash"));
    quiet->addWidget(removeQuiet);
    quiet->addWidget(new OVIconButton(QStringLiteral("gearshape.fill"), t.more));
    quiet->addWidget(new OVIconButton(QStringLiteral("speaker.wave.2.fill"), t.more));
    auto* trash = new OVIconButton(QStringLiteral("trash"), t.remove);
    trash->setTone(Token::danger);
    quiet->addWidget(trash);
    quiet->addStretch();
    card->contentLayout()->addLayout(quiet);
    return card;
}

QWidget* serverCard(const GalleryTexts& t) {
    auto* card = new OVCard(t.server);
    auto* row = new QHBoxLayout;
    row->addWidget(new OVLabel(t.address, OV::label(), Token::muted));
    row->addWidget(new OVTechText(QStringLiteral("10.0.0.5:47800")));
    row->addStretch();
    card->contentLayout()->addLayout(row);
    card->contentLayout()->addWidget(new OVTechText(QStringLiteral("wss://10.0.0.5:47800/ws (en0)")));
    auto* field = new QLineEdit(t.address);
    auto* combo = new QComboBox;
    // The first item becomes the current one and the list stays closed, so both pictures show
    // "English" here, even the Hebrew one.
    combo->addItems({QStringLiteral("English"), QStringLiteral("עברית")});
    card->contentLayout()->addWidget(field);
    card->contentLayout()->addWidget(combo);
    return card;
}

QWidget* symbolCard(const GalleryTexts& t, bool dark) {
    auto* card = new OVCard(t.symbols);
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    const QStringList names = OVSymbol::names();
    for (int i = 0; i < names.size(); ++i) {
        auto* icon = new OVIconButton(names[i], names[i]);
        // Ten symbols make a row, so every fifth one falls in columns 0 and 5: two upright stripes
        // in the warning tone.
        icon->setTone(i % 5 == 0 ? Token::warn : Token::text);
        icon->setSymbolSize(22);
        // Symbol 23, for example, lands in row 2, column 3.
        grid->addWidget(icon, i / 10, i % 10);
    }
    card->contentLayout()->addLayout(grid);
    auto* untitled = new OVCard;
    untitled->contentLayout()->addWidget(new OVLabel(t.plain, OV::caption(), Token::accent));
    card->contentLayout()->addWidget(untitled);
    Q_UNUSED(dark);
    return card;
}

void buildGallery(QWidget& window, const GalleryTexts& t, bool dark) {
    auto* columns = new QHBoxLayout(&window);
    columns->setContentsMargins(16, 16, 16, 16);
    columns->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->addWidget(statusCard(t));
    left->addWidget(meterCard(t));
    left->addWidget(serverCard(t));
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(buttonCard(t));
    right->addWidget(symbolCard(t, dark));
    right->addStretch();
    // Equal stretch shares the width evenly: at 900 pixels, less two margins and the gap of 16
    // each, a column gets 426, unless its contents need more.
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
}

// Painter warnings ("QPainter::begin: ...", "QPainter::end: ...") seen while the gallery is drawn: each is
// a painting mistake that leaves a component blank or half drawn without failing anything else.
QStringList* painterWarnings = nullptr;
// Null until qInstallMessageHandler has returned, though the new handler is live by then; hence
// the null test before forwarding.
QtMessageHandler previousHandler = nullptr;

// Records a matching message whatever its type, then passes every message on, so the usual log
// output is kept.
void watchPainterWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (painterWarnings && message.contains(QLatin1String("QPainter::"))) painterWarnings->append(message);
    if (previousHandler) previousHandler(type, context, message);
}

TEST(Gallery, EveryComponentInBothSchemesAndDirections) {
    Theme::useHouseStyle();
    QStringList warnings;
    painterWarnings = &warnings;
    previousHandler = qInstallMessageHandler(&watchPainterWarnings);
    const struct {
        const char* name;
        const GalleryTexts& texts;
        bool dark;
        Qt::LayoutDirection direction;
    } cases[] = {
        {"gallery-en-dark", english, true, Qt::LeftToRight},
        {"gallery-he-light", hebrew, false, Qt::RightToLeft},
    };
    // Checks in this loop must be EXPECT, not ASSERT: an early return would skip the restoring
    // below and leave painterWarnings pointing at a destroyed list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // Child widgets inherit the direction, so setting it on the window mirrors the whole
        // gallery.
        window.setLayoutDirection(c.direction);
        new Theme(&window, c.dark);
        buildGallery(window, c.texts, c.dark);
        window.resize(900, 760);
        const QString path =
            test::picture(window, QStringLiteral(OV_PICTURE_DIR), QString::fromLatin1(c.name));
        EXPECT_FALSE(path.isEmpty());
    }
    // The handler goes first, then the pointer, both while the list still exists.
    qInstallMessageHandler(previousHandler);
    painterWarnings = nullptr;
    // One list serves both cases, so a failure shows the messages but not which picture caused
    // them.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace ov
