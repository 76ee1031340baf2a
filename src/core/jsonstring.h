#pragma once
#include <QByteArray>
#include <QString>

// A JSON string literal, quotes included: the one escaper for every JSON the programs write.
QString JsonString(const QString& s);
// The same literal appended as UTF-8, byte for byte JsonString(s).toUtf8().
void AppendJsonString(QByteArray& out, const QString& s);
