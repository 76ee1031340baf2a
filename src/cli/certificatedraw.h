#pragma once
// qlm-cli draws certificates and serial-number labels through its certificate module
// (qlm-certificate), loaded only for them: Qt Gui, its print support and font libraries would
// otherwise be most of every command's start.
#include <QCoreApplication>
#include <QString>
#include <memory>

struct LabelContent;
struct TestRecord;

// The application: a QGuiApplication on the offscreen platform, made by the module, when the
// command draws a certificate and the module loads; a QCoreApplication otherwise.
std::unique_ptr<QCoreApplication> MakeCliApplication(bool drawsCertificate, int& argc, char** argv);
// Draws the record's certificate through the module and writes it durably; false with the reason
// (the module missing or of another build among them).
bool WriteCertificateThroughModule(const TestRecord& r, const QString& path, QString* error);
// The label as a PDF, written durably; or sent to a system printer. False with the reason.
bool WriteLabelThroughModule(const LabelContent& c, const QString& path, QString* error);
bool PrintLabelThroughModule(const LabelContent& c, const QString& printer, QString* error);
