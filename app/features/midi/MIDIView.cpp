/*
 * Builds the MIDI screen and ties its controller to visibility. The constructor creates the
 * controller first because the monitor and mapping panels take a reference to it. Showing attaches
 * the controller and hiding detaches it, each guarded by attached() so that repeated events do
 * nothing twice.
 */
#include "features/midi/MIDIView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "design/DesignTokens.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIDevicesPanel.h"
#include "features/midi/MIDIMappingPanel.h"
#include "features/midi/MIDIMonitorPanel.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"

namespace kova {

// Has to run before the registry can build this section; the factory then makes a new view on each
// call.
void MIDIView::registerScreen() {
    ScreenRegistry::shared().set(AppSection::midi, [](AppModel& model, QWidget* parent) -> QWidget* {
        return new MIDIView(model, parent);
    });
}

MIDIView::MIDIView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), controller_(new MIDIController(model, this)) {
    setObjectName(QStringLiteral("midi-root"));
    setAccessibleName(QStringLiteral("MIDI"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto* left = new QVBoxLayout();
    left->setSpacing(12);
    devices_ = new MIDIDevicesPanel(model_, this);
    devices_->setFixedWidth(400);
    left->addWidget(devices_);
    monitor_ = new MIDIMonitorPanel(*controller_, this);
    monitor_->setFixedWidth(400);
    // The monitor takes the height the devices panel leaves.
    left->addWidget(monitor_, 1);
    row->addLayout(left);

    mappings_ = new MIDIMappingPanel(model_, *controller_, this);
    row->addWidget(mappings_, 1);
}

// By the time the base destructor runs, a hide event no longer reaches this class's override, so a
// controller that is still attached is detached here.
MIDIView::~MIDIView() {
    if (controller_->attached()) controller_->detach();
}

void MIDIView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!controller_->attached()) controller_->attach();
}

void MIDIView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (controller_->attached()) controller_->detach();
}

void MIDIView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

}  // namespace kova

#include "moc_MIDIView.cpp"
