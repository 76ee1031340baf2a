#pragma once
// A QLM controller of any model on a pseudo-terminal, for tests, benchmarks, qlm-sim and the
// GUI's simulate mode. The device runs on its own thread; every method may be called from any
// thread.
#include "protocol/codec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace qlmsim {

struct Faults {
    bool silent = false;     // read everything, answer nothing, no monitor frames
    bool dropFirst = false;  // answer a request only when the previous request frame was the same
    bool noise = false;      // a few bytes that start no frame, before every frame sent
    bool wrongIndex = false; // R, W, L, l, B, b and F replies name the next index
    bool lfAfterCr = false;  // LF after every CR
};

struct Options {
    int model = 8;      // 1..9
    int baud = 0;       // 0 = unpaced
    int monitorMs = 0;  // 0 = no monitor frames
    int toggleMs = 0;   // 0 = inputs do not change by themselves
    QString scriptPath; // optional input script
    QString linkPath;   // optional symlink to create to the pty slave (removed on stop)
    Faults faults;

    // The inputs change as a technician's hands during commissioning (one input at a time goes
    // off and on) instead of counting; one step every toggleMs.
    bool technician = false;
    // Each present analog input follows a slow wave, one step per monitor frame.
    bool analogWave = false;

    // The device's values at the start instead of its defaults; -1 keeps a default.
    int analog[5] = {-1, -1, -1, -1, -1};
    int analogNoise[5] = {}; // see setAnalogNoise
    int counters[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    bool refusedParameters[18] = {}; // see setParameterRefused
};

// How the simulated device behaves beyond the wire format, shown by qlm-sim --help.
QString behaviourDescription();

class Simulator {
  public:
    explicit Simulator(Options o = {});
    ~Simulator(); // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pty, reads the script, creates the link and starts the thread. False (with the
    // reason in *error) when any of that fails or it is already running.
    bool start(QString* error = nullptr);
    // Joins the thread, closes the pty (the client then sees a hang-up) and removes the link.
    void stop();
    bool running() const;
    QString portPath() const; // /dev/pts/N, valid after start

    int model() const;
    // Puts a fresh device of that model on the line: every value back to its default.
    void setModel(int model);
    Faults faults() const;
    void setFaults(const Faults& f);
    int monitorMs() const;
    void setMonitorMs(int ms);
    void setToggleMs(int ms);
    void setTechnician(bool on);
    bool technician() const;
    void setAnalogWave(bool on);

    // Channels the model lacks stay off / 0.
    void setInput(int k, bool on);
    void setAnalog(int k, int value);
    void setAlarm(int k, bool on);
    // Analog input k reads value +/- a uniform whole number up to `noise`, afresh in each reply.
    void setAnalogNoise(int k, int noise);
    // A device that does not take parameter k: the write is acknowledged, the old value stays.
    void setParameterRefused(int k, bool refused);
    bool input(int k) const;
    int analog(int k) const;
    bool alarm(int k) const;

    bool output(int k) const;
    int parameter(int k) const;
    void setParameter(int k, int v);
    bool boolParameter(int k) const;
    void setBoolParameter(int k, bool v);
    int counter(int k) const;
    void setCounter(int k, int v);
    SerializationData serialization() const;
    void setSerialization(const SerializationData& d);

    // Every request frame received (without CR), in order, also while silent; the oldest are
    // forgotten beyond 200000 (a commissioning test polls inputs by the thousand).
    QStringList requests() const;
    void clearRequests();
    void sendRaw(const QByteArray& bytes); // put bytes on the line between frames
    void stopAnswering(bool off);          // the silent fault
    // Request frames that start with any of these are logged but not answered, as a device
    // that stops answering one particular request.
    void setIgnoredRequests(const QStringList& framePrefixes);

    // Lets a test know the line is quiet without watching it for a while. Bytes read from the
    // line and dealt with (any reply already written), and bytes written, since the start.
    qint64 bytesHandled() const;
    qint64 bytesSent() const;
    // Returns once the device's thread has gone through what is due after this call: every
    // setting made before it is in force, and what it made due is on the line. False when the
    // simulator is not running or the time ran out.
    bool sync(int timeoutMs = 5000);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qlmsim
