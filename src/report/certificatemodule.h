#pragma once
// qlm-cli's certificate module (qlm-certificate): the drawing and the QGuiApplication it needs,
// loaded by qlm-cli only for a certificate, so that every other command starts without Qt Gui
// and its font libraries. Its three entry points, looked up by name:
#include "records/certificatetext.h"

#include <QByteArray>
#include <QCoreApplication>

// Raised whenever an entry point or CertificateContent changes: a module of another build is
// refused instead of being called wrongly.
constexpr int kCertificateModuleVersion = 1;

extern "C" {
// kCertificateModuleVersion of the module's build.
using CertificateModuleVersionFn = int (*)();
// A QGuiApplication; `argc` must outlive it.
using CertificateApplicationFn = QCoreApplication* (*)(int* argc, char** argv);
// The page drawn into `pdf`; empty when nothing could be drawn.
using CertificateDrawFn = void (*)(const CertificateContent* content, QByteArray* pdf);
}
