#include "outputswitch.h"

#include <QApplication>
#include <QPalette>

TOutputSwitch::TOutputSwitch(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    setAutoDefault(false);
    // Held like a push-button: on from press to release, also when the pointer slides off.
    connect(this, &QPushButton::pressed, this, [this] {
        if (!Latching) setChecked(true);
    });
    connect(this, &QPushButton::released, this, [this] {
        if (!Latching) setChecked(false);
    });
    // Green while on: a pressed-looking button alone is easy to miss across the bench.
    connect(this, &QPushButton::toggled, this, [this](bool on) {
        QPalette p = palette();
        p.setColor(QPalette::Button,
                   on ? QColor(120, 215, 120) : QApplication::palette().color(QPalette::Button));
        setPalette(p);
    });
}

void TOutputSwitch::nextCheckState() {
    if (Latching) QPushButton::nextCheckState();
}
