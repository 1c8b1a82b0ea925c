#pragma once

#include <QObject>
#include <QTest>

#include "design/BuildSteps.h"
#include "support/HangLimit.h"

namespace kova::test {

// A screen visited in a window already on screen makes its later parts in steps of the event
// loop: a test that looks at the screen after the visit waits until every step under `root` ran.
inline bool waitForScreensBuilt(const QObject* root) {
    return QTest::qWaitFor([root] { return !BuildSteps::pendingUnder(root); }, hangLimitMs());
}

}  // namespace kova::test
