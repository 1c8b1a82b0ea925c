#pragma once

#include <QCoreApplication>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "DangerPixels.h"
#include "GrabPng.h"
#include "design/DesignTokens.h"
#include "design/SymbolNote.h"

namespace kova::test {

// Grabs `window` as "<name>-light" and "<name>-dark", and checks in each appearance that the
// note's triangle is drawn: a good part (a tenth at least) of its square is the warning colour.
// Ends in the dark appearance.
inline void expectWarningTriangleDrawn(QWidget& window, const SymbolNote& note, const std::string& name) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QCoreApplication::processEvents();
        const bool light = appearance == Appearance::light;
        EXPECT_FALSE(grabPng(window, name + (light ? "-light" : "-dark")).empty());
        const QRect symbol = note.symbolRect().toAlignedRect().translated(note.mapTo(&window, QPoint()));
        const int drawn = pixelsOf(window.grab().toImage(), symbol, KOVA::Palette::warning.current());
        EXPECT_GE(drawn, symbol.width() * symbol.height() / 10) << name << (light ? " light" : " dark");
    }
}

}  // namespace kova::test
