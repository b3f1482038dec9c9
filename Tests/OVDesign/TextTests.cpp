// The plain label and the technical text: never markup, elided with the whole text at hand, mirrored or
// kept left to right as their kind asks.

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVTechText.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"

#include "PaintCheck.hpp"
#include "Support/Pictures.hpp"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ov {
namespace {

using test::shot;

// Columns [first, last] holding anything but `background`; {-1, -1} when none does.
std::pair<int, int> inkColumns(const QImage& image, const QColor& background) {
    // Both stay -1 for an image without ink. Callers have to check that before they compare,
    // because -1 would pass as a column far to the left.
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) != background) {
                // Set once, while the last column moves on with every inked one: ink in columns 3,
                // 4 and 9 gives {3, 9}. One inked pixel settles a column, hence the break.
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// The tool tip is held as HTML, so it is parsed and read back as plain text to compare what a
// person would see. An empty tool tip gives an empty string.
QString renderedToolTip(const QWidget& widget) {
    QTextDocument document;
    document.setHtml(widget.toolTip());
    return document.toPlainText();
}

TEST(PlainText, BoundingKeepsShortTextAndNeverSplitsAPair) {
    EXPECT_EQ(boundedText(QStringLiteral("Stage left")), QStringLiteral("Stage left"));
    // A text of exactly the limit is still returned whole; the cut starts one character later.
    EXPECT_EQ(boundedText(QString(maxShownText, QLatin1Char('a'))).size(), maxShownText);
    const QString cut = boundedText(QString(maxShownText + 5, QLatin1Char('a')));
    // The limit counts the characters kept, and the ellipsis comes on top of it: maxShownText
    // letters and one more.
    EXPECT_EQ(cut.size(), maxShownText + 1);
    EXPECT_EQ(cut.back(), QChar(0x2026));
    // A surrogate pair astride the limit goes whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xA4"); // U+1F3A4, two UTF-16 units
    const QString pairs = QString(3, QLatin1Char('a')) + emoji + emoji;
    // Three letters and two pairs are 7 units, and a limit of 4 falls between the halves of the
    // first pair. The pair is dropped, which leaves three letters and the ellipsis.
    const QString atPair = boundedText(pairs, 4);
    EXPECT_EQ(atPair, QStringLiteral("aaa") + QChar(0x2026));
    // An empty text must not turn into empty markup, which would no longer count as having no tool
    // tip.
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

// The text is wrapped in a first-strong isolate and its closing character, so its direction cannot
// affect the sentence around it. That holds only when the text brings no direction controls of its
// own, which is why they are removed first.
TEST(PlainText, IsolatedTextCannotReorderOrBreakItsSentence) {
    const QChar fsi(0x2068), pdi(0x2069);
    struct Case {
        const char* what;
        QString text;
        QString inner; // what stands between the isolate's two characters
    };
    // A closing isolate inside the text would end the wrapper early, so it goes too. A carriage
    // return with its line feed becomes one space, not two. The right-to-left mark U+200F is kept:
    // it opens nothing that would need closing.
    const Case cases[] = {
        {"plain", QStringLiteral("FOH tablet"), QStringLiteral("FOH tablet")},
        {"override", QChar(0x202E) + QStringLiteral("FOH tablet"), QStringLiteral("FOH tablet")},
        {"embeddings and a pop",
         QChar(0x202A) + QStringLiteral("a") + QChar(0x202B) + QStringLiteral("b") + QChar(0x202C),
         QStringLiteral("ab")},
        {"a closing isolate of its own",
         QStringLiteral("x") + pdi + QChar(0x2067) + QStringLiteral("y") + fsi, QStringLiteral("xy")},
        {"line breaks and a tab",
         QStringLiteral("one\r\ntwo\nthree\tfour") + QChar(0x2029) + QStringLiteral("five"),
         QStringLiteral("one two three four five")},
        {"markup stays text", QStringLiteral("<b>Mic</b>"), QStringLiteral("<b>Mic</b>")},
        {"marks stay", QStringLiteral("a") + QChar(0x200F) + QStringLiteral("b"),
         QStringLiteral("a") + QChar(0x200F) + QStringLiteral("b")},
        {"Hebrew", QString::fromUtf8("הופעה קטנה"), QString::fromUtf8("הופעה קטנה")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For texts below the limit isolatedText() is cleanedRun() between the two isolate
        // characters, so one expected string serves both.
        EXPECT_EQ(isolatedText(c.text), fsi + c.inner + pdi);
        EXPECT_EQ(cleanedRun(c.text), c.inner);
    }
    // Bounded after cleaning, so a cut never leaves a control behind, and the isolate is always closed.
    const QString longName = QString(10, QChar(0x202E)) + QString(300, QLatin1Char('n'));
    const QString shown = isolatedText(longName, 40);
    // The ten overrides do not use up any of the limit: all 40 places hold a letter. Cutting
    // before cleaning would have left only 30.
    EXPECT_EQ(shown, fsi + QString(40, QLatin1Char('n')) + QChar(0x2026) + pdi);
}

TEST(PlainText, AFailuresDetailStandsOnALineOfItsOwnNeverInTheSentence) {
    const QChar fsi(0x2068), pdi(0x2069);
    const QString sentence = QString::fromUtf8("הפעלת השרת נכשלה");
    struct Case {
        const char* what;
        QString detail;
        QString shown;
    };
    // A detail with nothing visible in it gives the sentence alone, without a trailing line break
    // or an empty isolate. In the last row the blanks at the ends are trimmed, and the line break
    // inside becomes a space.
    const Case cases[] = {
        {"none", QString(), sentence},
        {"blanks and controls only", QStringLiteral(" \n\t") + QChar(0x202E), sentence},
        {"English words", QStringLiteral("attempt to write a readonly database"),
         sentence + QLatin1Char('\n') + fsi + QStringLiteral("attempt to write a readonly database") + pdi},
        {"an override and a line break", QStringLiteral(" disk\n") + QChar(0x202E) + QStringLiteral("full "),
         sentence + QLatin1Char('\n') + fsi + QStringLiteral("disk full") + pdi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withDetail(sentence, c.detail), c.shown);
    }
    // A long detail is cut for the view; the log has it whole.
    const QString shown = withDetail(sentence, QString(1000, QLatin1Char('x')));
    // The line break and the two isolate characters do not count towards maxShownDetail; only the
    // detail itself is cut.
    EXPECT_EQ(shown, sentence + QLatin1Char('\n') + fsi + QString(maxShownDetail, QLatin1Char('x')) +
                         QChar(0x2026) + pdi);
}

TEST(PlainText, ToolTipIsLiteralKeepsSpacesAndLineBreaksAndWraps) {
    struct Case {
        QString text;
        QString shown; // the tool tip's text as rich text renders it
    };
    // The last row holds text that already looks escaped. It must be escaped once more, so that
    // the reader sees the five characters of &amp; and not a single ampersand.
    const Case cases[] = {
        {QStringLiteral("<b>Mic</b> & <i>x</i>"), QStringLiteral("<b>Mic</b> & <i>x</i>")},
        {QStringLiteral("two  spaces,   three"), QStringLiteral("two  spaces,   three")},
        {QStringLiteral("first\nsecond\r\nthird"), QStringLiteral("first\nsecond\nthird")},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"), QStringLiteral("a\nb")},
        {QStringLiteral("&amp; &lt;br&gt;"), QStringLiteral("&amp; &lt;br&gt;")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString tip = plainToolTip(c.text);
        EXPECT_TRUE(Qt::mightBeRichText(tip)); // else Qt would guess, and could read markup in it
        QTextDocument document;
        // Reading the document back as plain text gives ordinary spaces for no-break ones and a
        // newline for a line separator, so the expected strings are written with plain characters.
        document.setHtml(tip);
        EXPECT_EQ(document.toPlainText(), c.shown);
    }

    // A long text breaks into lines at the width it is given instead of running off the screen. Broken
    // at spaces only, as a tool tip's label breaks it: a text of no-break spaces stays one line.
    QStringList words;
    for (int i = 0; i < 200; ++i)
        words << QStringLiteral("word%1").arg(i);
    QTextDocument document;
    QTextOption wordWrap;
    wordWrap.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(wordWrap);
    document.setHtml(plainToolTip(words.join(QLatin1Char(' '))));
    document.setTextWidth(300);
    (void)document.size(); // lays the text out
    // A wrapped paragraph is one block with several lines in its layout, so counting blocks alone
    // would give 1 here.
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    EXPECT_GT(lines, 1);
    // Lines that could not be broken would make the ideal width larger than the 300 asked for.
    EXPECT_LE(document.idealWidth(), 300);
}

TEST(OVLabel, MarkupIsShownAsTyped) {
    const QString texts[] = {
        QStringLiteral("<b>Stage left</b>"),
        QStringLiteral("<img src=\"file:///etc/passwd\">"),
        QStringLiteral("a &amp; b\n  two spaces"),
        QStringLiteral("<qt>Lights</qt>"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* label = new OVLabel(text);
        // With eliding off, the label draws its whole text and can be compared with the reference
        // below.
        label->setElideMode(Qt::ElideNone);
        layout->addWidget(label);
        window.show();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), text);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), text);
        // Drawn exactly as the escaped text is drawn by a rich-text label: the characters, nothing bold, no
        // image, no entity decoded.
        QString escaped = text.toHtmlEscaped();
        // Follows what the label does on one line, where a line break is drawn as a space. The pre
        // style of the reference keeps the two spaces after it from collapsing into one.
        escaped.replace(QLatin1Char('\n'), QLatin1Char(' '));
        auto* reference = new QLabel(QStringLiteral("<span style='white-space:pre'>") + escaped +
                                     QStringLiteral("</span>"));
        reference->setTextFormat(Qt::RichText);
        // Alignment, palette and size are copied from the label, so that only a difference in the
        // characters drawn can make the two pictures differ.
        reference->setAlignment(label->QLabel::alignment());
        reference->setPalette(label->palette());
        layout->addWidget(reference);
        const QSize size = label->sizeHint() + QSize(8, 4);
        label->setFixedSize(size);
        reference->setFixedSize(size);
        layout->activate();
        // The layout was run just before, so both labels have their final size. Images of unequal
        // size would be unequal whatever they show.
        ASSERT_EQ(reference->size(), label->size());
        EXPECT_EQ(shot(*label), shot(*reference));
    }
}

TEST(OVLabel, ElidesToItsWidthWithTheWholeTextAsToolTip) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    const QString name = QStringLiteral("<b>Front of house</b> console with a very long name indeed");
    auto* label = new OVLabel(name);
    // Ignoring the width hint lets the layout make the label narrower than its text, which is what
    // brings on the elision.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label);
    window.resize(140, 40);
    window.show();
    EXPECT_TRUE(label->isElided());
    // text() gives back what the caller set, while the base class's text() holds the shortened
    // string that is drawn.
    EXPECT_EQ(label->text(), name);
    EXPECT_TRUE(label->QLabel::text().endsWith(QChar(0x2026)));
    EXPECT_EQ(renderedToolTip(*label), name);

    window.resize(900, 40);
    // Resizing alone may leave the label at its old width until the layout runs, so the layout is
    // run before the label is asked.
    layout->activate();
    EXPECT_FALSE(label->isElided());
    EXPECT_TRUE(label->toolTip().isEmpty());

    // Wrapped, the whole text shows on several lines and needs no tool tip.
    window.resize(140, 40);
    layout->activate();
    // The label has to be elided again first, or the checks after turning on word wrap would prove
    // nothing.
    ASSERT_TRUE(label->isElided());
    label->setWordWrap(true);
    EXPECT_FALSE(label->isElided());
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_GT(label->heightForWidth(140), label->fontMetrics().height() * 2);

    // A tool tip of the caller's own is left alone when the text fits.
    label->setToolTip(QStringLiteral("own"));
    label->setText(QStringLiteral("Short"));
    EXPECT_EQ(label->toolTip(), QStringLiteral("own"));
}

// The label has one tool tip to show but two sources for it: the caller's text and, while elided,
// its own full text. The elision tip wins while it is needed, and the caller's comes back
// afterwards.
TEST(OVLabel, ACallersToolTipIsPlainAndKeptApartFromTheElisionTip) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    const QString name = QStringLiteral("Front of house console with a very long name indeed");
    const QString own = QStringLiteral("<b>Seat</b> 12\n  row C");
    auto* label = new OVLabel(name);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setToolTipText(own);
    layout->addWidget(label);
    window.resize(900, 40);
    window.show();
    // The widths alternate twice, so a caller's tip lost or overwritten during the first elision
    // shows up when the window is wide again.
    const struct {
        int width;
        bool elided;
        QString tip; // as rendered
    } steps[] = {
        {900, false, own},
        {140, true, name},
        {900, false, own},
        {140, true, name},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.width);
        window.resize(step.width, 40);
        layout->activate();
        EXPECT_EQ(label->isElided(), step.elided);
        EXPECT_EQ(renderedToolTip(*label), step.tip);
        // Reads the caller's text even while the elision tip is on show, and reads it unescaped.
        EXPECT_EQ(label->toolTipText(), own);
    }
    // Taken away while the label is narrow and elided. Once the window is wide, neither the old
    // tip nor the elision tip may remain.
    label->setToolTipText(QString());
    window.resize(900, 40);
    layout->activate();
    EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST(OVLabel, OnOneLineLineBreaksAreSpaces) {
    // The carriage return with its line feed is one break and must give one space; the other four
    // forms are single characters.
    const QString breaks[] = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r"),
                              QString(QChar(0x2028)), QString(QChar(0x2029))};
    for (const QString& lineBreak : breaks) {
        // The breaks are invisible in a message, so the trace prints their UTF-8 bytes in hex,
        // 0d0a for the second one.
        SCOPED_TRACE(lineBreak.toUtf8().toHex().toStdString());
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        const QString text = QStringLiteral("Stage left") + lineBreak + QStringLiteral("ready");
        auto* label = new OVLabel(text);
        layout->addWidget(label);
        // Takes up the spare width, so the label is not stretched across the window.
        layout->addStretch();
        window.resize(600, 40);
        window.show();
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->QLabel::text(), QStringLiteral("Stage left ready"));
        EXPECT_FALSE(label->isElided());
        EXPECT_TRUE(label->toolTip().isEmpty());
        // The size hint is measured on the string that is drawn, not on the one that was set.
        // Otherwise the line break would count towards the width or add a second line to the
        // height.
        EXPECT_EQ(label->sizeHint().width(),
                  label->fontMetrics().horizontalAdvance(QStringLiteral("Stage left ready")));
        EXPECT_EQ(label->sizeHint().height(), label->fontMetrics().height());
    }
}

// While text is left over, the last allowed line takes all of it: "one", "two" and "three" with
// two lines give "one" and "two three". It is elided only when that does not fit.
TEST(OVLabel, AtMostTheMaximumLinesTheLastOneElided) {
    QStringList words;
    for (int i = 0; i < 40; ++i)
        words << QStringLiteral("word%1").arg(i);
    const QString transcript = words.join(QLatin1Char(' '));
    const struct {
        QString text;
        int maxLines;
        QStringList shown; // empty: checked by shape (lines that fit, the last elided)
        bool elided;
    } cases[] = {
        {transcript, 2, {}, true},
        {transcript, 3, {}, true},
        {QStringLiteral("Go ahead"), 2, {QStringLiteral("Go ahead")}, false},
        {QStringLiteral("one\ntwo"), 2, {QStringLiteral("one"), QStringLiteral("two")}, false},
        {QStringLiteral("one\ntwo\r\nthree"), 2, {QStringLiteral("one"), QStringLiteral("two three")}, false},
        {QStringLiteral("<b>one</b>") + QChar(0x2029) + QStringLiteral("two"),
         1,
         {QStringLiteral("<b>one</b> two")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.left(20).toStdString() << " / " << c.maxLines);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new OVLabel(c.text);
        label->setMaximumLines(c.maxLines);
        layout->addWidget(label);
        layout->addStretch();
        window.resize(200, 400);
        window.show();
        layout->activate();
        EXPECT_EQ(label->maximumLines(), c.maxLines);
        // The label breaks the text itself and hands the base class one string with newlines, so
        // splitting it gives the lines as drawn.
        const QStringList lines = label->QLabel::text().split(QLatin1Char('\n'));
        if (c.shown.isEmpty()) {
            // The wanted number of lines must be there before the last one is looked at.
            ASSERT_EQ(lines.size(), c.maxLines);
            EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
            // Where the breaks fall depends on the font, so the lines are measured against the
            // space the label has instead of being compared with fixed strings.
            for (const QString& line : lines)
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                    << line.toStdString();
            // Every line but the last is shown whole: together they begin the text.
            EXPECT_TRUE(c.text.startsWith(lines.mid(0, c.maxLines - 1).join(QLatin1Char(' '))));
        } else {
            EXPECT_EQ(lines, c.shown);
        }
        EXPECT_EQ(label->isElided(), c.elided);
        EXPECT_EQ(label->text(), c.text);
        // The whole text is offered as a tool tip only when something was left out.
        if (c.elided)
            EXPECT_EQ(renderedToolTip(*label), c.text);
        else
            EXPECT_TRUE(label->toolTip().isEmpty());
        // The layout gives the label the height of the lines it shows.
        EXPECT_EQ(label->height(), static_cast<int>(lines.size()) * label->fontMetrics().lineSpacing());
    }
}

// The height a wrapped label gives for a width is kept between a layout's questions: after every change of
// what it depends on, the label answers as a new label made in that state does.
TEST(OVLabel, HeightForWidthFollowsTextFontLinesAndMargins) {
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words << QStringLiteral("cue%1").arg(i);
    // Holds everything the height is meant to depend on, so a label can be brought into the same
    // state twice: once step by step, once from new.
    struct State {
        QString text;
        QFont font = OV::caption();
        int maxLines = 0; // 0: word wrap without a limit
        QMargins margins;
    };
    State state;
    state.text = words.join(QLatin1Char(' '));
    const auto apply = [](OVLabel& label, const State& s) {
        label.setText(s.text);
        label.setFont(s.font);
        if (s.maxLines > 0)
            label.setMaximumLines(s.maxLines);
        else {
            // Lifts the limit before asking for plain wrapping, so that a label limited to three
            // lines earlier ends up in the same mode as a new one.
            label.setMaximumLines(0);
            label.setWordWrap(true);
        }
        label.setContentsMargins(s.margins);
    };
    // The first width comes back after another one. A height kept for 240 must not be given for
    // 90, and the first and last answers can be compared with those of the fresh label.
    const std::vector<int> widths{90, 240, 90};
    const auto heights = [&](const OVLabel& label) {
        std::vector<int> out;
        for (int width : widths)
            out.push_back(label.heightForWidth(width));
        return out;
    };

    OVLabel label;
    apply(label, state);
    struct Step {
        const char* what;
        std::function<void(State&)> change;
    };
    // The steps build on each other: when the margins change, the larger font and the limit of
    // three lines still apply. The text of equally many characters catches a kept height that is
    // matched by the length of the text alone.
    const std::vector<Step> steps{
        {"a short text", [](State& s) { s.text = QStringLiteral("Go"); }},
        {"the long text again", [&](State& s) { s.text = words.join(QLatin1Char(' ')); }},
        {"a larger font", [](State& s) { s.font = OV::stage(20); }},
        {"at most three lines", [](State& s) { s.maxLines = 3; }},
        {"another text of as many characters",
         [](State& s) { s.text = QString(s.text.size(), QLatin1Char('m')); }},
        {"margins", [](State& s) { s.margins = QMargins(4, 7, 4, 9); }},
        {"no limit again", [](State& s) { s.maxLines = 0; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<int> before = heights(label); // asked before the change, as a layout pass does
        step.change(state);
        apply(label, state);
        // Made after the change and never asked before, so it has no earlier height to fall back
        // on. Its answers are the expected ones.
        OVLabel fresh;
        apply(fresh, state);
        EXPECT_EQ(heights(label), heights(fresh)) << "before the change: " << before[0] << ", " << before[1];
    }
}

TEST(OVLabel, AHugeTextIsBoundedAndStillLetsTheLayoutShrink) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // About a million characters without a space, so there is nowhere to break and the cut has to
    // come from the limit.
    auto* label = new OVLabel(QString(1 << 20, QLatin1Char('m')));
    layout->addWidget(label);
    window.resize(200, 40);
    window.show();
    EXPECT_LE(label->text().size(), maxShownText + 1);
    // A layout does not go below the minimum hint. If this grew with the text, the window would be
    // forced wider than the 200 it was given.
    EXPECT_LT(label->minimumSizeHint().width(), 40);
    EXPECT_LE(label->width(), 200);
    EXPECT_LE(renderedToolTip(*label).size(), maxShownText + 1);
}

TEST(OVLabel, ToneFollowsTheScheme) {
    QWidget window;
    auto* theme = new Theme(&window, true);
    auto* layout = new QVBoxLayout(&window);
    auto* muted = new OVLabel(QStringLiteral("Roles"), OV::label(), Token::muted);
    auto* danger = new OVLabel(QStringLiteral("Offline"), OV::label(), Token::danger);
    layout->addWidget(muted);
    layout->addWidget(danger);
    window.show();
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), OV::muted(true));
    const QRect before = muted->geometry();
    // The labels are not touched here: they have to follow the theme of their window by
    // themselves, and without changing their geometry.
    theme->setDark(false);
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), OV::muted(false));
    // A state tone takes its shade for text, which differs between the schemes.
    EXPECT_EQ(danger->palette().color(QPalette::WindowText), OV::dangerInk(false));
    EXPECT_EQ(muted->geometry(), before);
    // Moved into a window of the other scheme, it takes that scheme.
    QWidget night;
    new Theme(&night, true);
    // Moves the label under the second window, which now owns it. That window already has its
    // theme, so the label finds the dark scheme there.
    muted->setParent(&night);
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), OV::muted(true));
}

TEST(OVLabel, LeadingAlignmentMirrorsRightToLeft) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QWidget window;
        window.setLayoutDirection(direction);
        new Theme(&window, true);
        auto* layout = new QVBoxLayout(&window);
        auto* label = new OVLabel(QStringLiteral("Stage"));
        // The label must be wider than its word. At the width of the text the ink would fill both
        // halves and tell nothing about the side.
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(label);
        window.resize(300, 40);
        window.show();
        const auto [first, last] = inkColumns(shot(*label), OV::bg(true));
        // Without ink both columns are -1, and the left-to-right check below would pass on an
        // empty picture.
        ASSERT_GE(first, 0);
        if (direction == Qt::LeftToRight)
            EXPECT_LT(last, label->width() / 2);
        else
            EXPECT_GT(first, label->width() / 2);
    }
}

// The same technical text in a left-to-right and in a right-to-left window.
struct TechPair {
    // Index 0 is the left-to-right window and index 1 the right-to-left one. Each also gets an
    // ordinary label with the same text for comparison, and each window owns its labels.
    explicit TechPair(const QString& text) {
        for (int i = 0; i < 2; ++i) {
            windows[i].setLayoutDirection(i == 0 ? Qt::LeftToRight : Qt::RightToLeft);
            new Theme(&windows[i], false);
            auto* layout = new QVBoxLayout(&windows[i]);
            tech[i] = new OVTechText(text);
            tech[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            plain[i] = new OVLabel(text, OV::body(), Token::text);
            layout->addWidget(tech[i]);
            layout->addWidget(plain[i]);
            windows[i].resize(420, 80);
            windows[i].show();
        }
    }
    QWidget windows[2];
    OVTechText* tech[2];
    OVLabel* plain[2];
};

TEST(OVTechText, KeepsItsOrderAndLeftAlignmentInARightToLeftWindow) {
    // The Hebrew word matters because a paragraph that takes its direction from the first strong
    // character would turn right to left there. The addresses alone would not show that.
    const QString texts[] = {
        QStringLiteral("10.0.0.5:47800"), QStringLiteral("wss://10.0.0.5:47800/ws (en0)"),
        QString::fromUtf8("\xD7\xA9\xD7\xA8\xD7\xAA 10.0.0.5:47800 (en0)"), // a Hebrew word first
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        TechPair pair(text);
        // The widget keeps its own direction although the window around it is right to left.
        EXPECT_EQ(pair.tech[1]->layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(pair.tech[1]->text(), text);
        const QImage ltr = shot(*pair.tech[0]);
        const QImage rtl = shot(*pair.tech[1]);
        ASSERT_EQ(ltr.size(), rtl.size());
        EXPECT_TRUE(ltr == rtl) << "technical text drawn differently right to left";
        const auto [first, last] = inkColumns(rtl, OV::bg(false));
        ASSERT_GE(first, 0);
        // Equal pictures alone could also mean that both are aligned to the right, so the left
        // edge is checked as well.
        EXPECT_LT(first, 6); // aligned to the left
        // A plain label of the same text does mirror (so the comparison above can tell).
        EXPECT_FALSE(shot(*pair.plain[0]) == shot(*pair.plain[1]));
        // The paragraph is left to right whatever the first strong character: the same as the text led by
        // a left-to-right mark, which forces that in any renderer.
        OVTechText marked(QChar(0x200E) + text);
        // This label lives on the stack but gets the window as its parent. It is declared after
        // the pair, so it is destroyed first and takes itself off the window's list of children.
        marked.setParent(&pair.windows[1]);
        // It is not in the layout, so it is given the size of the widget it is compared with. It
        // also has to be shown explicitly, because the window is already visible.
        marked.setGeometry(pair.tech[1]->geometry());
        marked.show();
        EXPECT_TRUE(shot(marked) == rtl) << "paragraph direction taken from the text";
        // Compares addresses to pick out the third text, which works because the loop variable is
        // a reference into the array.
        if (&text == &texts[2])
            test::picture(pair.windows[1], QStringLiteral(OV_PICTURE_DIR), QStringLiteral("techtext-rtl"));
    }
}

TEST(OVTechText, WrappedLinesStayLeftAligned) {
    QWidget window;
    window.setLayoutDirection(Qt::RightToLeft);
    new Theme(&window, true);
    auto* layout = new QVBoxLayout(&window);
    auto* tech = new OVTechText(QStringLiteral("/home/crew/shows/backups/2026-12-15 rehearsal/show.tovx"));
    tech->setWordWrap(true);
    layout->addWidget(tech);
    window.resize(160, 120);
    window.show();
    const QImage image = shot(*tech);
    // Every line (a run of rows with ink) starts at the left edge.
    int lines = 0;
    int lineStart = -1; // leftmost ink of the current line; -1 between lines
    // Runs one row past the image. That row counts as blank, so a line whose ink reaches the
    // bottom edge is still closed and counted.
    for (int y = 0; y <= image.height(); ++y) {
        int first = -1;
        for (int x = 0; y < image.height() && x < image.width() && first < 0; ++x)
            if (image.pixelColor(x, y) != OV::bg(true)) first = x;
        if (first >= 0) {
            // Glyphs start at different columns from row to row, so the smallest is kept: rows
            // starting at 5, 2 and 4 give 2 for the line.
            lineStart = lineStart < 0 ? first : std::min(lineStart, first);
        } else if (lineStart >= 0) {
            ++lines;
            EXPECT_LT(lineStart, 8) << "line " << lines;
            lineStart = -1;
        }
    }
    // If the text had stayed on one line, the loop would have said nothing about the lines after
    // the first.
    EXPECT_GE(lines, 2);
}

} // namespace
} // namespace ov
