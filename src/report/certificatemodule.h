#pragma once
// qlm-cli's certificate module (qlm-certificate): the drawings (certificates and serial-number
// labels) and the QGuiApplication they need, loaded by qlm-cli only for them, so that every other
// command starts without Qt Gui, its print support and font libraries. Its entry points, looked
// up by name:
#include "files/seriallabel.h"
#include "records/certificatetext.h"

#include <QByteArray>
#include <QCoreApplication>

// Raised whenever an entry point or CertificateContent changes: a module of another build is
// refused instead of being called wrongly.
constexpr int kCertificateModuleVersion = 2;

extern "C" {
// kCertificateModuleVersion of the module's build.
using CertificateModuleVersionFn = int (*)();
// A QGuiApplication; `argc` must outlive it.
using CertificateApplicationFn = QCoreApplication* (*)(int* argc, char** argv);
// The page drawn into `pdf`; empty when nothing could be drawn.
using CertificateDrawFn = void (*)(const CertificateContent* content, QByteArray* pdf);
// The label drawn into `pdf`, or sent to `printer`; false with the reason in `error`.
using LabelDrawFn = bool (*)(const LabelContent* content, QByteArray* pdf, QString* error);
using LabelPrintFn = bool (*)(const LabelContent* content, const QString* printer, QString* error);
}
