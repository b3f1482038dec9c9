// The roles card of the live page: the list of roles it draws from the model, the painted tiles, and the
// grid over a real engine with a crew device that joins and talks.

#include "LiveTestSupport.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OrvantaMac/CrewDevice.hpp"
#include "OrvantaMac/Live/RoleTileDelegate.hpp"
#include "OrvantaMac/Live/RolesGrid.hpp"
#include "OrvantaMac/Live/RolesModel.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/ModelTestOptions.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ov {
namespace {

using Status = RolesModel::TileStatus;
using test::kWaitMs;

// Callers repeat the session id as the map key beside this payload, so key and payload name the
// same talk.
SpeakerActivePayload talk(const std::string& session, const std::string& from, std::vector<std::string> to) {
    return SpeakerActivePayload{session, from, std::move(to), true};
}

// Reads the state through the list's public data roles, as a view does, and looks the row up by id
// on each call, so the answer stays right after rows have been reordered.
Status statusOf(const RolesModel& roles, const std::string& id) {
    return Status(roles.index(roles.rowOf(id)).data(RolesModel::StatusRole).toInt());
}

// The rows named by the dataChanged signals a spy caught.
std::set<int> changedRows(const QSignalSpy& spy) {
    // A set counts a row once however often it was signalled. Tests that care about the number of
    // signals check the spy's count instead.
    std::set<int> rows;
    for (const QList<QVariant>& signal : spy) {
        const auto first = signal.at(0).toModelIndex();
        const auto last = signal.at(1).toModelIndex();
        // A signal covers an inclusive range of rows: one from row 3 to row 5 adds 3, 4 and 5.
        for (int row = first.row(); row <= last.row(); ++row)
            rows.insert(row);
    }
    return rows;
}

// The tests rely on this order: foh is row 0, monitors 1, stage 2 and production 3. The colour of
// stage is not valid hexadecimal, which is what exercises the fallback colour.
std::vector<Role> demoRoles() {
    return {
        {"foh", "FOH", "#3B82F6", std::nullopt, std::nullopt},
        {"monitors", "Monitors", "#22C55E", std::nullopt, std::nullopt},
        {"stage", "Stage", "#GG0000", std::nullopt, std::nullopt},
        {"production", "Production", "#8B5CF6", std::nullopt, std::nullopt},
    };
}

// ---- The list, over a model whose fields the test writes
// ------------------------------------------------------

class RolesModelTest : public ::testing::Test {
protected:
    // The language is shared by the whole process and the tests compare English texts, so each
    // test sets it rather than relying on what an earlier one left.
    void SetUp() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
    // This model is never booted here. The tests drive it through its setters alone, so each
    // change to the list comes from a line in the test.
    AppModel model{BootOptions{}};
};

// One list goes through all the cases, so each case replaces both presence and talks, and nothing
// carries over. In "talking while addressed" foh is a listener in s1 and the talker in s2, and
// speaking has to win over receiving.
TEST_F(RolesModelTest, StatusIsTheFirstOfSpeakingReceivingPresentThatApplies) {
    struct Case {
        const char* name;
        AppModel::RolePresence presence;
        AppModel::ActiveSpeakers speakers;
        Status expected;
        bool present;
    };
    const Case cases[] = {
        {"missing from presence", {}, {}, Status::disconnected, false},
        {"present false", {{"foh", false}}, {}, Status::disconnected, false},
        {"present", {{"foh", true}}, {}, Status::connected, true},
        {"addressed while absent", {}, {{"s1", talk("s1", "monitors", {"foh"})}}, Status::receiving, false},
        {"talking while absent", {}, {{"s1", talk("s1", "foh", {"monitors"})}}, Status::speaking, false},
        {"talking while addressed",
         {{"foh", true}},
         {{"s1", talk("s1", "monitors", {"foh"})}, {"s2", talk("s2", "foh", {"stage"})}},
         Status::speaking,
         true},
        {"a talk between others",
         {{"foh", true}},
         {{"s1", talk("s1", "monitors", {"stage"})}},
         Status::connected,
         true},
    };
    model.setRoles(demoRoles());
    RolesModel roles(model);
    // In warning mode the tester logs a broken rule of the item model and lets the test go on. It
    // watches the list for as long as it lives.
    QAbstractItemModelTester tester(&roles, QAbstractItemModelTester::FailureReportingMode::Warning);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setPresence(c.presence);
        model.setActiveSpeakers(c.speakers);
        EXPECT_EQ(statusOf(roles, "foh"), c.expected);
        const QModelIndex foh = roles.index(roles.rowOf("foh"));
        // Presence is reported apart from the status: a role that is addressed or talking without
        // being present shows receiving or speaking, yet its present flag stays false.
        EXPECT_EQ(foh.data(RolesModel::PresentRole).toBool(), c.present);
        EXPECT_EQ(foh.data(RolesModel::StatusTextRole).toString(), RolesModel::statusText(c.expected));
        EXPECT_TRUE(foh.data(Qt::AccessibleTextRole).toString().contains(RolesModel::statusText(c.expected)));
    }
}

TEST_F(RolesModelTest, RowsFollowTheShowOrderAndResetOnlyWhenTheIdsChange) {
    model.setRoles(demoRoles());
    RolesModel roles(model);
    QAbstractItemModelTester tester(&roles, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(roles.rowCount(), 4);
    EXPECT_EQ(roles.index(3).data(RolesModel::RoleIdRole).toString(), QStringLiteral("production"));
    // An unreadable colour draws in the production colour.
    EXPECT_EQ(roles.index(2).data(RolesModel::ColorRole).value<QColor>(), OV::production());
    EXPECT_EQ(roles.index(0).data(RolesModel::ColorRole).value<QColor>(), OV::hex(0x3B82F6));

    // The spies start after the list has been filled, so they count only what the steps below
    // cause.
    QSignalSpy resets(&roles, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&roles, &QAbstractItemModel::dataChanged);
    // A rename keeps the rows: only the renamed one changes.
    auto renamed = demoRoles();
    renamed[1].name = "Wedges";
    model.setRoles(renamed);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changedRows(changes), std::set<int>{1});
    EXPECT_EQ(roles.index(1).data().toString(), QStringLiteral("Wedges"));

    // A new order of ids is a new list, and the live state is carried onto it.
    model.setPresence({{"stage", true}});
    auto reordered = renamed;
    // The order becomes stage, monitors, foh, production. The ids are the same four, so this shows
    // that order alone is enough for a reset.
    std::swap(reordered[0], reordered[2]);
    model.setRoles(reordered);
    // The count runs from the creation of the spy: none for the rename, none for the presence
    // change and one for the new order.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(roles.index(0).data(RolesModel::RoleIdRole).toString(), QStringLiteral("stage"));
    // Presence was set before the reset and is not set again, so the rebuilt row must have taken
    // it from the model.
    EXPECT_EQ(statusOf(roles, "stage"), Status::connected);

    model.setRoles({});
    EXPECT_EQ(roles.rowCount(), 0);
}

TEST_F(RolesModelTest, NamesFromTheShowAndDevicesAreBoundedPlainText) {
    // About a million characters, far more than a tile or a screen reader could use, to show that
    // the list cuts names itself.
    const std::string huge(1 << 20, 'x');
    auto roles = demoRoles();
    roles[0].name = "<b>FOH</b>";
    roles[1].name = huge;
    model.setRoles(roles);
    // Two devices belong to foh, but d3 is not connected and must be left out of that role's
    // device names.
    model.setDeviceRows({{"d1", "<i>tablet</i>", "foh", true},
                         {"d2", huge, "monitors", true},
                         {"d3", "Old phone", "foh", false}});
    RolesModel list(model);
    EXPECT_EQ(list.index(0).data().toString(), QStringLiteral("<b>FOH</b>"));
    // The shown name may be one character longer than the limit, no more.
    EXPECT_LE(list.index(1).data().toString().size(), RolesModel::maxNameLength + 1);
    // Only connected devices name the role to assistive technology.
    EXPECT_EQ(list.index(0).data(RolesModel::DeviceNamesRole).toStringList(), QStringList{"<i>tablet</i>"});
    // The role reads Disconnected although its device d1 is connected: the status comes from
    // presence, which this test never sets, and the device names from the device rows. Markup in
    // either name stays literal.
    EXPECT_EQ(list.index(0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("<b>FOH</b>, Disconnected, <i>tablet</i>"));
    // This text joins the role name, the status and the device names. Both names are huge here, so
    // each has to be cut; two cut names and a short status stay within three times the limit.
    EXPECT_LE(list.index(1).data(Qt::AccessibleTextRole).toString().size(), 3 * RolesModel::maxNameLength);
}

// Follows 256 roles through overlapping talks. A row may signal only when its own state changes,
// not whenever the set of talks does, or each talk in a large show would update the whole grid.
TEST_F(RolesModelTest, ATalkToEveryoneChangesOnlyTheRowsWhoseStateChanged) {
    std::vector<Role> roles;
    std::vector<std::string> everyone;
    for (int i = 0; i < 256; ++i) {
        roles.push_back(
            {"r" + std::to_string(i), "Role " + std::to_string(i), "#3B82F6", std::nullopt, std::nullopt});
        // r0 is the talker, so it is not among its own listeners.
        if (i != 0) everyone.push_back(roles.back().id);
    }
    model.setRoles(roles);
    RolesModel list(model);
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
    model.setPresence({{"r5", true}});
    EXPECT_EQ(changedRows(changes), std::set<int>{5});
    changes.clear();
    model.setActiveSpeakers({{"s1", talk("s1", "r0", everyone)}});
    // One signal for each row: r0 starts speaking and the other 255 start receiving, among them
    // r5, which was connected. The raw count also shows that no row signals twice.
    EXPECT_EQ(changes.count(), 256);
    changes.clear();
    // A second talk whose roles already show their state changes nothing.
    model.setActiveSpeakers({{"s1", talk("s1", "r0", everyone)}, {"s2", talk("s2", "r0", {"r7"})}});
    // r0 was already speaking and r7 already receiving through s1, so s2 makes no visible
    // difference.
    EXPECT_EQ(changes.count(), 0);
    model.setActiveSpeakers({{"s2", talk("s2", "r0", {"r7"})}});
    // Without s1 only r0 and r7 keep their state through s2, so 256 - 2 = 254 rows change. The set
    // of rows is compared here, not the number of signals.
    EXPECT_EQ(changedRows(changes).size(), 254u);
    // r5 returns to connected, not disconnected: the presence set at the start has outlived the
    // talk.
    EXPECT_EQ(statusOf(list, "r5"), Status::connected);
    EXPECT_EQ(statusOf(list, "r7"), Status::receiving);
}

// ---- The painted grid
// ---------------------------------------------------------------------------------------------------

// The card as the live page holds it: at the top of a scrolling area without scroll bars, as tall as its
// tiles; the area scrolls, the grid does not.
struct Window {
    // Declared first because the members after it are created with its address as their parent.
    QWidget window;
    // These pointers do not own anything. The theme and the scrolling area have the window as
    // parent and the card sits inside the area's content, so Qt deletes them together with the
    // window.
    Theme* theme;
    QScrollArea* scroll;
    RolesCard* card;
    Window(AppModel& model, bool dark, Qt::LayoutDirection direction)
        : theme(new Theme(&window, dark)), scroll(new QScrollArea(&window)) {
        // Widgets without a direction of their own inherit the window's, so this one call mirrors
        // the grid too.
        window.setLayoutDirection(direction);
        auto* layout = new QVBoxLayout(&window);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Keeps the content as wide as the area, so the width of the window decides how many
        // columns the grid has and how wide a tile is.
        scroll->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        card = new RolesCard(model, content);
        column->addWidget(card);
        // The stretch takes the height left over, so the card is not pulled taller than its tiles.
        column->addStretch(1);
        scroll->setWidget(content);
        layout->addWidget(scroll);
        window.resize(1000, 700);
        window.show();
        // Nested layouts pass their size changes on through posted requests. Delivering just
        // those, three rounds at most, settles the geometry before a test reads tile rectangles,
        // without running other pending events.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    RolesGrid& grid() const { return card->grid(); }
    // The rectangle is in the coordinates of the grid's viewport and is looked up afresh by id, so
    // it is also right after a resize or a new order of roles.
    QRect tileRect(const std::string& id) const {
        return grid().visualRect(grid().rolesModel().index(grid().rolesModel().rowOf(id)));
    }
    // Scrolls the area until the tile of `id` is on screen.
    void reveal(const std::string& id) const {
        const QRect tile = tileRect(id);
        // The area scrolls its content widget, not the grid, so the point has to be translated
        // from the viewport to that widget.
        const QPoint centre = grid().viewport()->mapTo(scroll->widget(), tile.center());
        // The margin above and below the centre is a full tile height, twice the half that is
        // needed, so the whole tile comes into view and not just its middle.
        scroll->ensureVisible(centre.x(), centre.y(), 0, tile.height());
    }

    QColor pixel(const QImage& image, const QPoint& point) const { return image.pixelColor(point); }
};

TEST_F(RolesModelTest, TilesFlowInReadingOrderAndMirrorRightToLeft) {
    model.setRoles(demoRoles());
    for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        Window w(model, true, direction);
        // Right to left, foh is still the first tile but lies to the right of monitors, which is
        // why the gap below is measured the other way round.
        const QRect foh = w.tileRect("foh");
        const QRect monitors = w.tileRect("monitors");
        ASSERT_TRUE(foh.isValid());
        EXPECT_EQ(foh.top(), monitors.top());
        EXPECT_EQ(foh.width(), monitors.width());
        EXPECT_GE(foh.width(), RoleTileDelegate::minimumTileWidth);
        // QRect::right() is the last pixel inside the rectangle, hence the extra 1. If foh ended
        // at pixel 189 and monitors began at 202, the gap would be 202 - 189 - 1 = 12.
        const int gapBetween = direction == Qt::LeftToRight ? monitors.left() - foh.right() - 1
                                                            : foh.left() - monitors.right() - 1;
        EXPECT_EQ(gapBetween, RolesGrid::gap);
        // The first tile is at the reading edge.
        const int viewportWidth = w.grid().viewport()->width();
        if (direction == Qt::LeftToRight)
            EXPECT_LT(foh.left(), viewportWidth / 4);
        else
            EXPECT_GT(foh.right(), viewportWidth * 3 / 4);
    }
}

TEST_F(RolesModelTest, ColumnsAreAtLeastTheTileWidthAndShareTheRest) {
    // The table agrees with tiles of at least 190 and gaps of 12. Two columns need 2 × 190 + 12 =
    // 392, so 391 still gives one; five need 5 × 190 + 4 × 12 = 998, so 997 gives four and 1000
    // gives five. A width below one tile, such as 100, still gives one column.
    const struct {
        int width;
        int columns;
    } cases[] = {{100, 1}, {190, 1}, {391, 1}, {392, 2}, {997, 4}, {1000, 5}, {1010, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(RolesGrid::columnsFor(c.width), c.columns) << c.width;
}

TEST_F(RolesModelTest, EveryStatusTextFitsTheNarrowestTileInEveryLanguage) {
    // The room beside the dot at the smallest tile: padding, colour bar, spacing and the speaking dot.
    const int room = RoleTileDelegate::minimumTileWidth - 2 * RoleTileDelegate::padding -
                     RoleTileDelegate::barWidth - RoleTileDelegate::rowSpacing -
                     OVStatusDot::layoutSize(OVStatusDot::Kind::speaking).width() -
                     RoleTileDelegate::statusSpacing;
    // The measure is taken in the caption font, so a change of that font can make a translation
    // too wide without any text having changed.
    const QFontMetrics metrics(OV::caption());
    for (const AppLocale locale : AppLocale::allCases) {
        // This switches the language of the whole process. The checks below do not end the test
        // when they fail, so the loop runs through and the line after it brings English back.
        LocaleSwitch::shared().setCurrent(locale);
        for (const auto status :
             {Status::speaking, Status::receiving, Status::connected, Status::disconnected}) {
            const QString text = RolesModel::statusText(status);
            EXPECT_LE(metrics.horizontalAdvance(text), room) << text.toStdString();
        }
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST_F(RolesModelTest, AClickOpensTheRoleInTheShowEditor) {
    model.setRoles(demoRoles());
    Window w(model, true, Qt::LeftToRight);
    // The click lands 3 pixels inside the tile's corner, away from its text, so the whole tile has
    // to react and not only its label.
    QTest::mouseClick(w.grid().viewport(), Qt::LeftButton, {},
                      w.tileRect("monitors").topLeft() + QPoint(3, 3));
    // Opening a role takes two requests on the model: which role the editor should focus, and
    // which section the panel should show.
    EXPECT_EQ(model.editorFocusRoleId(), std::optional<std::string>("monitors"));
    EXPECT_EQ(model.panelSectionRequest(), std::optional<PanelSection>(PanelSection::showEditor));
}

TEST_F(RolesModelTest, ThePointerIsAHandOverTilesAndAnArrowOverTheGaps) {
    model.setRoles(demoRoles());
    Window w(model, true, Qt::LeftToRight);
    QWidget* viewport = w.grid().viewport();
    // right() is the last pixel of foh, so half a gap further lies between the tiles. With a gap
    // of 12 that is the sixth of its twelve pixels.
    const QPoint gap(w.tileRect("foh").right() + RolesGrid::gap / 2, w.tileRect("foh").center().y());
    for (const char* id : {"foh", "monitors", "stage"}) {
        SCOPED_TRACE(id);
        QTest::mouseMove(viewport, w.tileRect(id).center());
        // The cursor is polled because the grid may handle the move only once events run.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return viewport->cursor().shape() == Qt::PointingHandCursor; }, kWaitMs));
        QTest::mouseMove(viewport, gap);
        // Over a gap the viewport must have no cursor of its own, so it falls back to its
        // parent's. Checking the attribute tells that apart from an arrow set explicitly.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !viewport->testAttribute(Qt::WA_SetCursor); }, kWaitMs));
    }
    // Every tile names its role and state to assistive technology, and says what a click does.
    const QModelIndex stage = w.grid().rolesModel().index(2);
    EXPECT_EQ(stage.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Stage, Disconnected"));
    EXPECT_EQ(stage.data(Qt::ToolTipRole).toString(), QStringLiteral("Open the role in the show editor"));
}

TEST_F(RolesModelTest, OnlyASpeakingTileIsTintedAndTheTitleCountsFromTheModel) {
    test::QtWarnings warnings;
    model.setRoles(demoRoles());
    model.setPresence({{"foh", true}, {"monitors", true}, {"production", true}});
    model.setConnectedCount(7); // the title shows the model's count, not the tiles'
    // Together with the presence above, foh speaks, monitors receives and stage is offline: the
    // three fills compared below.
    model.setActiveSpeakers({{"s1", talk("s1", "foh", {"monitors"})}});
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Window w(model, dark, Qt::LeftToRight);
        EXPECT_EQ(w.card->title(), QStringLiteral("Roles (7 connected)"));
        const QImage image = w.grid().viewport()->grab().toImage();
        // A point inside the padding, off the rim and short of the text and the colour bar, so the
        // pixel there is the plain fill of the tile.
        const QPoint inside(RoleTileDelegate::padding / 2 + 2, RoleTileDelegate::padding / 2 + 2);
        const QColor speakingFill = image.pixelColor(w.tileRect("foh").topLeft() + inside);
        const QColor receivingFill = image.pixelColor(w.tileRect("monitors").topLeft() + inside);
        const QColor offlineFill = image.pixelColor(w.tileRect("stage").topLeft() + inside);
        EXPECT_NE(speakingFill, receivingFill);
        EXPECT_EQ(receivingFill, offlineFill);
        EXPECT_EQ(offlineFill, OV::raised(dark));
        // The unreadable colour's bar is the production colour.
        const QRect stage = w.tileRect("stage");
        // The bar begins after the left padding, as the window runs left to right. Two pixels
        // further in and at half height the sample avoids its edges.
        const QPoint bar(stage.left() + RoleTileDelegate::padding + 2, stage.center().y());
        EXPECT_EQ(image.pixelColor(bar), OV::production());
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// Roles in every state a tile shows, with a name too long for any tile and one in Hebrew.
void showEveryState(AppModel& model) {
    auto roles = demoRoles();
    roles.push_back({"long", "A role name far too long to fit on any tile of the grid", "#EC4899",
                     std::nullopt, std::nullopt});
    roles.push_back({"hebrew", "במה ראשית", "#14B8A6", std::nullopt, std::nullopt});
    model.setRoles(roles);
    // The talk below adds the rest: foh speaks, monitors receives while present and long while
    // absent, production and hebrew stay connected, and stage is left disconnected.
    model.setPresence({{"foh", true}, {"monitors", true}, {"production", true}, {"hebrew", true}});
    model.setActiveSpeakers({{"s1", talk("s1", "foh", {"monitors", "long"})}});
}

// A tile drawn shape by shape, with nothing cached, on the card's surface as in the grid.
QImage directTile(const RolesGrid& grid, const QModelIndex& index, bool dark, Qt::LayoutDirection direction) {
    // The size comes from the grid's present layout while the drawing starts at the origin, so the
    // result lines up with a tile cut out of a picture of the grid.
    const QSize size = grid.visualRect(index).size();
    // On an opaque pixmap, as the grid's viewport is: text is drawn the same way on both (subpixel text
    // where the fonts are set up for it).
    QPixmap pixmap(size);
    pixmap.fill(OV::surface(dark));
    {
        QPainter painter(&pixmap);
        RoleTileDelegate::paintDirect(painter, QRect(QPoint(), size), RoleTileDelegate::faceOf(index), dark,
                                      direction);
    }
    return pixmap.toImage();
}

// How many pixels of two pictures of one size differ.
int differingPixels(const QImage& a, const QImage& b) {
    // Both pictures are brought to one format first, so a difference in how they store pixels does
    // not count as a difference in what they show.
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    // Pictures of different sizes return one more than the pixels of the first, which is never 0,
    // even if that one is empty. A caller expecting 0 therefore fails on a mismatch.
    if (left.size() != right.size()) return left.width() * left.height() + 1;
    int count = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x)
            count += left.pixel(x, y) != right.pixel(x, y) ? 1 : 0;
    return count;
}

TEST_F(RolesModelTest, ATileLooksTheSameFromItsCachedPiecesUnderEveryPainter) {
    // How the tile is painted: at a pixel ratio of 1, 2 or 1.5, moved by whole pixels, or scaled. Pictures
    // serve whole pixel ratios and whole-pixel moves; otherwise the tile is drawn shape by shape.
    const struct Case {
        const char* name;
        qreal pixelRatio;
        QTransform transform;
        bool fromPictures;
    } cases[] = {
        {"pixel ratio 1", 1.0, {}, true},
        {"pixel ratio 2", 2.0, {}, true},
        {"pixel ratio 1.5", 1.5, {}, false},
        {"moved by whole pixels", 1.0, QTransform::fromTranslate(7, 3), true},
        {"moved by half a pixel", 1.0, QTransform::fromTranslate(7.5, 3), false},
        {"scaled", 1.0, QTransform::fromScale(1.25, 1.25), false},
    };
    showEveryState(model);
    for (const bool dark : {true, false})
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            Window w(model, dark, direction);
            const RolesModel& roles = w.grid().rolesModel();
            for (const Case& c : cases)
                for (int row = 0; row < roles.rowCount(); ++row) {
                    SCOPED_TRACE(std::string(c.name) + (dark ? ", dark, " : ", light, ") +
                                 (direction == Qt::LeftToRight ? "left to right, " : "right to left, ") +
                                 roles.index(row).data(RolesModel::RoleIdRole).toString().toStdString());
                    const QModelIndex index = roles.index(row);
                    // paintDirect is told the scheme and direction as arguments, paint is not: the
                    // direction travels in the option, and the widget ties the paint to the window
                    // made with this scheme.
                    QStyleOptionViewItem option;
                    option.rect = QRect(QPoint(), w.grid().visualRect(index).size());
                    option.direction = direction;
                    option.widget = &w.grid();
                    // Leaves room for every case: 8 by 4 pixels for the moves, a quarter more for
                    // the scaling, and the pixel ratio. A tile of 200 by 60 at ratio 2 gets 208 ×
                    // 1.25 × 2 = 520 by 64 × 1.25 × 2 = 160 pixels.
                    const QSize pixels =
                        (QSizeF(option.rect.size() + QSize(8, 4)) * 1.25 * c.pixelRatio).toSize();
                    // A fresh delegate for each tile and case starts without pictures, so the
                    // count checked below comes from this one paint.
                    RoleTileDelegate delegate;
                    delegate.setTileSize(option.rect.size());
                    std::array<QImage, 2> images;
                    for (QImage& image : images) {
                        image = QImage(pixels, QImage::Format_RGB32);
                        // The ratio has to be on the image before a painter opens on it, as the
                        // painter takes its scale from there.
                        image.setDevicePixelRatio(c.pixelRatio);
                        image.fill(OV::surface(dark));
                    }
                    {
                        QPainter painter(&images[0]);
                        painter.setTransform(c.transform);
                        delegate.paint(&painter, option, index);
                    }
                    // Equal pictures alone would prove little if the cache were never used. This
                    // pins down which cases are served from it and which are drawn shape by shape.
                    EXPECT_EQ(delegate.cachedPictures() > 0, c.fromPictures);
                    {
                        QPainter painter(&images[1]);
                        painter.setTransform(c.transform);
                        RoleTileDelegate::paintDirect(painter, option.rect, RoleTileDelegate::faceOf(index),
                                                      dark, direction);
                    }
                    EXPECT_EQ(differingPixels(images[0], images[1]), 0);
                }
        }
}

TEST_F(RolesModelTest, TheGridShowsEachChangeOfSchemeSizeLanguageAndTalk) {
    test::QtWarnings warnings;
    showEveryState(model);
    Window w(model, true, Qt::RightToLeft);
    // Follows the theme through the steps, as the tiles drawn for comparison need to be told the
    // scheme. A step that switches the theme has to change both.
    bool dark = true;
    // Each step changes what some tile looks like; the whole grid is then compared with tiles drawn afresh.
    const struct Step {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"as first shown", [] {}},
        {"light scheme",
         [&] {
             w.theme->setDark(false);
             dark = false;
         }},
        {"narrower window",
         [&] {
             const int before = w.tileRect("foh").width();
             w.window.resize(700, 700);
             // The new width reaches the grid only after events have run, so the step waits until
             // the tiles differ from before. A failure here leaves just the lambda, and the
             // comparison still runs.
             ASSERT_TRUE(QTest::qWaitFor([&] { return w.tileRect("foh").width() != before; }, kWaitMs));
         }},
        {"Hebrew", [&] { LocaleSwitch::shared().setCurrent(AppLocale::he); }},
        {"the talk ends, another starts",
         [&] {
             // The new set replaces the old one, so tiles change in both directions: foh, monitors
             // and long lose the first talk while stage and production gain the second.
             model.setActiveSpeakers({{"s2", talk("s2", "stage", {"production"})}});
         }},
        {"renamed",
         [&] {
             // A copy with the same ids in the same order, so the list keeps its rows and only the
             // name on the first tile has to be drawn again.
             auto roles = model.roles();
             roles[0].name = "Front of house";
             model.setRoles(roles);
         }},
        {"dark scheme",
         [&] {
             w.theme->setDark(true);
             dark = true;
         }},
    };
    QWidget* viewport = w.grid().viewport();
    const RolesModel& roles = w.grid().rolesModel();
    // The steps build on each other: the last one shows the narrow window in Hebrew with the new
    // talk and name, back on the dark scheme. A cached picture that outlives its scheme, size or
    // text shows up as differing pixels.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The viewport is drawn into a picture straight after the change, with no wait for a paint
        // on screen, so stale pieces have no later repaint to hide behind.
        const QImage grid = viewport->grab().toImage();
        for (int row = 0; row < roles.rowCount(); ++row) {
            SCOPED_TRACE(roles.index(row).data(RolesModel::RoleIdRole).toString().toStdString());
            const QRect tile = w.grid().visualRect(roles.index(row));
            // The tile is cut out of the whole grid rather than drawn alone, so anything a
            // neighbour paints over it counts as a difference too.
            EXPECT_EQ(differingPixels(grid.copy(tile),
                                      directTile(w.grid(), roles.index(row), dark, Qt::RightToLeft)),
                      0);
        }
        // Everywhere else, between, beside and below the tiles, lies the card's surface.
        std::vector<QRect> tiles;
        for (int row = 0; row < roles.rowCount(); ++row)
            tiles.push_back(w.grid().visualRect(roles.index(row)));
        // Taken as a plain pixel value to match the converted picture below, where both sides are
        // opaque.
        const QRgb surface = OV::surface(dark).rgba();
        const QImage plain = grid.convertToFormat(QImage::Format_ARGB32);
        int otherPixels = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (std::none_of(tiles.begin(), tiles.end(),
                                 [&](const QRect& t) { return t.contains(x, y); }))
                    otherPixels += plain.pixel(x, y) != surface ? 1 : 0;
        EXPECT_EQ(otherPixels, 0);
    }
    // The second talk has to survive the rename and the change of scheme that came after it.
    EXPECT_EQ(statusOf(roles, "stage"), Status::speaking);
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// Records the paints a widget gets.
class PaintLog final : public QObject {
public:
    // The log hooks into the widget's events and keeps a reference to it, so it has to be
    // destroyed before the widget.
    explicit PaintLog(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
    ~PaintLog() override { widget_.removeEventFilter(this); }
    Q_DISABLE_COPY_MOVE(PaintLog)
    void clear() {
        count = 0;
        region = QRegion();
    }
    int count = 0;
    // The union of all painted areas since the last clear. One change may be repainted in several
    // parts, so a single event would not tell the whole.
    QRegion region;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Paint) {
            ++count;
            region += static_cast<QPaintEvent*>(event)->region();
        }
        // False lets the event go on to the widget, which paints as usual; the log only listens.
        return false;
    }

private:
    QWidget& widget_;
};

// Counts the tiles the grid paints, and paints them with the grid's own delegate.
class CountingDelegate final : public QStyledItemDelegate {
public:
    // Only a reference is kept, so the wrapped delegate has to outlive this one.
    explicit CountingDelegate(RoleTileDelegate& tiles) : tiles_(tiles) {}
    Q_DISABLE_COPY_MOVE(CountingDelegate)
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Rows are noted in the order of painting, with repeats, so readers have to sort and
        // reduce them first.
        painted.push_back(index.row());
        tiles_.paint(painter, option, index);
    }
    // Passing the size on keeps the layout the same as with the grid's own delegate.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return tiles_.sizeHint(option, index);
    }
    // Mutable because Qt calls paint on a const delegate.
    mutable std::vector<int> painted;

private:
    RoleTileDelegate& tiles_;
};

TEST_F(RolesModelTest, ATalkStartRepaintsTheTwoTilesAndNothingBeneathThem) {
    std::vector<Role> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(
            {"r" + std::to_string(i), "Role " + std::to_string(i), "#3B82F6", std::nullopt, std::nullopt});
    model.setRoles(many);
    Window w(model, true, Qt::LeftToRight);
    QWidget* viewport = w.grid().viewport();
    // A window that is not exposed gets no paint events, and the waits below would time out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    CountingDelegate tiles(w.grid().tileDelegate());
    w.grid().setItemDelegate(&tiles);
    // A new delegate lays the tiles out again (later, unless now).
    w.grid().doItemsLayout();
    PaintLog grid(*viewport);
    PaintLog card(*w.card);
    PaintLog window(w.window);
    // The first paint of the newly shown window, with everything in it.
    viewport->update();
    // The first full paint has to be over before anything is measured, or it would be mistaken for
    // the effect of a talk.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.count > 0; }, kWaitMs));
    const RolesModel& roles = w.grid().rolesModel();
    // The last tile wholly on screen, in the corner opposite the first.
    // (The grid is as tall as its tiles; the scrolling area around it shows a part.)
    const QRect onScreen = viewport->visibleRegion().boundingRect();
    // Counts up while the next tile is still wholly visible and stops at the first that is not, so
    // every tile from 0 to last is on screen.
    int last = 0;
    while (last + 1 < roles.rowCount() && onScreen.contains(w.grid().visualRect(roles.index(last + 1))))
        ++last;
    // The pairs below go up to tile 6 and to the last one, so these must be visible and distinct.
    // A hidden tile gets no paint, and the test would only time out.
    ASSERT_GE(last, 8);
    // The extra pixel is cut at the viewport's edge. Without that, a tile at the border would
    // claim pixels that can never be painted, and the wait for its area would not end.
    const auto tileArea = [&](int row) {
        return w.grid().visualRect(roles.index(row)).adjusted(-1, -1, 1, 1) & viewport->rect();
    };

    // Tiles next to each other, a few apart, and in opposite corners of the screen.
    const std::pair<int, int> talks[] = {{3, 4}, {3, 6}, {0, last}};
    // The pair 3 and 6 is the telling one: repainting a single rectangle around both tiles could
    // take in 4 and 5, and the checks on area and rows would catch it.
    for (const auto& [talker, listener] : talks) {
        SCOPED_TRACE(std::to_string(talker) + " to " + std::to_string(listener));
        grid.clear();
        card.clear();
        window.clear();
        tiles.painted.clear();
        const std::string from = "r" + std::to_string(talker);
        // Each changed tile with the pixel around it (the edge a fractional pixel ratio leaves in a device
        // pixel), nothing else.
        const QRegion changed = QRegion(tileArea(talker)) + tileArea(listener);
        model.setActiveSpeakers({{"s1", talk("s1", from, {"r" + std::to_string(listener)})}});
        // Waits until the painted area covers both tiles. The check after it looks the other way,
        // for paint outside them, so together they require exactly this area.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (changed - grid.region).isEmpty(); }, kWaitMs));
        ASSERT_EQ(statusOf(roles, from), Status::speaking);
        EXPECT_TRUE((grid.region - changed).isEmpty()) << grid.region.boundingRect().width();
        // Only the two tiles are painted, not those between them.
        std::sort(tiles.painted.begin(), tiles.painted.end());
        // A tile painted in more than one pass counts once. The comparison that follows also needs
        // the talker's row to be the smaller, as it is in each pair.
        tiles.painted.erase(std::unique(tiles.painted.begin(), tiles.painted.end()), tiles.painted.end());
        EXPECT_EQ(tiles.painted, (std::vector<int>{talker, listener}));
        // The card and the window beneath the grid are not painted again.
        EXPECT_EQ(card.count, 0);
        EXPECT_EQ(window.count, 0);
        // The talk ends; its repaint is over before the next one starts.
        grid.clear();
        model.setActiveSpeakers({});
        // The same two tiles must be painted on the way back. Waiting for them keeps this repaint
        // out of the next pair's logs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (changed - grid.region).isEmpty(); }, kWaitMs));
    }
    // The view does not own its delegate, and the counting one goes out of scope before the window
    // does, so the grid gets its own back first.
    w.grid().setItemDelegate(&w.grid().tileDelegate());
}

// ---- Over a real engine
// ------------------------------------------------------------------------------------------------

class LiveRolesGrid : public ::testing::Test {
protected:
    // Runs once, before any engine boots. The default JACK server name carries the process id, so
    // test processes running side by side do not share it.
    static void SetUpTestSuite() {
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        LocaleSwitch::shared().setCurrent(AppLocale::en);
        BootOptions o = test::quietBootOptions(std::filesystem::path(dir_.path().toStdString()));
        o.station = true;
        o.meterLoop = false;
        model_ = std::make_unique<AppModel>(o);
        bool finished = false;
        model_->boot([&] { finished = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
        // The end of boot alone is not taken to mean that the show has arrived. The tests need its
        // roles, so both are waited for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->roles().empty() && model_->show(); }, kWaitMs));
    }
    // This runs even if the setup stopped early, when there may be no model yet. The engine is
    // shut down before its object is destroyed.
    void TearDown() override {
        if (model_) model_->shutdown();
        model_.reset();
        LocaleSwitch::shared().setCurrent(AppLocale::en);
    }

    // The running show with the production role and 255 crew roles that may talk to anyone.
    void applyLargeShow() { test::applyLargeShow(*model_, kWaitMs); }

    // Needs a booted model, as the server pin is dereferenced. The callback runs this thread's
    // events, up to 10 ms a call, so the model can keep working while the device waits for an
    // answer.
    test::CrewDevice crew() {
        return test::CrewDevice(model_->controlPort(), *model_->serverPin(),
                                [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    }

    // Declared before the model, so the folder is still there for as long as the model is.
    QTemporaryDir dir_;
    std::unique_ptr<AppModel> model_;
};

// The whole path at once: a device's messages reach the engine, the model takes over the new
// state, and the list signals just the rows concerned, out of 256.
TEST_F(LiveRolesGrid, FollowsALargeShowAsACrewDeviceJoinsAndTalksRowByRow) {
    test::QtWarnings warnings;
    applyLargeShow();
    Window dark(*model_, true, Qt::LeftToRight);
    RolesModel& roles = dark.grid().rolesModel();
    QAbstractItemModelTester tester(&roles, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(roles.rowCount(), 256);
    for (int row = 0; row < 256; ++row)
        ASSERT_EQ(roles.index(row).data(RolesModel::RoleIdRole).toString().toStdString(),
                  model_->roles()[row].id);
    // With the scroll bar up, the first row still uses the whole width: no room for one more tile is left.
    int firstRow = 0;
    int rightmost = 0;
    const int top = dark.tileRect("production").top();
    // Tiles that share the top of the first role's tile form the first visual row. The loop counts
    // them and ends with the right edge of the last.
    for (int row = 0; row < 256 && dark.grid().visualRect(roles.index(row)).top() == top; ++row, ++firstRow)
        rightmost = dark.grid().visualRect(roles.index(row)).right();
    EXPECT_GE(firstRow, 4);
    EXPECT_GT(rightmost + RolesGrid::gap + RoleTileDelegate::minimumTileWidth,
              dark.grid().viewport()->width())
        << firstRow << " columns";
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(roles, "production") == Status::connected; }, kWaitMs));
    // Before any crew device joins, the count of 1 is the production role, connected by the
    // station itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->connectedCount() == 1; }, kWaitMs));
    EXPECT_EQ(dark.card->title(), QStringLiteral("Roles (1 connected)"));

    QSignalSpy resets(&roles, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&roles, &QAbstractItemModel::dataChanged);
    test::CrewDevice device = crew();
    device.join(model_->pairingCode(), "crew-tablet", "crew-007");
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(roles, "crew-007") == Status::connected; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->connectedCount() == 2; }, kWaitMs));
    EXPECT_EQ(dark.card->title(), QStringLiteral("Roles (2 connected)"));
    // The device takes one role, so one row may change, although the count in the title changes
    // too.
    EXPECT_EQ(changedRows(changes), std::set<int>{roles.rowOf("crew-007")});
    changes.clear();

    // Addresses one role without a device and one that is connected. Both have to show receiving,
    // so being absent does not hide that a role is spoken to.
    device.send(ClientMessage{
        PttStartPayload{std::nullopt, std::vector<std::string>{"crew-009", "production"}, std::nullopt}});
    // The grant is awaited first, so a refused talk fails here and not as a timeout on the tiles.
    ASSERT_TRUE(device.next(ServerMessage::Case::pttGranted));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return statusOf(roles, "crew-007") == Status::speaking &&
                   statusOf(roles, "crew-009") == Status::receiving &&
                   statusOf(roles, "production") == Status::receiving;
        },
        kWaitMs));
    EXPECT_EQ(changedRows(changes),
              (std::set<int>{roles.rowOf("production"), roles.rowOf("crew-007"), roles.rowOf("crew-009")}));
    // Counted since before the join: neither the new device nor its talk may rebuild the list,
    // which would make every tile start over.
    EXPECT_EQ(resets.count(), 0);
    // The role between the talker and the listener, with no part in the talk, keeps its state.
    EXPECT_EQ(statusOf(roles, "crew-008"), Status::disconnected);

    // The device's name reaches assistive technology with the role's.
    model_->refreshDevices();
    // An index kept across events stays usable here because the rows are not reset; a reset would
    // invalidate it.
    const QModelIndex talker = roles.index(roles.rowOf("crew-007"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return talker.data(Qt::AccessibleTextRole).toString() == "Crew 7, Speaking, crew-tablet"; },
        kWaitMs))
        << talker.data(Qt::AccessibleTextRole).toString().toStdString();

    // Pictures with a talk running: English on the dark scheme, Hebrew on the light one, right to left.
    dark.reveal("crew-007");
    // An empty result means that no picture was made, so the test checks that one exists, not what
    // it looks like.
    EXPECT_FALSE(test::picture(dark.window, OV_PICTURE_DIR, "live-roles-grid-en-dark").isEmpty());
    LocaleSwitch::shared().setCurrent(AppLocale::he);
    {
        Window light(*model_, false, Qt::RightToLeft);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&light.window));
        light.reveal("crew-007");
        // Row 0 is production, still a listener. The expected text is looked up in the language
        // now set, so the check follows the translation.
        EXPECT_EQ(
            light.grid().rolesModel().index(0).data(RolesModel::StatusTextRole).toString().toStdString(),
            L10n::t("p.live.receiving"));
        EXPECT_FALSE(test::picture(light.window, OV_PICTURE_DIR, "live-roles-grid-he-light").isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);

    // The talk ends: both tiles go back, nothing else is touched.
    changes.clear();
    // The session id is not chosen by the test. Only one talk is running, so the first entry is
    // the one to stop.
    const auto sessionId = model_->activeSpeakers().begin()->first;
    device.send(ClientMessage{PttStopPayload{sessionId}});
    // Each role returns to what its presence says: crew-009 has no device and goes back to
    // disconnected, while the other two are connected.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return statusOf(roles, "crew-007") == Status::connected &&
                   statusOf(roles, "crew-009") == Status::disconnected &&
                   statusOf(roles, "production") == Status::connected;
        },
        kWaitMs));
    EXPECT_EQ(changedRows(changes),
              (std::set<int>{roles.rowOf("production"), roles.rowOf("crew-007"), roles.rowOf("crew-009")}));
    // Covers the whole run, from the large show to the end of the talk, since the catcher was
    // created first.
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

} // namespace
} // namespace ov
