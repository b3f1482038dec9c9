// Contrast in both schemes: every colour text and symbols are drawn in against what they stand on, from the
// tokens and from the pixels of the components that draw them.

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"

#include "PaintCheck.hpp"
#include "Support/Contrast.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ov {
namespace {

using test::contrastRatio;

// Text needs 4.5:1 against its background; a symbol or a control's outline 3:1.
constexpr double textContrast = 4.5;
constexpr double outlineContrast = 3.0;

// A colour of one scheme.
using SchemeColourFn = std::function<QColor(bool dark)>;

SchemeColourFn inkOf(Token token) {
    return [token](bool dark) { return Theme::ink(token, dark); };
}

SchemeColourFn colourOf(Token token) {
    return [token](bool dark) { return Theme::color(token, dark); };
}

// The tone at 15 % over the card: the wash of a tinted button or tag, with its label in the tone.
SchemeColourFn washOf(Token token) {
    return [token](bool dark) { return test::blend(OV::surface(dark), Theme::color(token, dark), 0.15); };
}

SchemeColourFn fixedColour(QColor value) {
    return [value](bool) { return value; };
}

struct ContrastPair {
    std::string name;
    SchemeColourFn foreground;
    SchemeColourFn background;
    double minimum;
};

TEST(Contrast, TokensDrawnAsTextOrSymbolsStandOutFromTheirBackgroundsInBothSchemes) {
    std::vector<ContrastPair> pairs;
    const std::pair<const char*, Token> grounds[] = {
        {"bg", Token::bg}, {"surface", Token::surface}, {"raised", Token::raised}};
    // Text and symbols on the page, the cards and the raised fills (secondary buttons, tool tips).
    const std::pair<const char*, Token> tones[] = {
        {"text", Token::text}, {"muted", Token::muted},   {"ok", Token::ok},
        {"warn", Token::warn}, {"danger", Token::danger}, {"speaking", Token::speaking},
    };
    for (const auto& [tone, token] : tones)
        for (const auto& [ground, under] : grounds)
            pairs.push_back(
                {std::string(tone) + " on " + ground, inkOf(token), colourOf(under), textContrast});
    // Quiet button labels, links, the receiving state and the production colour as text, on the page, the
    // cards and the raised tiles.
    for (const auto& [tone, token] :
         {std::pair{"accent", Token::accent}, std::pair{"receiving", Token::receiving},
          std::pair{"production", Token::production}})
        for (const auto& [ground, under] : grounds)
            pairs.push_back(
                {std::string(tone) + " on " + ground, inkOf(token), colourOf(under), textContrast});
    // Tinted buttons and tags: the label in the tone on the tone's wash.
    for (const auto& [tone, token] : {std::pair{"ok", Token::ok}, std::pair{"warn", Token::warn},
                                      std::pair{"danger", Token::danger}, std::pair{"accent", Token::accent}})
        pairs.push_back({std::string(tone) + " on its wash", inkOf(token), washOf(token), textContrast});
    // The chosen sidebar tile: its title and symbol in the accent on the accent's tint over the sidebar.
    pairs.push_back(
        {"accent on the chosen tile's tint", inkOf(Token::accent),
         [](bool dark) { return test::blend(OV::surface(dark), Theme::color(Token::accent, dark), 0.16); },
         textContrast});
    // A chosen row (the settings pane list, the open list of a combo box): its text on the selection.
    pairs.push_back({"highlighted text on the highlight",
                     [](bool dark) { return Theme::palette(dark).color(QPalette::HighlightedText); },
                     [](bool dark) { return Theme::palette(dark).color(QPalette::Highlight); },
                     textContrast});
    pairs.push_back({"white on selection", fixedColour(Qt::white), colourOf(Token::selection), textContrast});
    // White labels on the filled buttons.
    for (const auto& [fill, token] :
         {std::pair{"accentStrong", Token::accentStrong}, std::pair{"okStrong", Token::okStrong},
          std::pair{"warnStrong", Token::warnStrong}, std::pair{"dangerStrong", Token::dangerStrong}})
        pairs.push_back(
            {std::string("white on ") + fill, fixedColour(Qt::white), colourOf(token), textContrast});
    // The frames of fields, the rings of radio buttons and the focus rings, on the page and the cards.
    for (const auto& [ground, under] : grounds) {
        pairs.push_back({std::string("field frame on ") + ground,
                         [](bool dark) { return Theme::outlineWindow(dark).darker(140); }, colourOf(under),
                         outlineContrast});
        pairs.push_back({std::string("focus ring on ") + ground, colourOf(Token::selection), colourOf(under),
                         outlineContrast});
    }

    for (const bool dark : {true, false})
        for (const ContrastPair& pair : pairs) {
            const QColor fore = pair.foreground(dark);
            const QColor back = pair.background(dark);
            EXPECT_GE(contrastRatio(fore, back), pair.minimum)
                << pair.name << (dark ? " (dark)" : " (light)") << ": " << test::describe(fore) << " on "
                << test::describe(back);
        }
}

TEST(Contrast, StateColoursKeepTheirBrightShadeForFillsAndTakeADarkerOneForTextOnTheLightScheme) {
    for (const Token token : {Token::ok, Token::warn, Token::danger}) {
        EXPECT_EQ(Theme::ink(token, true),
                  token == Token::danger ? OV::dangerInk(true) : Theme::color(token, true));
        EXPECT_NE(Theme::ink(token, false), Theme::color(token, false));
    }
    EXPECT_EQ(Theme::ink(Token::warn, false), OV::warnStrong());
    EXPECT_EQ(Theme::color(Token::warn, false), OV::warn());
    for (const Token token : {Token::text, Token::muted, Token::surface})
        for (const bool dark : {true, false})
            EXPECT_EQ(Theme::ink(token, dark), Theme::color(token, dark));
}

TEST(Contrast, LabelsOnColouredFillsAreWhiteWhereWhiteReadsAndDarkElsewhere) {
    const struct {
        QColor fill;
        bool white;
    } cases[] = {
        {OV::hex(0x2036C8), true},  {OV::hex(0x0E7C5A), true},  {OV::hex(0x9A5B00), true},
        {OV::hex(0x6D28D9), true},  {OV::hex(0x000000), true},  {OV::hex(0x767676), true},
        {OV::hex(0x34D399), false}, {OV::hex(0xF59E0B), false}, {OV::hex(0x5C78FF), false},
        {OV::hex(0xEF4444), false}, {OV::hex(0x8B5CF6), false}, {OV::hex(0xFFFFFF), false},
        {OV::hex(0x777777), false}, {OV::hex(0x7A7A7A), false}, {OV::hex(0x808080), false},
    };
    for (const auto& c : cases) {
        const QColor label = OV::textOn(c.fill);
        EXPECT_GE(contrastRatio(label, c.fill), textContrast) << test::describe(c.fill);
        EXPECT_EQ(label == QColor(Qt::white), c.white) << test::describe(c.fill);
        EXPECT_NEAR(OV::contrast(label, c.fill), contrastRatio(label, c.fill), 1e-6);
    }
    // A fill at part opacity is judged by what shows over the card.
    QColor group = OV::accent(true);
    group.setAlphaF(0.8f);
    EXPECT_TRUE(test::near(OV::over(group, OV::surface(true)),
                           test::blend(OV::surface(true), OV::accent(true), 0.8), 1));
}

// The strongest contrast any pixel of `image` has against `background`.
double strongestContrast(const QImage& image, const QColor& background) {
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
    return best;
}

TEST(Contrast, ALabelInAStateToneReadsOnTheLightCard) {
    QWidget window;
    new Theme(&window, false);
    window.setAutoFillBackground(true);
    QPalette card = window.palette();
    card.setColor(QPalette::Window, OV::surface(false));
    window.setPalette(card);
    auto* layout = new QVBoxLayout(&window);
    auto* warning = new OVLabel(QStringLiteral("Standby"), OV::label(), Token::warn, &window);
    layout->addWidget(warning);
    window.resize(240, 60);
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(warning->palette().color(QPalette::WindowText), OV::warnStrong());
    EXPECT_GE(strongestContrast(test::shot(*warning), OV::surface(false)), textContrast);
}

TEST(Contrast, FieldFramesAndComboListsFollowTheScheme) {
    Theme::useHouseStyle();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        new Theme(&window, dark);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(QStringLiteral("Stage left"), &window);
        auto* combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("English"), QStringLiteral("Deutsch"), QStringLiteral("Español")});
        layout->addWidget(field);
        layout->addWidget(combo);
        window.resize(320, 160);
        window.show();
        QApplication::processEvents();

        // The field's frame, halfway along its top edge, against the page around it.
        const QImage page = test::shot(window);
        const QPoint edge(field->geometry().center().x(), field->geometry().top());
        EXPECT_GE(contrastRatio(page.pixelColor(edge), OV::bg(dark)), outlineContrast)
            << test::describe(page.pixelColor(edge));

        // The open list: a row not chosen is the scheme's ground with the scheme's text on it.
        combo->showPopup();
        QApplication::processEvents();
        QAbstractItemView* view = combo->view();
        QWidget* popup = view->window();
        ASSERT_TRUE(popup->isVisible());
        const QImage list = test::shot(*popup);
        const QRect row = view->visualRect(combo->model()->index(1, 0))
                              .translated(view->viewport()->mapTo(popup, QPoint()));
        ASSERT_FALSE(row.isEmpty());
        const QColor ground = list.pixelColor(popup->width() - 6, row.center().y());
        EXPECT_LT(contrastRatio(ground, OV::bg(dark)), 1.3) << test::describe(ground);
        EXPECT_GE(strongestContrast(list.copy(row.intersected(list.rect())), ground), textContrast);
        // The chosen row, within the list's frame: the selection, with its text reading on it.
        const QRect inside(view->viewport()->mapTo(popup, QPoint()), view->viewport()->size());
        const QRect chosen = view->visualRect(combo->model()->index(0, 0))
                                 .translated(inside.topLeft())
                                 .intersected(inside)
                                 .intersected(list.rect());
        ASSERT_FALSE(chosen.isEmpty());
        const QColor fill = list.pixelColor(chosen.right() - 4, chosen.center().y());
        EXPECT_LT(contrastRatio(fill, OV::selection(dark)), 1.1) << test::describe(fill);
        EXPECT_GE(strongestContrast(list.copy(chosen), fill), textContrast) << test::describe(fill);
        combo->hidePopup();
    }
}

} // namespace
} // namespace ov
