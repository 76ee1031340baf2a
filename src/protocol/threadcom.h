#pragma once
// The receiver: drains the channel, cuts frames, hands them to the parsers. It never sends.
#include "framecutter.h"

#include <QThread>
#include <atomic>

class QAbstractEventDispatcher;

class TThreadCom : public QThread {
  public:
    // Starts running at once, with its receiver off.
    TThreadCom();
    ~TThreadCom() override; // asks the thread to stop and waits for it

    std::atomic<bool> ReceiveEnabled{false};
    std::atomic<bool> StopRequested{false};

  protected:
    void run() override;

  private:
    FrameCutter cutter_;
    QAbstractEventDispatcher* guiDispatcher_;
};
