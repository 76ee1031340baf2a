// The test records' listing on 100 000 records: the statement runs, every record is read, made
// into its JSON line and written out, as `qlm-cli records list` does; the same read into a list,
// as the Records window does; and the list of one serial number.
// Goal: under one second for the whole listing (printed, not enforced).
#include "records/recordstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kRecords = 100000;
RecordStore* store = nullptr;

// Seeded in one transaction on a connection of its own; one Begin per record would spend the
// time on syncs.
bool Seed(const QString& path) {
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        db.setDatabaseName(path);
        if (!db.open() || !db.transaction()) return false;
        QSqlQuery q(db);
        ok = q.prepare(QStringLiteral(
            "INSERT INTO TestRecord (StationId, StationName, ProgramVersion, DeviceType, Model, "
            "SerialNumber, "
            "CustomerCode, SecondsPerOutput, PumpMode, StartedAt, EndedAt, Outcome, Message) VALUES "
            "('3f6d2a8e-5b1c-4e07-9a4f-1c2b3d4e5f60', 'LINEA-2', '25.7', :type, :model, :serial, 2, 3, 0, "
            ":started, :ended, :outcome, :msg)"));
        const QDateTime start(QDate(2025, 1, 1), QTime(8, 0, 0));
        for (int i = 0; ok && i < kRecords; ++i) {
            const int type = 1 + i % 9;
            q.bindValue(QStringLiteral(":type"), type);
            q.bindValue(QStringLiteral(":model"), QStringLiteral("QLM M%1").arg(type));
            q.bindValue(QStringLiteral(":serial"), 1000 + i);
            q.bindValue(QStringLiteral(":started"), IsoWithOffset(start.addSecs(qint64(i) * 300)));
            q.bindValue(QStringLiteral(":ended"), IsoWithOffset(start.addSecs(qint64(i) * 300 + 60)));
            const bool pass = i % 10 != 0;
            q.bindValue(QStringLiteral(":outcome"), pass ? QStringLiteral("pass") : QStringLiteral("fail"));
            q.bindValue(QStringLiteral(":msg"),
                        pass ? QStringLiteral("") : QStringLiteral("the device did not confirm output 4 on"));
            ok = q.exec();
        }
        if (!ok) std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    return ok;
}

// What `qlm-cli records list` does: every record read, made into its JSON line and written out
// in blocks as it comes (here to /dev/null).
void Printed(benchmark::State& state, const RecordFilters& f) {
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    qint64 rows = 0, bytes = 0;
    for (auto _ : state) {
        QString error;
        QByteArray out;
        rows = bytes = 0;
        const bool ok = store->ForEach(
            f,
            [&](const TestRecord& r) {
                AppendRecordJson(out, r, false);
                out += '\n';
                ++rows;
                if (out.size() >= 64 * 1024) {
                    bytes += out.size();
                    std::fwrite(out.constData(), 1, size_t(out.size()), sink);
                    out.resize(0);
                }
            },
            &error);
        bytes += out.size();
        std::fwrite(out.constData(), 1, size_t(out.size()), sink);
        if (!ok) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    std::fclose(sink);
    state.counters["rows"] = double(rows);
    state.counters["MB"] = double(bytes) / 1e6;
    state.SetLabel("goal under 1 s");
}

// What the Records window does: every record read into a list (it makes no JSON).
void Listed(benchmark::State& state, const RecordFilters& f) {
    std::vector<TestRecord> rows;
    for (auto _ : state) {
        QString error;
        if (!store->List(f, rows, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_RecordsEveryRecord(benchmark::State& state) {
    Printed(state, RecordFilters());
}

// The database's share of it: the records read, no JSON made.
void BM_RecordsEveryRecordReadOnly(benchmark::State& state) {
    QString error;
    qint64 rows = 0;
    for (auto _ : state) {
        rows = 0;
        if (!store->ForEach(
                RecordFilters(), [&](const TestRecord& r) { rows += r.Id > 0; }, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    state.counters["rows"] = double(rows);
}

void BM_RecordsEveryRecordWindowList(benchmark::State& state) {
    Listed(state, RecordFilters());
}

void BM_RecordsOneSerial(benchmark::State& state) {
    RecordFilters f;
    f.SerialNumber = 51234;
    Printed(state, f);
}

BENCHMARK(BM_RecordsEveryRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsEveryRecordReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsEveryRecordWindowList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsOneSerial)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt loads the SQLite driver as a plugin, which needs the application object.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    RecordStore records;
    QString error;
    const QString path = dir.filePath(QStringLiteral("db.db"));
    if (!dir.isValid() || !records.Open(path, &error) || !Seed(path)) {
        std::fprintf(stderr, "cannot prepare the records database: %s\n", qPrintable(error));
        return 1;
    }
    store = &records;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
