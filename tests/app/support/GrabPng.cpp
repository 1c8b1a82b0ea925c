#include "GrabPng.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <system_error>

namespace kova::test {

std::filesystem::path grabPng(QWidget& widget, const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string suite = info != nullptr ? info->test_suite_name() : "misc";
    const std::filesystem::path folder = std::filesystem::path(KOVA_TEST_GRABS_DIR) / suite;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / (name + ".png");
    const QPixmap pixmap = widget.grab();
    if (!pixmap.save(QString::fromStdString(file.string()), "PNG")) return {};
    return file;
}

}  // namespace kova::test
