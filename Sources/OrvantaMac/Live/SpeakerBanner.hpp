#pragma once

// The two banners at the top of the live page, both painted (so their texts are never read as markup):
//
// - ErrorBanner: why the server did not start, as the model worded it, in white beside a warning symbol on
//   the danger colour. The text wraps over as many lines as the width needs (height for width).
// - SpeakerBanner: who transmits to whom right now (the model's speakerInfo()), on a green wash with a
//   green border, or "No active transmission" on the raised surface. It has one height in both states and a
//   constant size hint, so a talk starting or ending repaints the banner alone: the page is not laid out
//   again.

#include "OrvantaMac/Model/AppModel.hpp"

#include <QWidget>

#include <optional>

namespace ov::live {

class ErrorBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorBanner)

public:
    static constexpr int padding = 12;
    static constexpr int spacing = 8;
    static constexpr int symbolSize = 16;
    static constexpr int radius = 10;

    explicit ErrorBanner(QWidget* parent = nullptr);

    // The text shown (bounded to what a window can show).
    QString text() const { return text_; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int textWidth(int width) const;

    QString text_;
};

class SpeakerBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeakerBanner)

public:
    static constexpr int hPadding = 14;
    static constexpr int vPadding = 10;
    static constexpr int spacing = 10;
    static constexpr int arrowSize = 11;
    static constexpr int radius = 10;

    explicit SpeakerBanner(AppModel& model, QWidget* parent = nullptr);

    // The transmission shown; none while nobody transmits.
    const std::optional<AppModel::SpeakerInfo>& shown() const { return shown_; }

    // Where the parts of a transmission are drawn, in the widget's own (mirrored) coordinates; empty rects
    // while nobody transmits. For tests and for assistive technology's hit tests.
    struct Parts {
        QRect dot, name, arrow, targets, status;
    };
    Parts parts() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // The parts in left-to-right coordinates, before mirroring.
    Parts layoutParts() const;
    int lineHeight() const;

    AppModel& model_;
    std::optional<AppModel::SpeakerInfo> shown_;
    QString name_;
    QString targets_;
};

} // namespace ov::live
