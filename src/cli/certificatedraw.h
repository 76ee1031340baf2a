#pragma once
// qlm-cli draws certificates through its certificate module (qlm-certificate), loaded only for
// them: Qt Gui and its font libraries would otherwise be most of every command's start.
#include <QCoreApplication>
#include <QString>
#include <memory>

struct TestRecord;

// The application: a QGuiApplication on the offscreen platform, made by the module, when the
// command draws a certificate and the module loads; a QCoreApplication otherwise.
std::unique_ptr<QCoreApplication> MakeCliApplication(bool drawsCertificate, int& argc, char** argv);
// Draws the record's certificate through the module and writes it durably; false with the reason
// (the module missing or of another build among them).
bool WriteCertificateThroughModule(const TestRecord& r, const QString& path, QString* error);
