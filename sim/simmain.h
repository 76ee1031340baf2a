#pragma once
// What the two mains of qlm-sim share: usage errors, number options, and the loop that runs the
// commands read on standard input until a stop signal arrives.
#include <QString>
#include <functional>

class QCommandLineParser;

// Prints the message with the hint to --help; returns the exit code 1.
int UsageError(const QString& message);
// The option's value when given, within lo..hi; false with a sentence otherwise.
bool ReadNumberOption(const QCommandLineParser& p, const QString& name, int lo, int hi, int& out,
                      QString* error = nullptr);
// Hands every line of standard input to `command` until a signal arrives on `signalFd`; once
// standard input is closed only a signal ends it.
void RunCommandLines(int signalFd, const std::function<void(const QString& line)>& command);
