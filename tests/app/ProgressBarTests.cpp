// The design's progress bar holds the step it shows itself (so that a step is told to a screen
// reader as a new description, not as a value change nobody hears): it must read and draw every
// step as Qt's own bar does.
#include <QImage>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <functional>

#include "design/ProgressBar.h"

namespace kova {
namespace {

TEST(ProgressBar, readsAndDrawsEveryStepAsQtsOwnBar) {
    struct Case {
        const char* what;
        std::function<void(QProgressBar&)> range;
        std::vector<int> steps;
        std::function<void(QProgressBar&)> after;
    };
    const auto thousandths = [](QProgressBar& b) { b.setRange(0, 1000); };
    const auto nothing = [](QProgressBar&) {};
    const std::vector<Case> cases{
        {"no step yet", thousandths, {}, nothing},
        {"a step", thousandths, {375}, nothing},
        {"the last step", thousandths, {1000}, nothing},
        {"a step past the range ignored", thousandths, {200, 1200}, nothing},
        {"a step below the range ignored", thousandths, {200, -5}, nothing},
        {"the range moved past the step", thousandths, {900}, [](QProgressBar& b) { b.setMaximum(500); }},
        {"a range of one step", [](QProgressBar& b) { b.setRange(3, 3); }, {3}, nothing},
        {"busy", [](QProgressBar& b) { b.setRange(0, 0); }, {7}, nothing},
        {"shown as a count",
         [](QProgressBar& b) {
             b.setRange(0, 40);
             b.setFormat("%v of %m");
         },
         {12},
         nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProgressBar qt;
        ProgressBar ours;
        for (QProgressBar* bar : {&qt, static_cast<QProgressBar*>(&ours)}) {
            bar->resize(220, 18);
            bar->setTextVisible(true);
            c.range(*bar);
        }
        for (const int step : c.steps) {
            qt.setValue(step);
            ours.setValue(step);
        }
        c.after(qt);
        c.after(ours);
        EXPECT_EQ(ours.value(), qt.value());
        EXPECT_EQ(ours.text().toStdString(), qt.text().toStdString());
        if (qt.minimum() == 0 && qt.maximum() == 0) continue;  // busy bars animate
        EXPECT_EQ(ours.grab().toImage(), qt.grab().toImage()) << "drawn otherwise";
    }
}

}  // namespace
}  // namespace kova
