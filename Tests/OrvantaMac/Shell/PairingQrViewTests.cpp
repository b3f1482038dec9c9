// The pairing card: its QR code read back by a real decoder, crisp modules, the booting text before the
// link exists, both colour schemes and its fixed right-to-left layout.

#include "OVLocale/L10n.hpp"
#include "OVProtocol/PairingLink.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/ModelTestOptions.hpp"
#include "OrvantaMac/Widgets/PairingQrView.hpp"
#include "ShellTestSupport.hpp"
#include "Support/Pictures.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <unistd.h>

namespace ov {
namespace {

namespace fs = std::filesystem;

const QString qrPictureDir = QStringLiteral(OV_PICTURE_DIR "/qr");

using test::LanguageScope;

class ModelHome {
public:
    ModelHome()
        : model(std::make_unique<AppModel>(test::quietBootOptions(fs::path(dir.path().toStdString())))) {}
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
};

std::string linkText(const PairingLink& link) {
    const auto url = link.url();
    EXPECT_TRUE(url);
    return url.value_or("");
}

// What zbarimg reads from the picture at `path`; none when it reads nothing or does not finish.
std::optional<std::string> decode(const QString& path) {
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(60000) || zbar.exitCode() != 0) return std::nullopt;
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n')) out.chop(1);
    return out.toStdString();
}

struct LinkCase {
    const char* name;
    PairingLink link;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class PairingQrDecode : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PairingQrDecode, CodeReadsBackAsTheLink) {
    const std::string link = linkText(GetParam().link);
    ModelHome home;
    PairingQrView view(*home.model);
    view.showPairing(link, "482913");
    ASSERT_TRUE(view.showsCode());
    QWidget* code = view.findChild<QWidget*>(QStringLiteral("codeImage"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->size(), QSize(280, 280));
    const QString path =
        test::picture(view, qrPictureDir, QStringLiteral("decode-") + QLatin1String(GetParam().name));
    ASSERT_FALSE(path.isEmpty());
    // The code as drawn on the card, with only its own white margin around it: kept beside the pictures, and
    // read back from a file of this run's own (another run of the tests may be writing the kept one).
    const QPixmap drawn = code->grab();
    ASSERT_TRUE(
        drawn.save(qrPictureDir + QStringLiteral("/code-") + QLatin1String(GetParam().name) + ".png"));
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QString codePath = own.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(drawn.save(codePath));
    EXPECT_EQ(decode(codePath), link);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PairingQrDecode,
    ::testing::Values(
        LinkCase{"hostAndPort", PairingLink{"10.0.0.5", 47800, std::nullopt, std::nullopt, std::nullopt}},
        LinkCase{"full", PairingLink{"192.168.100.200", 47800, "q3U1fQk9mV7aZx2LrT8sYb4wNc6hJe0dGpKiOu5vXyA",
                                     "482913", "Hamlet — Friday evening"}},
        // A Hebrew show name travels as percent-encoded UTF-8.
        LinkCase{"hebrewName", PairingLink{"172.16.0.9", 47810, "pin", "000001", "המלט — ערב שישי"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PairingQrView, ModulesStayCrispSquares) {
    const std::string link = "orvanta2://join?host=10.0.0.5&port=47800&code=482913";
    const QImage image = PairingQrView::qrImage(link);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width() % PairingQrView::moduleScale, 0);
    EXPECT_EQ(image.width(), image.height());
    // Each 12 x 12 module is one colour.
    for (int y = 0; y < image.height(); y += PairingQrView::moduleScale)
        for (int x = 0; x < image.width(); x += PairingQrView::moduleScale)
            ASSERT_EQ(image.pixel(x, y), image.pixel(x + 11, y + 11)) << x << "," << y;

    // Scaled onto the card without smoothing: nothing but black and white inside the margin.
    ModelHome home;
    PairingQrView view(*home.model);
    view.showPairing(link, "482913");
    QWidget* code = view.findChild<QWidget*>(QStringLiteral("codeImage"));
    ASSERT_NE(code, nullptr);
    const QImage drawn = code->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int grey = 0;
    for (int y = 10; y < 270; ++y)
        for (int x = 10; x < 270; ++x) {
            const QRgb px = drawn.pixel(x, y);
            grey += px != qRgb(0, 0, 0) && px != qRgb(255, 255, 255);
        }
    EXPECT_EQ(grey, 0) << "the code was smoothed";
}

TEST(PairingQrView, BeforeTheLinkSaysTheServerIsStarting) {
    ModelHome home;
    PairingQrView view(*home.model);
    ASSERT_FALSE(test::picture(view, qrPictureDir, QStringLiteral("en-booting")).isEmpty());
    EXPECT_FALSE(view.showsCode());
    auto* booting = view.findChild<QLabel*>(QStringLiteral("booting"));
    ASSERT_NE(booting, nullptr);
    EXPECT_TRUE(booting->isVisible());
    EXPECT_EQ(booting->size(), QSize(260, 120));
    EXPECT_EQ(booting->text().toStdString(), L10n::t("p.qr.serverBooting"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("manualCode"))->text(), QStringLiteral("------"));
    EXPECT_FALSE(view.findChild<QLabel*>(QStringLiteral("hint"))->isVisible());

    // The code arrives: the card shows it.
    home.model->setPairingCode("482913");
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("manualCode"))->text(), QStringLiteral("482913"));
}

// A start that failed leaves no server to wait for: the card no longer says it is starting.
TEST(PairingQrView, AfterAFailedStartSaysTheServerIsNotRunning) {
    // (Its picture, in the pop-up that holds it, is the server card's.)
    for (const AppLocale locale : {AppLocale::en, AppLocale::he}) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        QTemporaryDir dir;
        BootOptions options = test::quietBootOptions(fs::path(dir.path().toStdString()));
        const int held = test::takeControlPort(options);
        AppModel model(options);
        // After the model is made: it takes the stored panel language.
        LanguageScope language(locale);
        PairingQrView view(model);
        auto* booting = view.findChild<QLabel*>(QStringLiteral("booting"));
        ASSERT_NE(booting, nullptr);
        EXPECT_EQ(booting->text(), test::catalog("p.qr.serverBooting"));

        bool finished = false;
        model.boot([&] { finished = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, test::kWaitMs));
        ASSERT_FALSE(model.serverRunning());
        ASSERT_TRUE(model.startupError());
        EXPECT_FALSE(view.showsCode());
        EXPECT_FALSE(booting->isHidden());
        EXPECT_EQ(booting->text(), test::catalog("p.qr.serverNotRunning"));
        model.shutdown();
        ::close(held);
    }
}

TEST(PairingQrView, LinkTooLongForACodeShowsTheBootingText) {
    const std::string tooLong = "orvanta2://join?host=10.0.0.5&port=47800&name=" + std::string(4000, 'x');
    EXPECT_TRUE(PairingQrView::qrImage(tooLong).isNull());
    ModelHome home;
    PairingQrView view(*home.model);
    view.showPairing(std::string("orvanta2://join?host=10.0.0.5&port=47800"), "482913");
    ASSERT_TRUE(view.showsCode());
    view.showPairing(tooLong, "482913");
    EXPECT_FALSE(view.showsCode());
    EXPECT_FALSE(view.findChild<QLabel*>(QStringLiteral("booting"))->isHidden());
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("hint"))->isHidden());
}

TEST(PairingQrView, SchemesChangeTheCardButNotTheCode) {
    struct Case {
        const char* name;
        AppLocale locale;
        bool dark;
        QColor background;
    };
    const std::string link = "orvanta2://join?host=10.0.0.5&port=47800&code=482913";
    for (const Case& c : {Case{"en-dark", AppLocale::en, true, QColor(0x0B, 0x0E, 0x13)},
                          Case{"he-light", AppLocale::he, false, QColor(0xEE, 0xF1, 0xF5)}}) {
        SCOPED_TRACE(c.name);
        // The model reads the stored panel language: the test's language comes after it.
        ModelHome home;
        LanguageScope language(c.locale);
        PairingQrView view(*home.model);
        view.setDark(c.dark);
        view.showPairing(link, "482913");
        ASSERT_FALSE(test::picture(view, qrPictureDir, QLatin1String(c.name)).isEmpty());
        const QImage image = view.grab().toImage();
        EXPECT_EQ(image.pixelColor(3, 3), c.background);
        QWidget* code = view.findChild<QWidget*>(QStringLiteral("codeImage"));
        const QPoint margin = code->geometry().topLeft() + QPoint(140, 4);
        EXPECT_EQ(image.pixelColor(margin), QColor(Qt::white)) << "the code's margin is not white";

        // Always right to left: the label stands to the right of the code.
        auto* label = view.findChild<QLabel*>(QStringLiteral("manualLabel"));
        auto* digits = view.findChild<QLabel*>(QStringLiteral("manualCode"));
        EXPECT_GT(label->geometry().left(), digits->geometry().right());
        // A code that could be markup shows as typed.
        view.showPairing(link, "<b>1</b>");
        EXPECT_EQ(digits->textFormat(), Qt::PlainText);
    }
}

TEST(PairingQrView, EveryPartHasAnAccessibleName) {
    ModelHome home;
    PairingQrView view(*home.model);
    view.showPairing(std::string("orvanta2://join?host=10.0.0.5&port=47800"), "482913");
    view.show();
    for (QWidget* w : view.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(face, nullptr);
        EXPECT_FALSE(face->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
    }
}

} // namespace
} // namespace ov
