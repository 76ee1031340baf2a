/*
 * Builds the modem test bench. ShortModemTiming scales every modem wait to the simulator's guard
 * time. ModemRig holds a simulator, a serial channel on the simulator's port and a modem thread
 * that drives the state machine through that channel. Open must succeed before Configure,
 * WaitForState, WaitForWholeStep or Modem are called, because all of them go through `thread`. The
 * destructor takes the parts down in the reverse order: thread, then channel, then simulator.
 */
#include "support/modemrig.h"

#include "support/scopedtiming.h"
#include "support/testsupport.h"

using std::chrono::milliseconds;

TimingRecord ShortModemTiming() {
    TimingRecord t;
    t.ModemPoll = milliseconds(2);
    // With kSimGuardMs at 3, the guard is 6 ms and the escape pause is 9 ms, so both are longer
    // than the simulator's own guard.
    t.ModemGuard = milliseconds(2 * kSimGuardMs);
    t.ModemEscapePause = milliseconds(3 * kSimGuardMs);
    t.ModemDtrDrop = milliseconds(kSimGuardMs);
    t.ModemDtrSettle = milliseconds(kSimGuardMs);
    // Long enough for a loaded machine; the tests that time out shorten them further.
    t.ModemCommand = milliseconds(2000);
    t.ModemAnswer = milliseconds(2000);
    t.ModemHandshake = milliseconds(2000);
    t.ModemTestWait = milliseconds(10000);
    t.SignalCycle = milliseconds(10);
    t.SignalCopsSettle = milliseconds(5);
    t.SignalAnswer = milliseconds(2000);
    t.ModemPump = milliseconds(1);
    // A port opened again (a reconnection, the modem test) waits for it to settle.
    return ShortPortPauses(t);
}

void ShortenWaitsForAModemNeverReady() {
    // This starts from the record already in force, for example the one ShortModemTimingTest set,
    // so only these two waits change.
    TimingRecord t = Timing();
    t.ModemCommand = milliseconds(20);
    t.ModemTestWait = milliseconds(150);
    SetTiming(t);
}

namespace {
qlmsim::ModemOptions withShortGuard(qlmsim::ModemOptions o) {
    // The options are taken by value and the guard is always overwritten, so a caller's guardMs
    // has no effect.
    o.guardMs = kSimGuardMs;
    return o;
}
} // namespace

ModemRig::ModemRig(const TOrbModCom& p, qlmsim::ModemOptions options)
    : props(p), sim(withShortGuard(std::move(options))) {}

ModemRig::~ModemRig() {
    // The thread goes first so that it stops using the channel before the channel closes.
    thread.reset();
    channel.Close();
    sim.stop();
}

bool ModemRig::Open() {
    if (!sim.start()) return false;
    channel.OpenPort(sim.portPath(), props.ModemComBaud, props.ModemComParity, props.ModemComDatabits,
                     props.ModemComStopbits);
    if (!channel.IsOpen()) return false;
    channel.RaiseModemLines();
    thread = std::make_unique<TOrbThreadCom>(channel, props);
    return true;
}

void ModemRig::Configure(const QStringList& inits, bool modemKind) {
    ComConfigRecord config;
    // A modem kind writes 0 and a cable writes 1.
    config.SetViaCavo(modemKind ? 0 : 1);
    const ComConfigRecord::Field fields[] = {ComConfigRecord::InitStr1, ComConfigRecord::InitStr2,
                                             ComConfigRecord::InitStr3};
    // Commands beyond those given become empty, and any past the third are ignored; two inits
    // leave InitStr3 empty.
    for (int i = 0; i < 3; ++i) config.SetText(fields[i], i < inits.size() ? inits[i] : QString());
    thread->SetComConfig(config);
    // The reset comes after SetComConfig so that the machine starts again on the new record.
    thread->Modem().Reset();
}

bool ModemRig::WaitForState(TOrbModem::TState state, int ms) {
    return WaitUntil([&] { return thread->Modem().State() == state; }, ms);
}

bool ModemRig::WaitForWholeStep() {
    const uint64_t from = thread->Turns();
    // At the call the thread may already be inside a step, so from + 1 could be the end of that
    // step; from + 2 needs one step that began and ended after the call. The wait uses WaitUntil's
    // default limit.
    return WaitUntil([&] { return thread->Turns() >= from + 2; });
}
