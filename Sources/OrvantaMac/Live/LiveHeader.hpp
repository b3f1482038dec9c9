#pragma once

// The top row of the live page, from its leading edge: the wordmark, whether the show server is live, then
// at the trailing end the running show timer, a wall clock, the day/night toggle, the silence mode's pill
// and button, and the pairing code, which opens the pairing card in a pop-up under itself.
//
// The clock and the timer chip tick once a second at the wall clock's second boundary, only while the
// header is shown. Both are measured on their widest text, so a tick repaints them and lays nothing out.
// The header draws in its window's scheme and follows it; the toggle asks the model for the other one.
// In a right-to-left layout the row mirrors, all but the clock's digits.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/Pill.hpp"

#include <QImage>
#include <QLocale>
#include <QPointer>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace ov::live {

class PairingPopover;
class SilenceArmedButton;
class ThemeToggle;

// The product's wordmark: its image 30 high when the application has one, else its name in type.
class Wordmark final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Wordmark)

public:
    static constexpr int imageHeight = 30;

    explicit Wordmark(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    bool hasImage() const { return !image_.isNull(); }
    QString text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QString text_;
};

class LiveHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveHeader)

public:
    // `silenceClock` replaces the monotonic clock of the silence button's confirmation guard (tests).
    explicit LiveHeader(AppModel& model, QWidget* parent = nullptr,
                        std::function<std::int64_t()> silenceClock = {});

    // The wordmark image for the day or the night scheme ("brand-wordmark-day.png" or "brand-wordmark.png"
    // in `directory`, the application's resources by default); a null image when it is missing or unreadable.
    static QImage brandWordmark(bool day, const QString& directory = QStringLiteral(":/"));

    // Hour, minute and second, two digits each, in the order of `locale`'s time format and with its
    // separator when that is one punctuation mark (else ":"); never an AM/PM marker.
    static QString clockText(const QTime& time, const QLocale& locale = QLocale());

    // Whether the pairing card is shown; setting it opens or closes the pop-up.
    bool qrShown() const { return qrShown_; }
    void setQrShown(bool shown);

    // The once-a-second update of the clock and the timer chip; the header's ticker calls it.
    void tick();
    QTimer* ticker() { return &ticker_; }

    bool dark() const { return dark_; }

    Wordmark* wordmark() const { return wordmark_; }
    Pill* livePill() const { return livePill_; }
    Pill* timerChip() const { return timerChip_; }
    Pill* clockChip() const { return clockChip_; }
    ThemeToggle* themeToggle() const { return themeToggle_; }
    Pill* silencePill() const { return silencePill_; }
    SilenceArmedButton* silenceButton() const { return silenceButton_; }
    PillButton* pairingChip() const { return pairingChip_; }
    PairingPopover* popover() const { return popover_.data(); }

Q_SIGNALS:
    void qrShownChanged(bool shown);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildWidgets(std::function<std::int64_t()> silenceClock);
    void connectModel();
    void schemeChanged();
    void showLive();
    void showTimer();
    void showSilence();
    void showPairingCode();
    void scheduleTick();
    void fitRow();

    AppModel& model_;
    bool dark_ = true;
    bool qrShown_ = false;
    bool schemeShown_ = false;
    QTimer ticker_;

    Wordmark* wordmark_ = nullptr;
    Pill* livePill_ = nullptr;
    Pill* timerChip_ = nullptr;
    Pill* clockChip_ = nullptr;
    ThemeToggle* themeToggle_ = nullptr;
    Pill* silencePill_ = nullptr;
    SilenceArmedButton* silenceButton_ = nullptr;
    PillButton* pairingChip_ = nullptr;
    QPointer<PairingPopover> popover_;
};

} // namespace ov::live
