#pragma once

// What the live page's tests share: a count of layout requests inside a widget, and a running show as
// large as a show gets.

#include "OrvantaMac/Model/AppModel.hpp"

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

// Counts the layout requests of a widget and everything inside it.
class LayoutRequests final : public QObject {
public:
    explicit LayoutRequests(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == root_ || root_->isAncestorOf(widget)) ++count;
        }
        return false;
    }

private:
    QWidget* root_;
};

// Makes the running show the production role and 255 crew roles "crew-001".."crew-255" ("Crew 1".."Crew
// 255"), without groups, quick buttons or cues, and waits until the model has it.
inline void applyLargeShow(AppModel& model, int waitMs) {
    auto edit = model.showEditBase();
    ASSERT_TRUE(edit);
    std::vector<Role> roles;
    for (const Role& role : edit->roles)
        if (role.id == "production") roles.push_back(role);
    ASSERT_EQ(roles.size(), 1u);
    static const char* const colors[] = {"#3B82F6", "#22C55E", "#F97316", "#EAB308", "#EC4899", "#14B8A6"};
    for (int i = 1; i < 256; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "crew-%03d", i);
        roles.push_back({id, "Crew " + std::to_string(i), colors[i % 6], std::nullopt, true});
    }
    edit->roles = roles;
    edit->groups.clear();
    edit->buttons.clear();
    edit->cues = std::vector<StageCue>{};
    std::optional<std::optional<std::string>> outcome;
    model.applyShowEdit(*edit, [&](std::optional<std::string> failure) { outcome = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, waitMs));
    ASSERT_FALSE(*outcome) << **outcome;
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.roles().size() == 256; }, waitMs));
}

} // namespace ov::test
