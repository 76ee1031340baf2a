/*
 * Writes qlm-cli's output lines and error sentences, checks a seconds argument, and renders a
 * signal measurement as JSON. It also keeps this run's station and operator overrides in two
 * file-local strings, which the setters change and the getters return by reference.
 */
#include "cliout.h"

#include "link/modemsignal.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdio>

void CliOut(const QString& line) {
    // Flushed after every line, so a program reading the pipe gets each JSON object as soon as it
    // is printed rather than when the buffer fills.
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int CliFail(int code, const QString& message) {
    std::fprintf(stderr, "qlm-cli: %s\n", message.toUtf8().constData());
    return code;
}

bool ParseCliSeconds(const QString& text, std::chrono::milliseconds* duration) {
    // One to eight whole digits, then optionally a point and one to six decimals: "3" and "0.5"
    // pass, "-1", "1e3", ".5" and "1,5" do not.
    static const QRegularExpression form(QStringLiteral(R"(^[0-9]{1,8}(\.[0-9]{1,6})?$)"));
    if (!form.match(text).hasMatch()) return false;
    const double seconds = text.toDouble();
    // The limit is 365 days, 31536000 s; "0.5" passes and becomes 500 ms after rounding to the
    // nearest millisecond.
    if (seconds > 365.0 * 24 * 3600) return false;
    *duration = std::chrono::milliseconds(std::llround(seconds * 1000));
    return true;
}

QString SignalMeasurementJson(const SignalMeasurement& m) {
    // Put together piece by piece: the operator's name may hold anything, "%1" included.
    return QStringLiteral("{\"registered\":") +
           (m.Registered ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(",\"operator\":") + JsonString(m.Operator) + QStringLiteral(",\"signal\":") +
           QString::number(m.Signal) + QStringLiteral(",\"errorRate\":") + QString::number(m.ErrorRate) +
           QLatin1Char('}');
}

namespace {
// Empty until a setter is called; an empty value means station.cfg's name applies.
QString stationOverride;
QString operatorOverride;
} // namespace

const QString& CliStationOverride() {
    return stationOverride;
}

void SetCliStationOverride(const QString& name) {
    stationOverride = name;
}

const QString& CliOperatorOverride() {
    return operatorOverride;
}

void SetCliOperatorOverride(const QString& name) {
    operatorOverride = name;
}
