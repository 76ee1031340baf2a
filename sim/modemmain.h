#pragma once
// qlm-sim --modem: the simulated GSM modem instead of the controller.
class QCommandLineParser;

void AddModemOptions(QCommandLineParser& p);
// Runs the modem until a signal arrives on `signalFd`; returns the exit code.
int RunModemSim(const QCommandLineParser& p, int signalFd);
