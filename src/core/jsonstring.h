#pragma once
#include <QString>

// A JSON string literal, quotes included: the one escaper for every JSON the programs write.
QString JsonString(const QString& s);
