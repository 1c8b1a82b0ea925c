#pragma once

#include <filesystem>
#include <string>

class QWidget;

namespace kova::test {

// Renders the widget (shown or not) into <build>/test-grabs/<suite>/<name>.png, where <suite>
// is the running GoogleTest suite, so a person can look at every screen without running the
// program. Returns the file written; an empty path when it could not be written.
std::filesystem::path grabPng(QWidget& widget, const std::string& name);

}  // namespace kova::test
