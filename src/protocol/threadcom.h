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

    // True once the receiver has made its one purge of the channel. A request sent before that
    // could lose its reply to the purge; callers that send right after enabling wait for this.
    bool WaitUntilListening(int ms) const;

  protected:
    void run() override;

  private:
    FrameCutter cutter_;
    std::atomic<bool> listening_{false};
    QAbstractEventDispatcher* guiDispatcher_;
};
