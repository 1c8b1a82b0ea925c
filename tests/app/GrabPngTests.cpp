#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include "support/GrabPng.h"

namespace kova {
namespace {

TEST(GrabPng, writesTheWidgetAtPixelRatioOneUnderTheSuiteFolder) {
    QLabel label("KOVA DJ");
    label.setObjectName("grab-probe");
    label.resize(120, 40);
    const std::filesystem::path file = test::grabPng(label, "label");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path().filename(), "GrabPng");
    const QImage image(QString::fromStdString(file.string()));
    EXPECT_EQ(image.size(), QSize(120, 40));
}

}  // namespace
}  // namespace kova
