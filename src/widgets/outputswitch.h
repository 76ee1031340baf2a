#pragma once
// An output's switch: a toggle button that is on only while held, unless it latches.
#include <QPushButton>

class TOutputSwitch : public QPushButton {
    Q_OBJECT
  public:
    explicit TOutputSwitch(QWidget* parent = nullptr);
    bool Latching = false;

  protected:
    void nextCheckState() override;
};
