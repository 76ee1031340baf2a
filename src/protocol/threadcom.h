#pragma once
// The receiver: drains the channel, cuts frames, hands them to the parsers. It never sends.
#include "framecutter.h"
#include "link/channel.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class QAbstractEventDispatcher;

// A flag the GUI thread sets and the receiver reads once per cycle. Setting it wakes the
// receiver, so a stop or a switch takes effect at once rather than after an idle wait.
class ReceiverFlag {
  public:
    ReceiverFlag& operator=(bool on) noexcept;
    bool load() const noexcept { return value_.load(); }
    operator bool() const noexcept { return load(); }

  private:
    std::atomic<bool> value_{false};
};

class TThreadCom : public QThread {
  public:
    // Starts running at once, with its receiver off.
    TThreadCom();
    ~TThreadCom() override; // asks the thread to stop and waits for it

    ReceiverFlag ReceiveEnabled;
    ReceiverFlag StopRequested;

    // True once the receiver has made its one purge of the channel. A request sent before that
    // could lose its reply to the purge; callers that send right after enabling wait for this.
    bool WaitUntilListening(int ms) const;

    // Frames a parser accepted since the thread started.
    uint64_t FramesAccepted() const { return accepted_.load(std::memory_order_acquire); }
    // Looks at the flags and the channel begun since the thread started. Once this has grown by
    // two, a whole look began after the caller read it: what that look left alone stays so.
    uint64_t Turns() const { return turns_.load(std::memory_order_acquire); }

  protected:
    void run() override;

  private:
    FrameCutter cutter_;
    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> turns_{0};
    mutable std::mutex listeningLock_;
    mutable std::condition_variable listeningChanged_;
    bool listening_ = false; // under listeningLock_
    QAbstractEventDispatcher* guiDispatcher_;
    std::atomic<bool> guiWakePending_{false}; // woken, and not yet about to sleep again
};

// Counts the receive batches in which a parser accepted a frame: what a wait off the GUI thread,
// which no dispatcher wake-up reaches, sleeps on.
EventCount& AcceptedFrameEvents();
